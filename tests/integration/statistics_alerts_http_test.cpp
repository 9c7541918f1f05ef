// The statistics, alert-rule, algorithm-list and alert-trigger routes over
// HTTP on the running server, with the mock cluster as its Kafka cluster, a
// registry prepared through its own operations and an SMTP sink.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/statistics.hpp"
#include "nolvadb/nolvadb.hpp"
#include "support/http_client.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/registry_seed.hpp"
#include "support/smtp_sink.hpp"
#include "support/strandix_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::HttpReply;

// A fixed past timestamp used as last activity for seeded topics and consumers, old enough to
// exceed the 30-day alert rules in the trigger test.
constexpr const char* kLongAgo = "2020-01-02T10:00:00Z";

// Returns midnight UTC of the current day as YYYY-MM-DDT00:00:00Z. Flooring system_clock to days
// yields the UTC date. A consumer seeded with it counts as recently active.
std::string today() {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[32];
  // The zero-padded widths give two-digit months and days, e.g. month 3 prints as 03.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00Z", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

class StatisticsAndAlertsHttp : public ::testing::Test {
 protected:
  // One mock cluster serves every test in the suite. It is allocated once here and deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() { kafka_ = new testsupport::MockKafka(); }
  static void TearDownTestSuite() { delete kafka_; }

  // Each test gets a fresh working folder and Kafka root, so registry, alert and trigger files
  // never carry over between tests.
  void SetUp() override {
    workdir_ = testsupport::make_temp_dir("strandix-stats");
    kafka_root_ = testsupport::make_temp_dir("strandix-kafka-root");
  }
  void TearDown() override {
    // The server is stopped before its folders are removed. The error_code overload makes a failed
    // removal ignored instead of thrown.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(workdir_, ignored);
    fs::remove_all(kafka_root_, ignored);
  }

  // Starts the server in the prepared working folder.
  void start(int mail_port = 0) {
    // ONPREM=1 is always set. Mail settings are added only when a mail port is given, so the
    // default of 0 means no mail server is configured.
    std::string env = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + kafka_->bootstrap() + "\nKAFKA_ROOT=" + kafka_root_ +
                      "\nONPREM=1\n";
    if (mail_port != 0) {
      env += "MAILSERVER=127.0.0.1\nMAILPORT=" + std::to_string(mail_port) + "\nFROMADDR=alerts@strandix.test\n";
    }
    server_ = std::make_unique<testsupport::StrandixServer>(
        testsupport::StrandixServer::Options{.env_file = env, .workdir = workdir_, .environment = {}});
  }

  // The registry database that the seed helpers fill before start() is called.
  std::string db() const { return workdir_ + "/nolva.db"; }
  std::string workfile(const std::string& name) const { return workdir_ + "/" + name; }

  HttpReply get(const std::string& path) { return testsupport::http_request(server_->url(path)); }
  // Method, body and content type are all caller-chosen, so tests can send PUT or an empty content
  // type to see how a route refuses them.
  HttpReply send(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& content_type) {
    testsupport::HttpOptions options;
    options.method = method;
    options.body = body;
    options.content_type = content_type;
    return testsupport::http_request(server_->url(path), options);
  }
  HttpReply post_json(const std::string& path, const std::string& body) {
    return send("POST", path, body, "application/json");
  }

  static testsupport::MockKafka* kafka_;
  std::string workdir_;
  std::string kafka_root_;
  std::unique_ptr<testsupport::StrandixServer> server_;
};

// Out-of-class definition of the shared cluster pointer, null until SetUpTestSuite runs.
testsupport::MockKafka* StatisticsAndAlertsHttp::kafka_ = nullptr;

TEST_F(StatisticsAndAlertsHttp, StatisticsCarryTheRegistrysCountsAndListings) {
  // Two topics and two consumers of orders are seeded. One consumer is then deactivated, so it
  // appears in the listings but not in the active count.
  testsupport::seed_topic(db(), "orders", kLongAgo);
  testsupport::seed_topic(db(), "prices", kLongAgo);
  testsupport::seed_consumer(db(), "orders", "first@beta.test", kLongAgo);
  const std::string second = testsupport::seed_consumer(db(), "orders", "second@beta.test", kLongAgo);
  nolvadb::Opendb(db(), second, 33, "");  // deactivated: listed, not counted
  testsupport::seed_group(db(), "readers", "orders");
  // 2.6 MB and 0.4 MB of data, and a link to a large file that is not followed.
  fs::create_directory(kafka_root_ + "/logs");
  testsupport::write_file(kafka_root_ + "/a.log", "");
  // Resize_file gives the files their size without writing content. 2.6 MB plus 0.4 MB is 3.0 MB,
  // so the reported folder size is 3; following the 50 MB link would make it 53.
  fs::resize_file(kafka_root_ + "/a.log", 2'600'000);
  testsupport::write_file(kafka_root_ + "/logs/b.log", "");
  fs::resize_file(kafka_root_ + "/logs/b.log", 400'000);
  testsupport::write_file(workdir_ + "/outside.log", "");
  fs::resize_file(workdir_ + "/outside.log", 50'000'000);
  // The link inside the Kafka root points to a file outside it.
  fs::create_symlink(workdir_ + "/outside.log", kafka_root_ + "/logs/link.log");
  start();

  const HttpReply reply = get("/nolvastats");
  ASSERT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
  const json doc = json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << reply.body;

  const std::string bootstrap = kafka_->bootstrap();
  const int broker_port = std::stoi(bootstrap.substr(bootstrap.rfind(':') + 1));
  const json& server = doc.at("ServerDetails");
  // The expected host text is computed in this process with the admin helpers, from the machine's
  // host name or from an empty name when there is none.
  const std::string hostname = admin::machine_host_name().value_or("");
  EXPECT_EQ(server.at("kafkabrokerhost"), admin::server_host_text(hostname, admin::resolve_addresses(hostname)));
  EXPECT_EQ(server.at("kafkabrokerport"), broker_port);
  EXPECT_EQ(server.at("hostname"), hostname);
  EXPECT_EQ(server.at("kafkaLogFolderSize(MB)"), 3);
  // One group, one active consumer out of two seeded, and two topics are expected in the counts.
  EXPECT_EQ(server.at("NumberofActiveGroups"), 1);
  EXPECT_EQ(server.at("NumberofActiveConsumers"), 1);
  EXPECT_EQ(server.at("TotalConsumerBytesRead(Kb)"), 0.0);
  EXPECT_EQ(server.at("NumberofActiveTopics"), 2);
  EXPECT_EQ(server.at("TotalProducerBytesWritten(Kb)"), 0.0);
  EXPECT_EQ(server.at("Alerts"), json::object());
  // Both consumers are listed, including the deactivated one.
  EXPECT_EQ(doc.at("ConsumerDetails").size(), 2u);
  EXPECT_EQ(doc.at("ProducerDetails").size(), 2u);
  ASSERT_EQ(doc.at("GroupDetails").size(), 1u);
  EXPECT_EQ(doc.at("GroupDetails")[0].at("Groupname"), "readers");
  // The exact head of the document, member order included.
  EXPECT_TRUE(reply.body.starts_with("{\"ServerDetails\":{\"kafkabrokerhost\":\"")) << reply.body;
  EXPECT_NE(reply.body.find(",\"Alerts\":{}},\"ConsumerDetails\":["), std::string::npos) << reply.body;

  // Query parameters override the broker host and port. A non-numeric port is refused with 400.
  const json given = json::parse(get("/nolvastats?brokerhost=kafkax&brokerport=7777").body, nullptr, false);
  ASSERT_TRUE(given.is_object());
  EXPECT_EQ(given.at("ServerDetails").at("kafkabrokerport"), 7777);
  const HttpReply bad = get("/nolvastats?brokerport=abc");
  EXPECT_EQ(bad.status, 400);
}

TEST_F(StatisticsAndAlertsHttp, AlertRulesAreWrittenToExactlyTheFilesTheirMembersName) {
  start();
  // This file is written before any post, so a document with only consumer rules can be shown to
  // leave it alone.
  testsupport::write_file(workfile("produceralerts.json"), "untouched");

  // Only consumer rules: the whole document, compact and sorted, into consumeralerts.json.
  const std::string consumer_only = R"({
    "Dashurl": "http://dash/x?a=1",
    "ConsumerAlerts": [ { "Email": "ops@acme.test", "Days": 30, "Action": "Send email" } ],
    "Token": "t"
  })";
  HttpReply reply = post_json("/nolvaalerts", consumer_only);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Alerts added");
  EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
  // The stored text is compact and has its keys sorted at every level: ConsumerAlerts before
  // Dashurl before Token, and inside a rule Action, Days, Email. Slashes in the URL are stored
  // unescaped.
  EXPECT_EQ(testsupport::read_file(workfile("consumeralerts.json")),
            R"({"ConsumerAlerts":[{"Action":"Send email","Days":30,"Email":"ops@acme.test"}],"Dashurl":"http://dash/x?a=1","Token":"t"})");
  EXPECT_EQ(testsupport::read_file(workfile("produceralerts.json")), "untouched");

  // Both members: the same whole document into both files.
  const std::string both =
      R"({"ProducerAlerts":{"b":{"Days":"5","Action":"Auto disable"}},"ConsumerAlerts":[{"Action":"Servicenow Post","Url":"http://sn"}]})";
  const std::string both_sorted =
      R"({"ConsumerAlerts":[{"Action":"Servicenow Post","Url":"http://sn"}],"ProducerAlerts":{"b":{"Action":"Auto disable","Days":"5"}}})";
  EXPECT_EQ(post_json("/nolvaalerts", both).body, "Alerts added");
  EXPECT_EQ(testsupport::read_file(workfile("consumeralerts.json")), both_sorted);
  EXPECT_EQ(testsupport::read_file(workfile("produceralerts.json")), both_sorted);

  // Nothing is written for null or empty members, nor for bodies that are not a JSON object.
  EXPECT_EQ(post_json("/nolvaalerts", R"({"ConsumerAlerts":null,"ProducerAlerts":""})").body, "Alerts added");
  // An array body, broken JSON and a missing content type all get the file-error text.
  EXPECT_EQ(post_json("/nolvaalerts", R"([{"ConsumerAlerts":[]}])").body, "Alerts not added file error");
  EXPECT_EQ(post_json("/nolvaalerts", "{broken").body, "Alerts not added file error");
  EXPECT_EQ(send("POST", "/nolvaalerts", R"({"ConsumerAlerts":[]})", "").body, "Alerts not added file error");
  // GET only answers with the success text, and PUT gets 200 with an empty body. Neither writes,
  // as the next two checks show.
  EXPECT_EQ(get("/nolvaalerts").body, "Alerts added");
  reply = send("PUT", "/nolvaalerts", R"({"ConsumerAlerts":[1]})", "application/json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(testsupport::read_file(workfile("consumeralerts.json")), both_sorted);
  EXPECT_EQ(testsupport::read_file(workfile("produceralerts.json")), both_sorted);

  // The statistics show each file's own rules.
  const json stats = json::parse(get("/nolvastats").body, nullptr, false);
  ASSERT_TRUE(stats.is_object());
  EXPECT_EQ(stats.at("ServerDetails").at("Alerts"),
            json::parse(R"({"Consumer":[{"Action":"Servicenow Post","Url":"http://sn"}],)"
                        R"("Producer":{"b":{"Action":"Auto disable","Days":"5"}}})"));

  // A rule file without its member still gives a document that parses.
  testsupport::write_file(workfile("produceralerts.json"), R"({"Dashurl":"x"})");
  testsupport::write_file(workfile("consumeralerts.json"), "not json");
  const HttpReply odd = get("/nolvastats");
  const json odd_stats = json::parse(odd.body, nullptr, false);
  ASSERT_TRUE(odd_stats.is_object()) << odd.body;
  EXPECT_EQ(odd_stats.at("ServerDetails").at("Alerts"), json::parse(R"({"Consumer":null,"Producer":null})"));
  EXPECT_TRUE(server_->process().wait_for_stdout("ERROR [nolvastats Cannot parse json]", std::chrono::seconds(5)));
}

TEST_F(StatisticsAndAlertsHttp, TriggersRunTheirCheckAndAnswerWithItsResult) {
  // The SMTP sink, built with default options, collects the mail. Its port is passed to start() as
  // MAILPORT.
  testsupport::SmtpSink sink({});
  testsupport::seed_topic(db(), "orders", kLongAgo);
  // Against the 30-day rules only idle qualifies, because reader was active today.
  const std::string idle = testsupport::seed_consumer(db(), "orders", "idle@beta.test", kLongAgo);
  const std::string reader = testsupport::seed_consumer(db(), "orders", "reader@beta.test", today());
  start(sink.port());
  // Two consumer rules are posted, auto disable and send email, both with a 30-day limit. No
  // producer rules exist because only consumeralerts.json is written.
  ASSERT_EQ(post_json("/nolvaalerts", R"({"Dashurl":"http://dash","ConsumerAlerts":[)"
                                      R"({"Action":"Auto disable","Days":30,"Email":"ops@acme.test"},)"
                                      R"({"Action":"Send email","Days":30,"Email":"ops@acme.test"}]})")
                .body,
            "Alerts added");

  HttpReply reply = get("/proservicenow");  // no producer rules
  EXPECT_EQ(reply.body, "Success: No alerts found.");
  EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
  EXPECT_EQ(get("/prosendemail").body, "Success: No alerts found.");

  // The answer comes once the check is done: the consumer is already deactivated.
  reply = get("/conautodisable");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Success: Check your email.");
  // The listing read back from the registry holds only reader.
  const json active = json::parse(nolvadb::Opendb(db(), "", 32, "").bytes);
  ASSERT_EQ(active.at("Consumers").size(), 1u);
  EXPECT_EQ(active.at("Consumers")[0].at("Consumerid"), reader);
  ASSERT_TRUE(sink.wait_for_messages(1, std::chrono::seconds(10)));
  // The subject's count of 1 matches the single idle consumer that was found.
  EXPECT_EQ(sink.messages()[0].header("Subject"), "Lumo ACTION PERFORMED: 1 CONSUMER ALERTS FOUND AND AUTO-DISABLED");
  EXPECT_NE(sink.messages()[0].parts.at(0).data.find(idle), std::string::npos);

  // The e-mail check has no result text; with nobody left to list it sends nothing.
  reply = get("/consendemail");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(testsupport::read_file(workfile("consumersendemail.txt")),
            "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
            "Description,Location,Producerid,MaxDays\n");
  EXPECT_EQ(sink.messages().size(), 1u);

  // A malformed query is refused before any check runs, with the CORS headers.
  reply = get("/conservicenow?a=%zz");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
  EXPECT_FALSE(fs::exists(workfile("consumerservicenow.txt")));
}

TEST_F(StatisticsAndAlertsHttp, AlgorithmListFromAnUnreachableServerIsTheErrorObject) {
  start();
  // A free loopback port has no listener, so the connection to the algorithm server fails.
  const int closed_port = testsupport::free_loopback_port();
  const HttpReply reply = get("/gettavroalgos?tavroalgoserver=http://127.0.0.1&tavroport=" +
                              std::to_string(closed_port) + "&tavromicroservice=list&tavrotoken=tok");
  // The failed connection still gives 200, with an error object as the body. A non-numeric port is
  // refused with 400 before any connection is tried.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ERROR":"Cannot connect to TAVRO server.  Check your URL."})");
  EXPECT_EQ(get("/gettavroalgos?tavroport=abc").status, 400);
}

}  // namespace
