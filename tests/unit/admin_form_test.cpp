// The administration endpoints' shared conventions: form parsing, whole
// numbers, CORS order, payload text, broker rules and the algorithm list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "admin/form.hpp"
#include "admin/group_member.hpp"
#include "admin/handler_support.hpp"
#include "admin/payload.hpp"
#include "admin/records.hpp"
#include "admin/tavro.hpp"
#include "algoutils/settings.hpp"

namespace {

using admin::CorsOrder;
using admin::FormRequest;
namespace bhttp = http::bhttp;

// Builds an HTTP/1.1 request, version 11. An empty content_type leaves the header out, which
// models a body sent without a type. prepare_payload then sets Content-Length from the body.
http::Request make_request(bhttp::verb method, std::string target, std::string body = "",
                           std::string content_type = "application/x-www-form-urlencoded") {
  http::Request req{method, target, 11};
  if (!content_type.empty()) req.set(bhttp::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

std::string first_or_none(const admin::Form& form, std::string_view name) {
  const auto value = form.first(name);
  return value ? std::string(*value) : std::string("<none>");
}

struct ParseCase {
  const char* name;
  bhttp::verb method;
  const char* target;
  const char* body;
  const char* content_type;
  const char* field;
  const char* expected;  // the first value, "<none>" when absent
};

// Taken together, the cases show the rules. Body fields win over query fields of the same name,
// while query fields still fill in names the body lacks. Repeated names yield their first value.
// Bodies are read only for POST, PUT and PATCH, and only with a form content type, matched without
// regard to case or parameters. Names compare exactly.
TEST(AdminForm, ParsesQueryAndUrlEncodedBody) {
  const ParseCase cases[] = {
      {"query only", bhttp::verb::get, "/x?topic=a&n=1", "", "", "topic", "a"},
      {"body wins over query", bhttp::verb::post, "/x?topic=fromquery", "topic=frombody",
       "application/x-www-form-urlencoded", "topic", "frombody"},
      {"query fills what the body lacks", bhttp::verb::post, "/x?location=q", "topic=b",
       "application/x-www-form-urlencoded", "location", "q"},
      {"first of repeated values", bhttp::verb::get, "/x?topic=one&topic=two", "", "", "topic", "one"},
      {"first of repeated body values", bhttp::verb::post, "/x", "topic=one&topic=two",
       "application/x-www-form-urlencoded", "topic", "one"},
      {"plus and percent escapes", bhttp::verb::get, "/x?name=a+b%20c%2Bd%22", "", "", "name", "a b c+d\""},
      {"name without value", bhttp::verb::get, "/x?flag&topic=t", "", "", "flag", ""},
      {"empty pieces skipped", bhttp::verb::get, "/x?&&topic=t&", "", "", "topic", "t"},
      {"PUT body parsed", bhttp::verb::put, "/x", "topic=p", "application/x-www-form-urlencoded", "topic", "p"},
      {"PATCH body parsed", bhttp::verb::patch, "/x", "topic=p", "application/x-www-form-urlencoded", "topic", "p"},
      {"content type with charset and capitals", bhttp::verb::post, "/x", "topic=c",
       "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "topic", "c"},
      {"GET body ignored", bhttp::verb::get, "/x", "topic=g", "application/x-www-form-urlencoded", "topic", "<none>"},
      {"JSON body ignored", bhttp::verb::post, "/x", "topic=j", "application/json", "topic", "<none>"},
      {"body without content type ignored", bhttp::verb::post, "/x", "topic=n", "", "topic", "<none>"},
      {"names are exact", bhttp::verb::get, "/x?Topic=a", "", "", "topic", "<none>"},
  };
  for (const ParseCase& c : cases) {
    const admin::ParsedForm parsed = admin::parse_form(make_request(c.method, c.target, c.body, c.content_type));
    // On success the error is the empty string; each check is tagged with its case name.
    EXPECT_EQ(parsed.error, "") << c.name;
    EXPECT_EQ(first_or_none(parsed.form, c.field), c.expected) << c.name;
  }
}

// Every request here is a POST with the form content type, so the last case's body is parsed too.
// The message names the part that failed, query or form body, and quotes the bad escape as it
// appears, e.g. "%4" at the end of the text.
TEST(AdminForm, MalformedQueryOrBodyGivesTheParseError) {
  const struct {
    const char* target;
    const char* body;
    const char* expected;
  } cases[] = {
      {"/x?topic=%zz", "", "malformed query: invalid URL escape \"%zz\""},
      {"/x?topic=a%4", "", "malformed query: invalid URL escape \"%4\""},
      {"/x?topic=a%", "", "malformed query: invalid URL escape \"%\""},
      {"/x?to%g1pic=a", "", "malformed query: invalid URL escape \"%g1\""},
      {"/x?topic=a", "location=%x1", "malformed form body: invalid URL escape \"%x1\""},
  };
  for (const auto& c : cases) {
    const auto parsed = admin::parse_form(make_request(bhttp::verb::post, c.target, c.body));
    EXPECT_EQ(parsed.error, c.expected) << c.target << " " << c.body;
  }
}

// Accepts an optional single sign and leading zeros, decimal only. Whitespace, hex, a lone sign
// and a double sign are not numbers. One past INT64_MAX or INT64_MIN gives the range message, not
// the not-a-number one. The field name given leads every message.
TEST(AdminForm, WholeNumbersAreSigned64BitDecimals) {
  const struct {
    const char* text;
    std::int64_t value;
    const char* error;
  } cases[] = {
      {"42", 42, ""},
      {"-7", -7, ""},
      {"+5", 5, ""},
      {"007", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "form field numpartitions: \"9223372036854775808\" is out of range for a 64-bit whole number"},
      {"-9223372036854775809", 0, "form field numpartitions: \"-9223372036854775809\" is out of range for a 64-bit whole number"},
      {"abc", 0, "form field numpartitions: \"abc\" is not a whole number"},
      {"1.5", 0, "form field numpartitions: \"1.5\" is not a whole number"},
      {" 3", 0, "form field numpartitions: \" 3\" is not a whole number"},
      {"3 ", 0, "form field numpartitions: \"3 \" is not a whole number"},
      {"0x10", 0, "form field numpartitions: \"0x10\" is not a whole number"},
      {"-", 0, "form field numpartitions: \"-\" is not a whole number"},
      {"+-1", 0, "form field numpartitions: \"+-1\" is not a whole number"},
  };
  for (const auto& c : cases) {
    const auto result = admin::parse_whole_number("numpartitions", c.text);
    EXPECT_EQ(result.error, c.error) << c.text;
    // The value is compared only on success, since failing rows carry a placeholder 0.
    if (result.error.empty()) {
      EXPECT_EQ(result.value, c.value) << c.text;
    }
  }
}

// Fields are read in the form's own order. brokerhost and brokerport come before numpartitions,
// and companyname after it, so reading stops at the bad field and returns its message.
TEST(AdminForm, ReadingStopsAtTheFirstBadNumberAndKeepsDefaults) {
  const auto req = make_request(bhttp::verb::get,
                                "/x?brokerhost=h&brokerport=9092&replicationfactor=&numpartitions=abc&companyname=Acme");
  // CorsOrder does not affect read; AfterParse here is only a choice for building the exchange.
  const FormRequest exchange(req, CorsOrder::AfterParse);
  admin::KafkaCreateTopic form;
  EXPECT_EQ(exchange.read(form), "form field numpartitions: \"abc\" is not a whole number");
  EXPECT_EQ(form.brokerhost, "h");
  EXPECT_EQ(form.brokerport, 9092);
  // An empty value counts as absent rather than as a bad number.
  EXPECT_EQ(form.replicationfactor, 3) << "an empty value keeps the default";
  // The failed field keeps its default of 3 as well.
  EXPECT_EQ(form.numpartitions, 3);
  EXPECT_EQ(form.companyname, "") << "fields after the bad one are not read";

  // %20 is decoded by the parser, and the decoded text is then stored without trimming.
  const auto good = make_request(bhttp::verb::get, "/x?topic=%20spaced%20&enabletls=1&numpartitions=-2");
  admin::KafkaCreateTopic read_all;
  EXPECT_EQ(FormRequest(good, CorsOrder::AfterParse).read(read_all), "");
  EXPECT_EQ(read_all.topic, " spaced ") << "text is taken unchanged";
  EXPECT_EQ(read_all.enabletls, 1);
  EXPECT_EQ(read_all.numpartitions, -2);

  // With no fields at all, KafkaModifyTopic keeps its defaults, 1 for enabletls and 0 for
  // partition.
  admin::KafkaModifyTopic modify;
  EXPECT_EQ(FormRequest(make_request(bhttp::verb::get, "/x"), CorsOrder::AfterParse).read(modify), "");
  EXPECT_EQ(modify.enabletls, 1);
  EXPECT_EQ(modify.partition, 0);
}

// The order decides whether CORS headers appear on an unparsable request: BeforeParse adds them
// anyway, AfterParse does not. A bad number is found after parsing, so it gets them under
// AfterParse too. Every failure is a 400 with a non-empty body.
TEST(AdminForm, CorsHeadersFollowTheEndpointsOrder) {
  const auto bad_query = make_request(bhttp::verb::get, "/x?a=%zz");
  const auto bad_number = make_request(bhttp::verb::get, "/x?brokerport=x");
  const struct {
    const char* name;
    // Held by reference; bad_query and bad_number outlive the table.
    const http::Request& request;
    CorsOrder order;
    bool expect_cors;
    bhttp::status expected_status;
  } cases[] = {
      {"parse failure, CORS after parsing", bad_query, CorsOrder::AfterParse, false, bhttp::status::bad_request},
      {"parse failure, CORS before parsing", bad_query, CorsOrder::BeforeParse, true, bhttp::status::bad_request},
      {"bad number, CORS after parsing", bad_number, CorsOrder::AfterParse, true, bhttp::status::bad_request},
  };
  for (const auto& c : cases) {
    const FormRequest exchange(c.request, c.order);
    http::Response res;
    // parse_failure serves requests whose query or body could not be parsed; otherwise read's
    // message goes to bad_request.
    if (!exchange.parsed()) {
      res = exchange.parse_failure();
    } else {
      admin::Nolvaunsubscribe form;
      res = exchange.bad_request(exchange.read(form));
    }
    EXPECT_EQ(res.result(), c.expected_status) << c.name;
    EXPECT_EQ(res[bhttp::field::access_control_allow_origin] == "*", c.expect_cors) << c.name;
    EXPECT_FALSE(res.body().empty()) << c.name;
  }
  // A successful reply is a 200 with the body verbatim, plus the allowed-methods and credentials
  // headers.
  const FormRequest ok(make_request(bhttp::verb::get, "/x?a=1"), CorsOrder::AfterParse);
  const http::Response reply = ok.reply("{\"x\":1}");
  EXPECT_EQ(reply.result(), bhttp::status::ok);
  EXPECT_EQ(reply.body(), "{\"x\":1}");
  EXPECT_EQ(reply["Access-Control-Allow-Methods"], "GET,HEAD,OPTIONS,POST,PUT");
  EXPECT_EQ(reply["Access-Control-Allow-Credentials"], "true");
}

// Runs `body` with the local zone set to `tz`, then restores the zone.
template <class F>
void with_zone(const char* tz, F body) {
  // The old value is copied before setenv, which may invalidate the pointer; afterwards old is
  // only tested for null.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  // tzset after each setenv makes local-time conversion inside body see the new zone.
  body();
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// created_time drops trailing zeros from the fraction, omits it when whole, and writes Z for UTC.
// created_time_millis always writes three fraction digits and a numeric offset, +00:00 even in
// UTC.
TEST(AdminPayload, CreatedTimesInTheirTwoForms) {
  using namespace std::chrono;
  // 2023-01-22T19:05:09 UTC
  const system_clock::time_point base{seconds{1674414309}};
  with_zone("UTC0", [&] {
    EXPECT_EQ(admin::created_time(base), "2023-01-22T19:05:09Z");
    EXPECT_EQ(admin::created_time(base + milliseconds(42)), "2023-01-22T19:05:09.042Z");
    EXPECT_EQ(admin::created_time(base + nanoseconds(123456789)), "2023-01-22T19:05:09.123456789Z");
    EXPECT_EQ(admin::created_time_millis(base + milliseconds(42)), "2023-01-22T19:05:09.042+00:00");
  });
  // POSIX TZ "XST5" is five hours west of UTC, so 19:05:09 becomes 14:05:09 at -05:00, and 500 ms
  // prints as ".5".
  with_zone("XST5", [&] {
    EXPECT_EQ(admin::created_time(base + milliseconds(500)), "2023-01-22T14:05:09.5-05:00");
    EXPECT_EQ(admin::created_time_millis(base + milliseconds(42)), "2023-01-22T14:05:09.042-05:00");
    EXPECT_EQ(admin::created_time_millis(base), "2023-01-22T14:05:09.000-05:00");
  });
  // Five and a half hours east: 19:05:09 plus 5:30 is 00:35:09 on the next day, the 23rd.
  with_zone("IST-5:30", [&] { EXPECT_EQ(admin::created_time(base), "2023-01-23T00:35:09+05:30"); });
}

// Members come out in call order, one per line with a one-space indent. Text values are
// JSON-escaped, numbers are bare and null is literal; each setter returns the payload, so calls
// chain.
TEST(AdminPayload, MembersInOrderOnePerLine) {
  admin::Payload payload;
  payload.text("Companyname", "Acme \"Q\"").number("Brokerport", 9092).null("Port").text("Algotopic", "t");
  EXPECT_EQ(payload.str(),
            "{\n \"Companyname\": \"Acme \\\"Q\\\"\",\n \"Brokerport\": 9092,\n \"Port\": null,\n \"Algotopic\": \"t\"\n}");
}

TEST(AdminPayload, BrokerAddressAndFillIn) {
  // The global setting is saved and written back below, so later tests see the original list.
  const std::string saved = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = "k1.example:9092,k2.example:9093";
  // An empty host means the whole bootstrap list is used as is; a given host is joined to the
  // given port.
  EXPECT_EQ(admin::broker_address("", 7), "k1.example:9092,k2.example:9093");
  EXPECT_EQ(admin::broker_address("h", 7), "h:7");

  std::string host;
  std::int64_t port = 5;
  // An empty host is filled from the first broker of the list, and its port overwrites 5 with
  // 9092.
  admin::fill_in_broker(host, port);
  EXPECT_EQ(host, "k1.example");
  EXPECT_EQ(port, 9092) << "several brokers: the first broker's own port";

  std::string given = "mine";
  std::int64_t given_port = 1;
  // A host that is already set leaves both host and port untouched.
  admin::fill_in_broker(given, given_port);
  EXPECT_EQ(given, "mine");
  EXPECT_EQ(given_port, 1);
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = saved;

  // first_broker uses the text before the first comma. A missing or non-numeric port gives 0, and
  // empty text gives an empty host with port 0.
  const struct {
    const char* servers;
    const char* host;
    std::int64_t port;
  } cases[] = {{"h:9092", "h", 9092}, {"h", "h", 0}, {"h:x", "h", 0}, {"", "", 0}, {"a:1,b:2", "a", 1}};
  for (const auto& c : cases) {
    const auto first = admin::first_broker(c.servers);
    EXPECT_EQ(first.host, c.host) << c.servers;
    EXPECT_EQ(first.port, c.port) << c.servers;
  }
}

// Only a value that starts with a quote changes: its first and last characters are dropped,
// whatever the last one is. So "\"Acme" loses its e, and a lone quote becomes empty.
TEST(AdminHandlers, QuoteStrippingSplittingAndReplies) {
  const struct {
    const char* in;
    const char* out;
  } strip_cases[] = {{"\"Acme\"", "Acme"}, {"\"", ""}, {"Acme\"", "Acme\""}, {"\"Acme", "Acm"}, {"", ""}};
  for (const auto& c : strip_cases) {
    std::string value = c.in;
    admin::strip_quotes(value);
    EXPECT_EQ(value, c.out) << c.in;
  }
  // Empty pieces are kept: empty input yields one empty piece, and a trailing separator yields an
  // empty last piece.
  EXPECT_EQ(admin::split("a,b", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(admin::split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(admin::split("a,", ','), (std::vector<std::string>{"a", ""}));

  // The topic is JSON-escaped; the error reply's key includes the colon, "ERROR:".
  EXPECT_EQ(admin::topic_producer_reply("t\"x", "ProducerId-1"), R"({"Topic":"t\"x","ProducerId":"ProducerId-1"})");
  EXPECT_EQ(admin::error_colon_reply("Broker: boom"), R"({"ERROR:":"Broker: boom"})");
  EXPECT_EQ(admin::tls_missing_reply(),
            "{\"ERROR\": \"You have enabled TLS (enabletls=1) yet some or all of the security configurations: "
            "SSL_CLIENT_CERT_FILE, SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in NOLVA.ENV are empty.  If using TLS "
            "then these keys must be filled in with proper certificates/key store files\"}");
}

// An empty path segment gives base + "/?listalgoinfo=". A non-empty segment is percent-encoded as
// one segment, so slashes, ? and = cannot add path parts or query fields, and the token is encoded
// too, with a space written as %20.
TEST(AdminTavro, ListUrlEncodesTokenAndPathSegment) {
  EXPECT_EQ(admin::tavro_list_url("http://h:81", "", "tok"), "http://h:81/?listalgoinfo=tok");
  EXPECT_EQ(admin::tavro_list_url("http://h:81", "algos", "tok"), "http://h:81/algos/?listalgoinfo=tok");
  EXPECT_EQ(admin::tavro_list_url("http://h:81", "a/../b?x=1", "t&admin=1 #"),
            "http://h:81/a%2F..%2Fb%3Fx%3D1/?listalgoinfo=t%26admin%3D1%20%23");
}

// Key names match without regard to case and unknown keys are ignored; a field missing from an
// entry stays empty.
TEST(AdminTavro, TopicListIsAnArrayOfObjectsWithCaseFreeNames) {
  const auto entries = admin::parse_topic_list(
      R"([{"Topic":1,"Name":"a","DependentVariable":"y","IndependentVariables":"x1,x2"},
          {"name":"b","DEPENDENTVARIABLE":"z","extra":true}])");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Topic, 1);
  EXPECT_EQ(entries[0].Name, "a");
  EXPECT_EQ(entries[0].DependentVariable, "y");
  EXPECT_EQ(entries[0].IndependentVariables, "x1,x2");
  EXPECT_EQ(entries[1].Name, "b");
  EXPECT_EQ(entries[1].DependentVariable, "z");
  EXPECT_EQ(entries[1].IndependentVariables, "");

  // Anything other than a non-empty JSON array made only of objects gives an empty list, not an
  // error. That covers empty text, [], a bare object, an array holding a non-object, the
  // unreachable marker and truncated JSON.
  for (const char* not_a_list : {"", "[]", "{\"Name\":\"a\"}", "[1,2]", "[{\"Name\":\"a\"},\"b\"]",
                                 admin::kTavroUnreachable.data(), "[{\"Name\":"}) {
    EXPECT_TRUE(admin::parse_topic_list(not_a_list).empty()) << not_a_list;
  }
}

// Without a dialer there are exactly the three listed properties, in that order.
TEST(AdminGroupMember, SettingsAreTheDialersPlusGroupAndHeartbeat) {
  const kafka::Properties plain = admin::group_member_properties(std::nullopt, "b1:9092,b2:9092", "GroupId-g");
  EXPECT_EQ(plain, (kafka::Properties{{"bootstrap.servers", "b1:9092,b2:9092"},
                                      {"group.id", "GroupId-g"},
                                      {"heartbeat.interval.ms", "2000"}}));
  kafka::Dialer dialer;
  const kafka::Properties secured = admin::group_member_properties(dialer, "b:9093", "GroupId-g");
  const kafka::Properties dialer_part = dialer.properties();
  // With a dialer, three entries follow the dialer's own, which come first and in their order, so
  // its security.protocol is kept.
  ASSERT_EQ(secured.size(), dialer_part.size() + 3);
  EXPECT_TRUE(std::equal(dialer_part.begin(), dialer_part.end(), secured.begin()));
  EXPECT_EQ(kafka::find_property(secured, "security.protocol"), "ssl");
}

}  // namespace
