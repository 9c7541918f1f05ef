// The consumer and producer alert checks against a registry prepared through
// its own operations with chosen dates, a real SMTP server and a recording
// ServiceNow peer on loopback. "Now" is fixed at 10:00 UTC on 31 March 2024.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <thread>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "algoutils/env_file.hpp"
#include "alerts/alerts.hpp"
#include "alertsproducer/alertsproducer.hpp"
#include "mainemail/mainemail.hpp"
#include "nolvadb/nolvadb.hpp"
#include "support/certificate.hpp"
#include "support/console_lines.hpp"
#include "support/form_peer.hpp"
#include "support/process.hpp"
#include "support/registry_seed.hpp"
#include "support/smtp_sink.hpp"

namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;
using testsupport::SmtpSink;

// libcurl's global setup runs once before any test and its cleanup once after all of them.
// curl_easy_unescape in form_fields uses libcurl.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
// Registered during static initialisation so it runs before the first test. Google Test takes
// ownership of the object.
[[maybe_unused]] auto* const curl_environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stored dates (CreatedOn) and their day counts at the fixed "now".
constexpr const char* kOld = "2024-01-05T12:00:00+01:00";     // 85 days
constexpr const char* kFortyNine = "2024-02-10T08:00:00Z";     // 49 days
// Exactly 30 days old, used to show that a 30-day limit does not catch it.
constexpr const char* kAtThirty = "2024-02-29T09:00:00+01:00";  // 30 days
constexpr const char* kTen = "2024-03-20T10:00:00Z";           // 10 days
constexpr const char* kFive = "2024-03-26T10:00:00Z";          // 5 days
constexpr const char* kToday = "2024-03-31T08:00:00Z";         // 0 days

// Each test gets its own temporary folder holding the registry, the settings file, the rule files
// and the alert files, along with a fixed clock. Shared mail globals are saved here and restored
// afterwards.
class AlertChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::make_temp_dir("strandix-alert-checks");
    where_.folder = folder_;
    where_.registry = folder_ + "/nolva.db";
    // Every day count the checks compute is measured from this fixed moment, not the real clock.
    where_.now = [] { return sys_days(2024y / March / 31) + hours(10); };
    // Starts with an empty settings file, so no mail or form setting carries over between tests.
    settings("");
    // The three mainemail globals are process-wide. TearDown restores them in this same order from
    // saved_.
    saved_ = {mainemail::SERVICE_USERNAME, mainemail::SERVICE_PASSWORD, mainemail::SMTP_USERNAME};
    mainemail::SMTP_USERNAME.clear();
  }
  void TearDown() override {
    mainemail::SERVICE_USERNAME = saved_[0];
    mainemail::SERVICE_PASSWORD = saved_[1];
    mainemail::SMTP_USERNAME = saved_[2];
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A fresh settings reader of `text`; the process environment is left out.
  void settings(const std::string& text) {
    // Each call replaces the reader, so where_.settings is repointed in the same call before the
    // old reader is freed.
    testsupport::write_file(folder_ + "/nolva.env", text);
    settings_ = std::make_unique<algoutils::EnvFile>(folder_ + "/nolva.env",
                                                     [](const std::string&) { return std::nullopt; });
    where_.settings = settings_.get();
  }

  void mail_to(const SmtpSink& sink, const std::string& ca_file = "") {
    // Mail goes to the sink on loopback at whatever port it bound.
    std::string text = "MAILSERVER=127.0.0.1\nMAILPORT=" + std::to_string(sink.port()) +
                       "\nFROMADDR=alerts@strandix.test\n";
    // The CA file is added only for the TLS cases, so the client can verify the sink's loopback
    // certificate.
    if (!ca_file.empty()) text += "MAIL_CA_FILE=" + ca_file + "\n";
    settings(text);
  }

  // Returns the producer id the registry assigned to the new topic.
  std::string topic(const std::string& name, const std::string& created) {
    return testsupport::seed_topic(where_.registry, name, created);
  }
  // Returns the consumer id the registry assigned.
  std::string consumer(const std::string& topic_name, const std::string& email, const std::string& created) {
    return testsupport::seed_consumer(where_.registry, topic_name, email, created);
  }

  // The names listed by a registry listing (32: consumer ids, 321: topics).
  std::vector<std::string> listed(int operation) {
    // Parsed as ordered JSON, so the names keep the listing's order. Expected alert files are
    // built in that order.
    const auto listing = Json::parse(nolvadb::Opendb(where_.registry, "", operation, "").bytes);
    std::vector<std::string> names;
    const bool consumers = operation == 32;
    for (const auto& item : listing.at(consumers ? "Consumers" : "Producers")) {
      names.push_back(item.at(consumers ? "Consumerid" : "Topic").get<std::string>());
    }
    return names;
  }

  // Writes the rule document into the workspace folder under the file name the checks read.
  void rules(const std::string& file, const Json& document) {
    testsupport::write_file(folder_ + "/" + file, document.dump());
  }

  // Each check writes its found rows to a text file named after the check.
  std::string alert_file(const std::string& stem) { return testsupport::read_file(folder_ + "/" + stem + ".txt"); }

  std::string folder_;
  alerts::Workspace where_;
  std::unique_ptr<algoutils::EnvFile> settings_;
  std::vector<std::string> saved_;
};

// Column order of the consumer alert file. The last column, MaxDays, holds the day count.
const std::string kConsumerHeader =
    "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,Description,Location,"
    "Producerid,MaxDays";
const std::string kProducerHeader =
    "LastWriteToTopic,Producerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,Description,"
    "Location,MaxDays";

// Port 0 lets the sink pick a free port. The implicit TLS case is the only one given a fixed port,
// 465.
struct SecurityCase {
  const char* name;
  SmtpSink::Security security;
  int port;
};
// Makes parameterised test names and failure messages show the case name.
void PrintTo(const SecurityCase& c, std::ostream* os) { *os << c.name; }

class ConsumerMail : public AlertChecks, public ::testing::WithParamInterface<SecurityCase> {};

// Three rules: limit 30, a lower-case action with limit 1, and a non-numeric limit. Only two mails
// arrive, and the second goes to the third rule's recipients, so the lower-case action sends
// nothing.
TEST_P(ConsumerMail, EachSendEmailRuleMailsItsInactiveConsumers) {
  const SecurityCase c = GetParam();
  const auto cert = testsupport::make_loopback_certificate(folder_);
  SmtpSink sink({c.security, c.port, cert.cert_file, cert.key_file, "", ""});
  mail_to(sink, c.security == SmtpSink::Security::Plain ? "" : cert.cert_file);

  const std::string producer = topic("orders", "2023-01-01T00:00:00Z");
  const std::string old_id = consumer("orders", "old@beta.test", kOld);
  const std::string limit_id = consumer("orders", "limit@beta.test", kAtThirty);
  const std::string ten_id = consumer("orders", "ten@beta.test", kTen);
  consumer("orders", "today@beta.test", kToday);
  // The dashboard link already has a query, so the mail appends origin with '&' written as the
  // HTML entity.
  rules("consumeralerts.json",
        {{"Dashurl", "http://127.0.0.1:8000/dash?x=1"},
         {"ConsumerAlerts",
          {{{"Action", "Send email"}, {"Days", 30}, {"Email", "ops@acme.test"}},
           {{"Action", "send email"}, {"Days", 1}, {"Email", "lower@acme.test"}},
           {{"Action", "Send email"}, {"Days", "abc"}, {"Email", "team@acme.test,boss@acme.test"}}}}});

  std::string reply;
  alerts::CheckconsumeralertsSendemail(reply, where_);
  // The consumer e-mail check leaves the reply empty even after sending.
  EXPECT_EQ(reply, "");

  ASSERT_TRUE(sink.wait_for_messages(2, seconds(10)));
  const auto mails = sink.messages();
  ASSERT_EQ(mails.size(), 2u);

  // Limit 30: only the consumer with 85 days; the one at exactly 30 is not listed.
  EXPECT_EQ(mails[0].tls, c.security != SmtpSink::Security::Plain);
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"ops@acme.test"});
  EXPECT_EQ(mails[0].header("Subject"), "Lumo INFO: 1 CONSUMER ALERTS FOUND");
  ASSERT_EQ(mails[0].parts.size(), 1u);
  const std::string& first = mails[0].parts[0].data;
  EXPECT_TRUE(contains(first, "The Following 1 Consumers Have Not Consumed Topics for More Than 30 Days")) << first;
  EXPECT_TRUE(contains(first, "<td><b>LastReadofTopic</b></td>")) << first;
  EXPECT_TRUE(contains(first, "<tr><td>2024-01-05</td><td>" + old_id + "</td><td>orders</td>")) << first;
  EXPECT_TRUE(contains(first, "<td>" + producer + "</td><td>85</td></tr>")) << first;
  EXPECT_FALSE(contains(first, limit_id));
  EXPECT_TRUE(contains(first, "dash?x=1&amp;origin=email")) << first;

  // Days "abc" counts as 0: every consumer with a count of 1 or more.
  EXPECT_EQ(mails[1].rcpt_tos, (std::vector<std::string>{"team@acme.test", "boss@acme.test"}));
  EXPECT_EQ(mails[1].header("Subject"), "Lumo INFO: 3 CONSUMER ALERTS FOUND");
  const std::string& second = mails[1].parts.at(0).data;
  // The limit is printed as written in the rule, not as the 0 it counts as.
  EXPECT_TRUE(contains(second, "The Following 3 Consumers Have Not Consumed Topics for More Than abc Days"));
  for (const auto& id : {old_id, limit_id, ten_id}) EXPECT_TRUE(contains(second, id)) << id;

  // The file holds the last rule's rows, in the order of the registry's listing.
  const std::map<std::string, std::string> rows = {
      {old_id, "2024-01-05," + old_id + ",orders,kafka1,9092,Beta,old@beta.test,Bo,reader,Bergen," + producer + ",85"},
      {limit_id,
       "2024-02-29," + limit_id + ",orders,kafka1,9092,Beta,limit@beta.test,Bo,reader,Bergen," + producer + ",30"},
      {ten_id, "2024-03-20," + ten_id + ",orders,kafka1,9092,Beta,ten@beta.test,Bo,reader,Bergen," + producer + ",10"}};
  std::string file = kConsumerHeader + "\n";
  // Rows follow the registry's listing order, and the 0-day consumer has no row. Any other order
  // would fail the comparison.
  for (const auto& id : listed(32)) {
    if (rows.contains(id)) file += rows.at(id) + "\n";
  }
  EXPECT_EQ(alert_file("consumersendemail"), file);
}

INSTANTIATE_TEST_SUITE_P(Connections, ConsumerMail,
                         ::testing::Values(SecurityCase{"Plain", SmtpSink::Security::Plain, 0},
                                           SecurityCase{"StartTls", SmtpSink::Security::StartTls, 0},
                                           SecurityCase{"ImplicitTlsOn465", SmtpSink::Security::ImplicitTls, 465}));


// A limit of 20 catches the 85- and 30-day consumers but not the 10- and 0-day ones.
TEST_F(AlertChecks, AutoDisableDeactivatesExactlyTheListedConsumersThenMailsTheirIds) {
  SmtpSink sink({});
  mail_to(sink);
  topic("orders", "2023-01-01T00:00:00Z");
  const std::string old_id = consumer("orders", "old@beta.test", kOld);
  const std::string limit_id = consumer("orders", "limit@beta.test", kAtThirty);
  const std::string ten_id = consumer("orders", "ten@beta.test", kTen);
  const std::string today_id = consumer("orders", "today@beta.test", kToday);
  rules("consumeralerts.json",
        {{"ConsumerAlerts", {{{"Action", "Auto disable"}, {"Days", 20}, {"Email", "ops@acme.test"}}}}});
  // Collected in listing order, which is the order the mail lists the disabled ids.
  std::vector<std::string> expected_disabled;
  for (const auto& id : listed(32)) {
    if (id == old_id || id == limit_id) expected_disabled.push_back(id);
  }

  std::string reply;
  alerts::CheckconsumeralertsAutodisable(reply, where_);
  EXPECT_EQ(reply, "Success: Check your email.");

  // Compared after sorting, since only membership matters here and not listing order.
  std::vector<std::string> still_active = listed(32);
  std::sort(still_active.begin(), still_active.end());
  std::vector<std::string> expected_active = {ten_id, today_id};
  std::sort(expected_active.begin(), expected_active.end());
  EXPECT_EQ(still_active, expected_active);

  ASSERT_TRUE(sink.wait_for_messages(1, seconds(10)));
  const auto mail = sink.messages().at(0);
  EXPECT_EQ(mail.header("Subject"), "Lumo ACTION PERFORMED: 2 CONSUMER ALERTS FOUND AND AUTO-DISABLED");
  const std::string& html = mail.parts.at(0).data;
  EXPECT_TRUE(contains(html, "The Following 2 Consumers Have Not Consumed Topics for More Than 20 Days and They Have "
                             "Been Auto-Disabled"))
      << html;
  EXPECT_TRUE(contains(html, "Batch Activation:<br>" + expected_disabled[0] + "," + expected_disabled[1] + "<p>"))
      << html;

  // Deactivated consumers drop out of the next run: nothing is listed or sent.
  reply.clear();
  alerts::CheckconsumeralertsAutodisable(reply, where_);
  EXPECT_EQ(reply, "Success: Check your email.");
  EXPECT_EQ(alert_file("consumerautodisable"), kConsumerHeader + "\n");
  // The pause lets a late mail reach the sink before the count is checked.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(sink.messages().size(), 1u);
}

// Every topic except "fresh" was written 49 days ago. A topic is disabled only when none of its
// consumers read within the 30-day limit.
TEST_F(AlertChecks, ProducerAutoDisableKeepsTopicsWhoseConsumersStillRead) {
  SmtpSink sink({});
  mail_to(sink);
  topic("kept", kFortyNine);
  consumer("kept", "reader@beta.test", kFive);  // read 5 days ago: keeps its topic
  topic("dull", kFortyNine);
  consumer("dull", "idle@beta.test", kAtThirty);  // 30 days, equal to the limit: keeps nothing
  topic("lonely", kFortyNine);
  topic("fresh", kTen);
  // One base rule is copied into two, differing only in their Action.
  const Json ops_rule{{"Email", "ops@acme.test"}, {"Days", 30}};
  Json send = ops_rule, disable = ops_rule;
  send["Action"] = "Send email";
  disable["Action"] = "Auto disable";
  rules("produceralerts.json", {{"Dashurl", "http://dash"}, {"ProducerAlerts", {send, disable}}});

  // The e-mail rule lists every topic past the limit, readers or not.
  std::string reply;
  alertsproducer::CheckproduceralertsSendemail(reply, where_);
  EXPECT_EQ(reply, "Success: Check your email.");
  ASSERT_TRUE(sink.wait_for_messages(1, seconds(10)));
  EXPECT_EQ(sink.messages().at(0).header("Subject"), "Lumo INFO: 3 PRODUCER ALERTS FOUND");
  EXPECT_TRUE(contains(sink.messages().at(0).parts.at(0).data,
                       "The Following 3 Producers Have Not Written To Topics for More Than 30 Days"));

  reply.clear();
  alertsproducer::CheckproduceralertsAutodisable(reply, where_);
  EXPECT_EQ(reply, "Success: Check your email.");
  // "dull" and "lonely" are disabled. "fresh" is under the limit, and "kept" has a reader within 5
  // days.
  EXPECT_EQ(listed(321), (std::vector<std::string>{"fresh", "kept"}));

  ASSERT_TRUE(sink.wait_for_messages(2, seconds(10)));
  const auto mail = sink.messages().at(1);
  EXPECT_EQ(mail.header("Subject"), "Lumo ACTION PERFORMED: 2 producer ALERTS FOUND AND AUTO-DISABLED");
  const std::string& html = mail.parts.at(0).data;
  EXPECT_TRUE(contains(html, "The Following 2 Topics Have NO Consumers For More Than 30 Days:  The Topic(s) Have "
                             "Been Auto-Disabled"))
      << html;
  EXPECT_TRUE(contains(html, "ACTIVATE topics again -  you can copy/paste this list in Lumo For Batch "
                             "Activation:<br>dull,lonely<p>"))
      << html;
  const std::string file = alert_file("producerautodisable");
  // The file begins with the header, then rows whose first column is the topic's last write date.
  // The last column is 49.
  EXPECT_TRUE(file.starts_with(kProducerHeader + "\n2024-02-10,")) << file;
  EXPECT_TRUE(contains(file, ",dull,kafka1,9092,Acme,ann@acme.test,Ann,topic dull,Oslo,49\n")) << file;
  EXPECT_TRUE(contains(file, ",lonely,kafka1,9092,Acme,ann@acme.test,Ann,topic lonely,Oslo,49\n")) << file;
}

// A rule whose mail fails stops the consumer check before its second rule runs. The producer check
// goes on to its second rule.
TEST_F(AlertChecks, AFailingMailEndsTheConsumerWalkButNotTheProducerWalk) {
  SmtpSink sink({});
  mail_to(sink);
  topic("orders", kFortyNine);
  consumer("orders", "old@beta.test", kOld);
  const Json walk{{"Action", "Send email"}, {"Days", 30}};
  Json failing = walk, working = walk;
  // The same two rules go to both checks, so the only difference in outcome comes from how each
  // check handles the failing mail.
  failing["Email"] = "not an address";  // nothing to send to: the mail fails
  working["Email"] = "ops@acme.test";
  rules("consumeralerts.json", {{"ConsumerAlerts", {failing, working}}});
  rules("produceralerts.json", {{"ProducerAlerts", {failing, working}}});

  std::string consumer_reply;
  alerts::CheckconsumeralertsSendemail(consumer_reply, where_);
  std::string producer_reply;
  alertsproducer::CheckproduceralertsSendemail(producer_reply, where_);

  ASSERT_TRUE(sink.wait_for_messages(1, seconds(10)));
  // The pause gives a consumer mail time to arrive, so its absence is really checked.
  std::this_thread::sleep_for(milliseconds(300));
  const auto mails = sink.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].header("Subject"), "Lumo INFO: 1 PRODUCER ALERTS FOUND");
  EXPECT_EQ(consumer_reply, "");
  EXPECT_EQ(producer_reply, "Success: Check your email.");
}

// Splits a form body at '&' and decodes each value with libcurl. A repeated name keeps its last
// value. Decoding does not turn '+' into a space.
std::map<std::string, std::string> form_fields(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    int length = 0;
    // The length output is used because a decoded value may contain a NUL byte.
    char* value = curl_easy_unescape(nullptr, pair.substr(eq + 1).c_str(), 0, &length);
    fields[pair.substr(0, eq)] = std::string(value, static_cast<std::size_t>(length));
    curl_free(value);
    start = end + 1;
  }
  return fields;
}

// The incident service is a loopback peer that records each request. SERVICE_FORM_FIELDS maps each
// posted form field to a column of the alert row.
TEST_F(AlertChecks, ServiceNowGetsOneIncidentPerConsumerAndPerTopic) {
  testsupport::FormPeer peer;
  // u_count maps to a number rather than a column name, and it appears in neither posted form
  // below.
  settings(R"(SERVICE_FORM_FIELDS={"short_description":"Topic","u_consumer":"Consumerid","u_producer":"Producerid","u_read":"LastReadofTopic","u_write":"LastWritetoTopic","priority":"Priority","u_count":5})"
           "\n");
  mainemail::SERVICE_USERNAME = "sn-user";
  mainemail::SERVICE_PASSWORD = "sn-secret";
  const std::string producer = topic("orders", kFortyNine);
  const std::string old_id = consumer("orders", "old@beta.test", kOld);
  consumer("orders", "ten@beta.test", kTen);
  // The rule's Url receives both the login request and the incident.
  const Json rule{{"Action", "Servicenow Post"}, {"Days", 30}, {"Url", peer.url("/incident")}};
  rules("consumeralerts.json", {{"ConsumerAlerts", {rule}}});
  // The producer rules are given as an object's members rather than an array.
  rules("produceralerts.json", {{"ProducerAlerts", {{"first", rule}}}});  // rules as an object's members

  std::string consumer_reply;
  alerts::CheckconsumeralertsServicenow(consumer_reply, where_);
  std::string producer_reply;
  alertsproducer::CheckproduceralertsServicenow(producer_reply, where_);
  EXPECT_EQ(consumer_reply, "Success: Check ServiceNow for tickets.");
  EXPECT_EQ(producer_reply, "Success: Check ServiceNow for tickets.");

  const auto requests = peer.requests();
  // Each check finds one case: the 85-day consumer, and the topic at 49 days. The 10-day consumer
  // is under the limit.
  ASSERT_EQ(requests.size(), 4u);  // a login and an incident for each
  // Each check first posts the service user name and password to the rule's URL. Its incident then
  // carries the session cookie from the peer's reply.
  for (const std::size_t login : {0u, 2u}) {
    EXPECT_EQ(requests[login].path, "/incident");
    EXPECT_EQ(form_fields(requests[login].body),
              (std::map<std::string, std::string>{{"password", "sn-secret"}, {"username", "sn-user"}}));
    EXPECT_EQ(requests[login + 1].header("cookie"), "session=peer-session-1");
  }
  // Fields whose column is missing from the row are left out. The consumer form has no write date,
  // and the producer form has no consumer id or read date.
  EXPECT_EQ(form_fields(requests[1].body), (std::map<std::string, std::string>{{"priority", "Low"},
                                                                               {"short_description", "orders"},
                                                                               {"u_consumer", old_id},
                                                                               {"u_producer", producer},
                                                                               {"u_read", "2024-01-05"}}));
  EXPECT_EQ(form_fields(requests[3].body), (std::map<std::string, std::string>{{"priority", "Low"},
                                                                               {"short_description", "orders"},
                                                                               {"u_producer", producer},
                                                                               {"u_write", "2024-02-10"}}));
}

// What each check does without a usable rule file.
struct RuleFileCase {
  const char* name;
  std::function<void(std::string&, const alerts::Workspace&)> check;
  const char* rule_file;
  // The reply when the file is missing. It is empty for the consumer e-mail check and a success
  // message for the others.
  const char* missing_text;
  const char* missing_line;
  const char* parse_line;
};
void PrintTo(const RuleFileCase& c, std::ostream* os) { *os << c.name; }

class RuleFiles : public AlertChecks, public ::testing::WithParamInterface<RuleFileCase> {};

TEST_P(RuleFiles, MissingFileAndNonObjectFileSendNothing) {
  const RuleFileCase& c = GetParam();
  SmtpSink sink({});
  mail_to(sink);
  topic("orders", kFortyNine);

  std::string reply;
  // The checks log to stdout. Timestamps are stripped so whole lines can be compared exactly.
  testing::internal::CaptureStdout();
  c.check(reply, where_);
  auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_EQ(reply, c.missing_text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("INFO [") + c.missing_line + "]"), lines.end());

  // A top-level array is valid JSON, but a check cannot read rules from it, so it logs a parse
  // error.
  testsupport::write_file(folder_ + "/" + c.rule_file, R"([{"Action":"Send email","Days":0}])");
  reply.clear();
  testing::internal::CaptureStdout();
  c.check(reply, where_);
  lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  EXPECT_EQ(reply, "");
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("ERROR [") + c.parse_line + "]"), lines.end());
  // Counted over both runs: neither one even connects to the mail server.
  EXPECT_EQ(sink.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SixChecks, RuleFiles,
    ::testing::Values(
        RuleFileCase{"ConsumerSendemail", alerts::CheckconsumeralertsSendemail, "consumeralerts.json", "",
                     "CheckconsumeralertsSendemail No alerts found", "Checkconsumeralerts Cannot parse json"},
        RuleFileCase{"ConsumerAutodisable", alerts::CheckconsumeralertsAutodisable, "consumeralerts.json",
                     "Success: No alerts found.", "CheckconsumeralertsAutodisable No alerts found",
                     "Checkconsumeralerts Cannot parse json"},
        RuleFileCase{"ConsumerServicenow", alerts::CheckconsumeralertsServicenow, "consumeralerts.json",
                     "Success: No alerts found.", "CheckconsumeralertsServicenow No alerts found",
                     "Checkconsumeralerts Cannot parse json"},
        RuleFileCase{"ProducerSendemail", alertsproducer::CheckproduceralertsSendemail, "produceralerts.json",
                     "Success: No alerts found.", "CheckproduceralertsSendemail No alerts found",
                     "Checkproduceralerts Cannot parse json"},
        RuleFileCase{"ProducerAutodisable", alertsproducer::CheckproduceralertsAutodisable, "produceralerts.json",
                     "Success: No alerts found.", "CheckproduceralertsAutodisable No alerts found",
                     "Checkproduceralerts Cannot parse json"},
        RuleFileCase{"ProducerServicenow", alertsproducer::CheckproduceralertsServicenow, "produceralerts.json",
                     "Success: No alerts found.", "CheckproduceralertsServicenow No alerts found",
                     "Checkproduceralerts Cannot parse json"}));

}  // namespace
