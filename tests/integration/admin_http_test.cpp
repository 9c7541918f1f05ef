// The administration routes over HTTP on the running server, with the mock
// cluster as its Kafka cluster; the registry is checked through its own
// listings.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/registry_listings.hpp"
#include "support/strandix_server.hpp"

namespace {

using nlohmann::json;
using testsupport::find_entry;
using testsupport::HttpReply;
using testsupport::read_registry;

// Contact fields appended after a form's first field, which is why the text starts with '&'. %22
// and %40 are URL escapes for a double quote and '@'. The lifecycle test expects the stored
// company name without the quotes.
const std::string kContact =
    "&companyname=%22Acme%22&contactname=Ann&contactemail=ann%40example.com&description=Sensors&location=Lab";

// One mock cluster and one server process are shared by every test in the suite. Registry rows,
// the log file and the console therefore build up across tests, and each test picks names that no
// other test registers.
class AdminHttp : public ::testing::Test {
 protected:
  // The cluster is built first because the server's env file embeds the cluster's bootstrap list.
  // Without it the server would have no Kafka cluster to reach.
  static void SetUpTestSuite() {
    // Two brokers, so the broker fill-in meets a list.
    kafka_ = new testsupport::MockKafka({.brokers = 2, .topics = {"orders:4"}});
    // The env file is passed as newline-separated KEY=value lines. It names no TLS certificate
    // files, and the TLS test relies on that.
    server_ = new testsupport::StrandixServer(
        {.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + kafka_->bootstrap() + "\nKAFKA_ROOT=/tmp\nONPREM=1\n"});
  }
  // Teardown runs in the reverse order of setup.
  static void TearDownTestSuite() {
    // The server stops while its cluster still runs.
    delete server_;
    delete kafka_;
  }

  // Only the method and the body are set, so a request with an empty body still reaches the route.
  // The tests pass "PUT" here to show that the method does not change the handler's answer.
  static HttpReply post(const std::string& path, const std::string& body, const std::string& method = "POST") {
    testsupport::HttpOptions options;
    options.method = method;
    options.body = body;
    return testsupport::http_request(server_->url(path), options);
  }
  // The query string travels inside the path, so callers must escape it themselves. The
  // malformed-query checks depend on that.
  static HttpReply get(const std::string& path_and_query) {
    return testsupport::http_request(server_->url(path_and_query));
  }
  // The registry file in the server's working directory, read directly by read_registry rather
  // than through the server.
  static std::string db() { return server_->workdir() + "/nolva.db"; }
  // Reads the whole log on every call, so a search can also match lines written by earlier tests
  // in the suite.
  static std::string log_file() { return testsupport::read_file(server_->workdir() + "/strandix/strandix.txt"); }
  // Everything the server printed to stdout since it started. Some lines appear only here and not
  // in the log file.
  static std::string console() { return server_->process().stdout_text(); }

  // The first broker of the mock's list, as the fill-in stores it.
  static std::pair<std::string, int> first_broker() {
    // The bootstrap text is a comma-separated host:port list. When it has no comma, find returns
    // npos and substr keeps the whole text.
    const std::string first = kafka_->bootstrap().substr(0, kafka_->bootstrap().find(','));
    // rfind splits at the last colon, so only the text after it is taken as the port. For example,
    // "h:9092,h:9093" gives {"h", 9092}.
    const auto colon = first.rfind(':');
    return {first.substr(0, colon), std::stoi(first.substr(colon + 1))};
  }

  // Uses EXPECT rather than ASSERT because it returns a value and also runs inside worker threads.
  // When the reply is not a JSON object it returns an empty id, so the caller's starts_with check
  // fails instead of crashing.
  static std::string create_topic(const std::string& topic) {
    const HttpReply reply = post("/createtopics", "topic=" + topic + kContact);
    EXPECT_EQ(reply.status, 200);
    // With exceptions off, text that is not JSON parses to a discarded value, and is_object() then
    // reports false.
    const json parsed = json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(parsed.is_object() && parsed.contains("ProducerId")) << reply.body;
    // value() falls back to "" when the ProducerId key is missing.
    return parsed.is_object() ? parsed.value("ProducerId", "") : "";
  }

  // Set once in SetUpTestSuite and read by every static helper. Defined out of line below.
  static testsupport::MockKafka* kafka_;
  static testsupport::StrandixServer* server_;
};

testsupport::MockKafka* AdminHttp::kafka_ = nullptr;
testsupport::StrandixServer* AdminHttp::server_ = nullptr;

// One admin route and the replies expected from it when its input is incomplete or malformed.
struct EndpointCase {
  const char* path;
  // Whether the 400 reply to a malformed query still carries CORS headers, that is, whether the
  // route adds them before it parses the query.
  bool cors_before_parsing;
  const char* incomplete_form;  // a form that misses what the endpoint needs
  // The exact reply body. The batch routes answer success even when none of the ids exist.
  const char* incomplete_reply;
  const char* bad_number_field;  // a whole-number field, or nullptr when the endpoint has none
};

// The incomplete forms are also placed after the bad number field. The number error must therefore
// win over the completeness check for every route that has a number field.
const EndpointCase kEndpoints[] = {
    {"/createtopics", false, "topic=t&location=l&companyname=c&contactname=n&contactemail=e",
     R"({"ERROR":"Please enter location, topic, companyname, contactname, contactemail, description."})",
     "numpartitions"},
    {"/modifytopicdetails", false, "description=d", "ERROR: Topic does not exist", "partition"},
    {"/activatetopic", false, "topic=never-registered", R"({"Status":"Topic error"})", nullptr},
    {"/deactivatetopic", false, "topic=never-registered", R"({"Status":"Topic error"})", nullptr},
    {"/batchproduceractivate", true, "cids=never-registered",
     R"({"BATCH ACTIVATE":"Completed successfully"})", nullptr},
    {"/subscribeconsumer", false, "companyname=c&contactname=n&contactemail=e&topic=t&description=d",
     R"({"ERROR":"Incomplete information, enter companyname,contactname,contactemail,location,topic,description."})",
     "brokerport"},
    {"/unsubscribeconsumer", false, "reinstate=1", "ERROR: Missing consumerid", "reinstate"},
    {"/modifyconsumerdetails", true, "location=l", R"({"ERROR":"Invalid consumerid."})", "brokerport"},
    {"/createconsumergroup", false, "groupname=g&topic=t&contactname=n&contactemail=e&location=l&companyname=c",
     R"({"ERROR":"Please enter topic, groupname,contactname, contactemail, location, companyname, description."})",
     "enabletls"},
    {"/activategroup", false, "groupid=GroupId-never", R"({"Status":"Group error"})", nullptr},
    {"/deactivategroup", false, "groupid=GroupId-never", R"({"Status":"Group error"})", nullptr},
    {"/batchconsumeractivate", true, "cids=ConsumerId-never",
     R"({"BATCH ACTIVATE":"Completed successfully"})", nullptr},
};

// When absence is expected, only the allow-origin header is checked. When presence is expected,
// all four headers must match exactly. Lookups use lower-case header names.
void expect_cors(const HttpReply& reply, bool present, const std::string& context) {
  if (!present) {
    EXPECT_FALSE(reply.headers.contains("access-control-allow-origin")) << context;
    return;
  }
  const std::map<std::string, std::string> expected = {
      {"access-control-allow-origin", "*"},
      {"access-control-allow-credentials", "true"},
      {"access-control-allow-methods", "GET,HEAD,OPTIONS,POST,PUT"},
      {"access-control-allow-headers",
       "Access-Control-Allow-Headers, Access-Control-Allow-Origin,Accept, X-Requested-With, Content-Type, "
       "Access-Control-Request-Method, Access-Control-Request-Headers"}};
  for (const auto& [name, value] : expected) {
    const auto it = reply.headers.find(name);
    EXPECT_TRUE(it != reply.headers.end() && it->second == value) << context << ": " << name;
  }
}

// The server stays up through every request here, so a malformed or failing form must not disturb
// later endpoints in the loop.
TEST_F(AdminHttp, EveryEndpointAnswersIncompleteFormsBadNumbersAndMalformedQueries) {
  for (const EndpointCase& c : kEndpoints) {
    const std::string path = c.path;
    // Any method reaches the handler; the form may come in the query or the body.
    for (const HttpReply& reply : {post(path, c.incomplete_form), post(path, c.incomplete_form, "PUT"),
                                   get(path + "?" + c.incomplete_form)}) {
      EXPECT_EQ(reply.status, 200) << path;
      EXPECT_EQ(reply.body, c.incomplete_reply) << path;
      expect_cors(reply, true, path);
    }

    // "%zz" is not a valid escape. The 400 body quotes the escape exactly as it was sent.
    const HttpReply malformed = get(path + "?topic=%zz");
    EXPECT_EQ(malformed.status, 400) << path;
    EXPECT_EQ(malformed.body, "malformed query: invalid URL escape \"%zz\"") << path;
    expect_cors(malformed, c.cors_before_parsing, path + " malformed query");

    // An escape cut short at the end of the body is refused in the same way, with a message naming
    // the form body.
    const HttpReply malformed_body = post(path, "topic=a%2");
    EXPECT_EQ(malformed_body.status, 400) << path;
    EXPECT_EQ(malformed_body.body, "malformed form body: invalid URL escape \"%2\"") << path;

    if (c.bad_number_field != nullptr) {
      const std::string field = c.bad_number_field;
      // The first of repeated values counts, so the bad one goes first.
      const HttpReply bad = post(path, field + "=12x&" + c.incomplete_form + "&" + field + "=1");
      EXPECT_EQ(bad.status, 400) << path;
      EXPECT_EQ(bad.body, "form field " + field + ": \"12x\" is not a whole number") << path;
      expect_cors(bad, true, path + " bad number");
    }
  }
  // Checked once after the loop because the log only grows. The log level differs by route: a
  // missing group is logged as INFO, a missing topic as ERROR.
  EXPECT_NE(log_file().find("ERROR [modifytopicdetails form field partition: \"12x\" is not a whole number]"),
            std::string::npos);
  EXPECT_NE(log_file().find("ERROR [Createtopics - ERROR: incomplete information]"), std::string::npos);
  EXPECT_NE(log_file().find("ERROR [Activatetopic Error: ERROR: Does not exist]"), std::string::npos);
  EXPECT_NE(log_file().find("INFO [Activategroup Error: ERROR: Does not exist]"), std::string::npos);
  // The batch consumer line is looked for on the console, not in the log file.
  EXPECT_NE(console().find("INFO [batchconsumeractivate Completed successfully]"), std::string::npos);
}

// The suite's env file names no certificate files, so any request with enabletls=1 is refused
// before anything is stored.
TEST_F(AdminHttp, TlsRequestedWithoutCertificatesIsRefused) {
  const std::string tls_reply =
      "{\"ERROR\": \"You have enabled TLS (enabletls=1) yet some or all of the security configurations: "
      "SSL_CLIENT_CERT_FILE, SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in NOLVA.ENV are empty.  If using TLS then "
      "these keys must be filled in with proper certificates/key store files\"}";
  EXPECT_EQ(post("/createtopics", "topic=tls-t&enabletls=1" + kContact).body, tls_reply);
  EXPECT_EQ(post("/createconsumergroup", "groupname=tls-g&topic=orders&enabletls=1" + kContact).body, tls_reply);
  // The registry is read after both refusals to show that neither the topic nor the group was
  // registered.
  const auto listings = read_registry(db());
  EXPECT_TRUE(find_entry(listings.active_producers, "Topic", "tls-t").is_null());
  EXPECT_TRUE(find_entry(listings.groups, "Groupname", "tls-g").is_null());
}

TEST_F(AdminHttp, TopicsConsumersAndGroupsThroughTheirWholeLifecycle) {
  // The broker host and port expected on every stored topic, consumer and group row.
  const auto [broker_host, broker_port] = first_broker();

  // The mock cluster does not create topics (its requests time out), but it
  // has "orders": two simultaneous requests adopt it with the cluster's
  // partition count, and it is registered once.
  std::string producers[2];
  // The barrier lets both threads through only once both have arrived, so the two create requests
  // overlap as closely as threads allow.
  std::barrier start(2);
  {
    // jthreads join when this block ends, so producers[] is filled before it is read below.
    std::jthread first([&] {
      start.arrive_and_wait();
      producers[0] = create_topic("orders");
    });
    std::jthread second([&] {
      start.arrive_and_wait();
      producers[1] = create_topic("orders");
    });
  }
  const std::string producer = producers[0];
  // ASSERT here because every later step needs the topic's producer id.
  ASSERT_TRUE(producer.starts_with("ProducerId-KXQ-"));
  EXPECT_EQ(producers[1], producer);
  // Two concurrent creates must leave one active row, not two.
  EXPECT_EQ(testsupport::count_entries(read_registry(db()).active_producers, "Topic", "orders"), 1);
  EXPECT_NE(console().find("INFO [Createtopics - Topic orders already exists in Kafka adding to internal DB]"),
            std::string::npos);
  // Only the prefix of this warning is matched.
  EXPECT_NE(log_file().find("WARN [Createtopics - orders - "), std::string::npos);
  EXPECT_NE(log_file().find("INFO [Createtopics - Custom topic created orders, producerid=" + producer + "]"),
            std::string::npos);
  json topic = find_entry(read_registry(db()).producer_details, "AlgoTopic", "orders");
  ASSERT_TRUE(topic.is_object());
  EXPECT_EQ(topic["Producerid"], producer);
  // 4 comes from the mock's "orders:4" topic, not from the form, which sends no partition count.
  EXPECT_EQ(topic["Partitions"], 4);
  EXPECT_EQ(topic["Companyname"], "Acme");
  EXPECT_EQ(topic["Brokerhost"], broker_host);
  EXPECT_EQ(topic["Brokerport"], broker_port);

  // A partition count of 1 leaves the cluster alone; the details are stored.
  EXPECT_EQ(post("/modifytopicdetails", "topic=orders&partition=1&description=Renamed").body, "SUCCESS");
  topic = find_entry(read_registry(db()).producer_details, "AlgoTopic", "orders");
  EXPECT_EQ(topic["Description"], "Renamed");
  EXPECT_EQ(topic["Partitions"], 4);
  EXPECT_EQ(topic["Brokerport"], broker_port);

  // Subscribe, unsubscribe, reinstate, modify.
  HttpReply reply = post("/subscribeconsumer", "topic=orders" + kContact);
  const json subscribed = json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(subscribed.is_object()) << reply.body;
  EXPECT_EQ(subscribed["Topic"], "orders");
  const std::string consumer = subscribed.value("Consumerid", "");
  ASSERT_TRUE(consumer.starts_with("ConsumerId-KXQ-"));
  // The new consumer row copies the topic's producer id and the first broker.
  json stored = find_entry(read_registry(db()).active_consumers, "Consumerid", consumer);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["Producerid"], producer);
  EXPECT_EQ(stored["Brokerhost"], broker_host);
  EXPECT_EQ(stored["Brokerport"], broker_port);

  // reinstate=0 removes the consumer from the active list. reinstate=1 with the same id brings it
  // back.
  EXPECT_EQ(post("/unsubscribeconsumer", "consumerid=" + consumer + "&reinstate=0").body, "SUCCESS");
  EXPECT_TRUE(find_entry(read_registry(db()).active_consumers, "Consumerid", consumer).is_null());
  EXPECT_NE(log_file().find("INFO [Unsubscribe consumer - SUCCESS:" + consumer + "]"), std::string::npos);
  EXPECT_EQ(post("/unsubscribeconsumer", "consumerid=" + consumer + "&reinstate=1").body, "SUCCESS");
  EXPECT_TRUE(find_entry(read_registry(db()).active_consumers, "Consumerid", consumer).is_object());
  // An id the registry does not know gets the same text as an unknown topic.
  EXPECT_EQ(post("/unsubscribeconsumer", "consumerid=ConsumerId-nobody").body, "ERROR: Topic does not exist");

  // Only location is sent; the blank fields keep their stored values.
  EXPECT_EQ(post("/modifyconsumerdetails", "consumerid=" + consumer + "&location=Roof").body, "SUCCESS");
  stored = find_entry(read_registry(db()).consumer_details, "Consumerid", consumer);
  EXPECT_EQ(stored["Location"], "Roof");
  EXPECT_EQ(stored["Contactname"], "Ann") << "empty details keep their stored values";

  EXPECT_EQ(post("/unsubscribeconsumer", "consumerid=" + consumer + "&reinstate=0").body, "SUCCESS");
  // The unknown id comes first to show that it does not stop the activation of the known one after
  // it.
  post("/batchconsumeractivate", "cids=ConsumerId-nobody," + consumer);
  EXPECT_TRUE(find_entry(read_registry(db()).active_consumers, "Consumerid", consumer).is_object());

  EXPECT_EQ(post("/subscribeconsumer", "topic=not-registered" + kContact).body, "ERROR: Topic does not exist");
  // A group id given by the form must already exist.
  EXPECT_EQ(post("/subscribeconsumer", "topic=orders&groupid=GroupId-nope" + kContact).body,
            R"({"ERROR":"Group does not exist.  Create a group first."})");

  // Groups: create, refuse a taken name and an unregistered second topic.
  reply = post("/createconsumergroup", "groupname=readers&topic=orders" + kContact);
  EXPECT_EQ(reply.body, R"({"Status":"Group created","Groupid":"GroupId-readers","Groupname":"readers","Topic":"orders"})");
  json group = find_entry(read_registry(db()).groups, "Groupid", "GroupId-readers");
  ASSERT_TRUE(group.is_object());
  EXPECT_EQ(group["Topic"], "orders");
  EXPECT_EQ(group["Brokerhost"], broker_host);
  EXPECT_EQ(group["Isactive"], 1);
  // A second create with a taken name reports the existing group instead of making another.
  EXPECT_EQ(post("/createconsumergroup", "groupname=readers&topic=orders" + kContact).body,
            R"({"Status":"Group name already exists","Groupid":"GroupId-readers","Groupname":"readers"})");
  // Topics are a comma-separated list. One unregistered topic refuses the whole group, so no row
  // is stored for it.
  EXPECT_EQ(post("/createconsumergroup", "groupname=second&topic=orders,nosuch" + kContact).body,
            R"({"ERROR":"Invalid topic:nosuch"})");
  EXPECT_TRUE(find_entry(read_registry(db()).groups, "Groupid", "GroupId-second").is_null());

  // A subscription whose topic is a group's name joins that group.
  reply = post("/subscribeconsumer", "topic=readers&contactemail=bob%40example.com&companyname=B&contactname=Bob"
                                     "&description=d&location=l");
  const std::string member = json::parse(reply.body, nullptr, false).value("Consumerid", "");
  ASSERT_FALSE(member.empty()) << reply.body;
  stored = find_entry(read_registry(db()).consumer_details, "Consumerid", member);
  EXPECT_EQ(stored["Groupid"], "GroupId-readers");
  EXPECT_EQ(stored["Producerid"], producer);
  group = find_entry(read_registry(db()).groups, "Groupid", "GroupId-readers");
  // Only the member subscribed through the group counts, not the earlier direct subscriber of
  // "orders".
  EXPECT_EQ(group["GroupDetails"]["NumberofConsumers"], 1);

  // Names with quotes stay valid JSON in replies.
  json quoted = json::parse(post("/createconsumergroup", "groupname=q%22uote&topic=orders" + kContact).body,
                            nullptr, false);
  ASSERT_TRUE(quoted.is_object());
  EXPECT_EQ(quoted["Groupname"], "q\"uote");
  EXPECT_EQ(quoted["Groupid"], "GroupId-q\"uote");
  // An unknown topic name containing a quote is also escaped inside the error text.
  quoted = json::parse(post("/createconsumergroup", "groupname=x&topic=no%22pe" + kContact).body, nullptr, false);
  ASSERT_TRUE(quoted.is_object());
  EXPECT_EQ(quoted["ERROR"], "Invalid topic:no\"pe");

  // Activation switches.
  EXPECT_EQ(post("/deactivategroup", "groupid=GroupId-readers").body, R"({"Status":"Group deactivated"})");
  EXPECT_EQ(find_entry(read_registry(db()).groups, "Groupid", "GroupId-readers")["Isactive"], 0);
  EXPECT_EQ(post("/activategroup", "groupid=GroupId-readers").body, R"({"Status":"Group activated"})");
  EXPECT_EQ(find_entry(read_registry(db()).groups, "Groupid", "GroupId-readers")["Isactive"], 1);
  EXPECT_EQ(post("/deactivatetopic", "topic=orders").body, R"({"Status":"Topic deactivated"})");
  EXPECT_TRUE(find_entry(read_registry(db()).active_producers, "Topic", "orders").is_null());
  EXPECT_EQ(post("/activatetopic", "topic=orders").body, R"({"Status":"Topic activated"})");
  EXPECT_TRUE(find_entry(read_registry(db()).active_producers, "Topic", "orders").is_object());
  EXPECT_EQ(post("/deactivatetopic", "topic=orders").body, R"({"Status":"Topic deactivated"})");
  // Topics are named in the cids field. The unknown name comes first to show that the known one
  // after it is still activated.
  post("/batchproduceractivate", "cids=nosuch,orders");
  EXPECT_TRUE(find_entry(read_registry(db()).active_producers, "Topic", "orders").is_object());
  EXPECT_NE(log_file().find("INFO [Deactivatetopic SUCCESS: orders]"), std::string::npos);
}

TEST_F(AdminHttp, AlgorithmServerThatCannotBeReachedCreatesNothing) {
  // A loopback port chosen for this test and given to the server as the algorithm server's port.
  const int closed_port = testsupport::free_loopback_port();
  const HttpReply reply = post("/createtopics", "tavroalgoserver=http://127.0.0.1&tavroport=" +
                                                    std::to_string(closed_port) + "&tavrotoken=secret-token" +
                                                    kContact + "&topic=t");
  // The request to that port fails, and the reply is an empty JSON array.
  EXPECT_EQ(reply.body, "[]");
  EXPECT_NE(console().find("WARN [calltavrolist Cannot read response from TAVRO server.  Check the TAVRO server]"),
            std::string::npos);
  // The logged URL shows the host and port, but the token is replaced by masking characters.
  EXPECT_NE(console().find("INFO [calltavrolist TAVROURL - http://127.0.0.1:" + std::to_string(closed_port) +
                           "/?listalgoinfo=********************]"),
            std::string::npos);
  EXPECT_EQ(console().find("secret-token"), std::string::npos) << "the token never reaches the console";
}

}  // namespace
