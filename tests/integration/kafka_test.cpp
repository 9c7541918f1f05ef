// Kafka connectivity against the mock cluster tool on loopback: the shared
// clients, bounded opens, the synchronous producer and log-topic records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "algoutils/settings.hpp"
#include "kafka/shared.hpp"
#include "kafkaproducer/producer.hpp"
#include "logging/cloud_logs.hpp"
#include "logging/log.hpp"
#include "support/console_lines.hpp"
#include "support/mock_kafka.hpp"

namespace {

using Lines = std::vector<std::string>;
using testsupport::console_lines_without_time;
using namespace std::chrono_literals;

// Bound for each read_topic call that waits for records to arrive.
constexpr auto kReadTimeout = 15s;

// Runs fn with standard output captured and returns its console lines without their time prefix.
template <class Fn>
Lines lines_of(Fn&& fn) {
  testing::internal::CaptureStdout();
  fn();
  return console_lines_without_time(testing::internal::GetCapturedStdout());
}

// A plain configuration as start-up builds it for an on-premise cluster.
std::shared_ptr<kafka::Config> plain_config() {
  // Only onprem is set; the planned properties become the configuration, a fresh shared object on
  // each call.
  kafka::ClientSettings s;
  s.onprem = "1";
  return std::make_shared<kafka::Config>(kafka::plan_kafka_config(s, 0, {}).properties);
}

// "127.0.0.1:PORT" where nothing listens.
std::string refused_address() { return "127.0.0.1:" + std::to_string(testsupport::free_loopback_port()); }

// One mock cluster with two brokers serves the whole suite, so a topic may already hold records
// from earlier tests. Each test restores the two settings it may change and clears the shared
// Kafka clients, configurations and TLS flag, so no client opened by one test is seen by the next.
class KafkaCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mock_ = new testsupport::MockKafka({.brokers = 2, .topics = {"events:3", "logs:2", "big:1"}});
  }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }

  void SetUp() override {
    saved_servers_ = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
    saved_onprem_ = settings::ONPREM;
  }
  void TearDown() override {
    settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = saved_servers_;
    settings::ONPREM = saved_onprem_;
    reset_shared_state();
    // The open bound is restored since SilentClusterFailsTheOpenAfterTheBound shortens it.
    kafka::set_open_timeout(kafka::kOpenTimeout);
  }

  static void reset_shared_state() {
    kafka::Mainclient0.reset();
    kafka::Mainclient1.reset();
    kafka::Mainconsumer0.reset();
    kafka::Mainconsumer1.reset();
    kafka::Mainproducerconfig.reset();
    kafka::kafkaconfig0.reset();
    kafka::kafkaconfig1.reset();
    kafka::MAINENABLETLS = 0;
  }

  // Splits the mock's comma-separated bootstrap text into one entry per broker, the form
  // Startproducer takes.
  static std::vector<std::string> hosts() { return kafka::split_servers(mock_->bootstrap()); }

  static testsupport::MockKafka* mock_;
  std::string saved_servers_;
  std::string saved_onprem_;
};

testsupport::MockKafka* KafkaCluster::mock_ = nullptr;

TEST_F(KafkaCluster, SharedClientsOpenWithTheirLinesAndChooseTheProducerConfiguration) {
  struct Case {
    const char* onprem;
    bool secured;
  };
  // An empty or "0" ONPREM opens the secured client and consumer as well as the plain pair, sets
  // MAINENABLETLS to 1 and picks kafkaconfig1 for producing; "1" opens only the plain pair and
  // picks kafkaconfig0.
  for (const Case c : {Case{"", true}, Case{"0", true}, Case{"1", false}}) {
    SCOPED_TRACE(std::string("ONPREM=") + c.onprem);
    settings::ONPREM = c.onprem;
    settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = mock_->bootstrap();
    // Each case starts from no clients and fresh configurations, so nothing opened by the previous
    // case is counted.
    reset_shared_state();
    kafka::kafkaconfig0 = plain_config();
    kafka::kafkaconfig1 = plain_config();

    kafka::SharedOpenResult result;
    const Lines lines = lines_of([&] { result = kafka::open_shared_clients(); });

    const std::string servers = mock_->bootstrap();
    const std::string client_lines[] = {"INFO [Openconnectionclient Connecting to:  " + servers,
                                        "INFO [Openconnectionclient Success connecting to new client on Cluster]"};
    const std::string consumer_lines[] = {"INFO [Openconnectionconsumer Connecting to:  " + servers,
                                          "INFO [Openconnectionconsumer Success connecting to consumer group on Cluster]"};
    // Each open logs a Connecting line and a Success line: two opens give four lines when
    // unsecured, four opens give eight when secured, with both client pairs ahead of both consumer
    // pairs.
    Lines expected(std::begin(client_lines), std::end(client_lines));
    if (c.secured) {
      expected.insert(expected.end(), std::begin(client_lines), std::end(client_lines));
      expected.insert(expected.end(), std::begin(consumer_lines), std::end(consumer_lines));
    }
    expected.insert(expected.end(), std::begin(consumer_lines), std::end(consumer_lines));
    EXPECT_EQ(lines, expected);

    EXPECT_FALSE(result.all_failed);
    EXPECT_EQ(result.secured_client_error, "");
    EXPECT_TRUE(kafka::Mainclient0);
    EXPECT_TRUE(kafka::Mainconsumer0);
    EXPECT_EQ(kafka::Mainclient1 != nullptr, c.secured);
    EXPECT_EQ(kafka::Mainconsumer1 != nullptr, c.secured);
    EXPECT_EQ(kafka::MAINENABLETLS, c.secured ? 1 : 0);
    // The pointers are compared, so the producer configuration must be the chosen shared object
    // itself, not a copy of it.
    EXPECT_EQ(kafka::Mainproducerconfig, c.secured ? kafka::kafkaconfig1 : kafka::kafkaconfig0);
    // The consumer settings were added to the shared configurations in place.
    EXPECT_EQ(kafka::kafkaconfig0->get("enable.auto.commit"), "false");
    EXPECT_EQ(kafka::kafkaconfig0->get("auto.offset.reset"), "earliest");
    // kafkaconfig1 is only changed when its consumer was opened.
    EXPECT_EQ(kafka::kafkaconfig1->get("enable.auto.commit"),
              c.secured ? std::optional<std::string>("false") : std::nullopt);

    // The shared client answers metadata requests after the open.
    const rd_kafka_metadata_t* metadata = nullptr;
    // Asks for all topics with a 5000 ms wait; the two brokers match the mock's set-up.
    ASSERT_EQ(rd_kafka_metadata(kafka::Mainclient0->handle(), 1, nullptr, &metadata, 5000), RD_KAFKA_RESP_ERR_NO_ERROR);
    EXPECT_EQ(metadata->broker_cnt, 2);
    rd_kafka_metadata_destroy(metadata);
  }
}

// With ONPREM empty all four opens are tried against a port where nothing listens; each yields a
// Connecting line and an ERROR line carrying the refusal, in the order client, client, consumer,
// consumer, and all_failed is set.
TEST_F(KafkaCluster, UnreachableClusterFailsEveryOpenWithItsErrorLine) {
  settings::ONPREM = "";
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = refused_address();
  kafka::kafkaconfig0 = plain_config();
  kafka::kafkaconfig1 = plain_config();

  kafka::SharedOpenResult result;
  const Lines lines = lines_of([&] { result = kafka::open_shared_clients(); });

  EXPECT_TRUE(result.all_failed);
  EXPECT_NE(result.secured_client_error.find("Connection refused"), std::string::npos) << result.secured_client_error;
  const std::string servers = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  const std::string order[] = {"Openconnectionclient", "Openconnectionclient", "Openconnectionconsumer",
                               "Openconnectionconsumer"};
  ASSERT_EQ(lines.size(), 8u) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[2 * i], "INFO [" + order[i] + " Connecting to:  " + servers);
    EXPECT_TRUE(lines[2 * i + 1].starts_with("ERROR [" + order[i] + " Cannot open connection to new client - "))
        << lines[2 * i + 1];
    EXPECT_NE(lines[2 * i + 1].find("Connection refused"), std::string::npos) << lines[2 * i + 1];
  }
  EXPECT_FALSE(kafka::Mainclient0 || kafka::Mainclient1 || kafka::Mainconsumer0 || kafka::Mainconsumer1);
  EXPECT_EQ(kafka::MAINENABLETLS, 1);  // the secured consumer was attempted
}

// The same refused address with ONPREM set to 1 opens no plain client or consumer, yet all_failed
// stays false and no secured error is reported.
TEST_F(KafkaCluster, OnPremiseWithUnreachableClusterIsNotCountedAsAllFailed) {
  settings::ONPREM = "1";
  settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = refused_address();
  kafka::kafkaconfig0 = plain_config();
  kafka::kafkaconfig1 = plain_config();
  kafka::SharedOpenResult result;
  lines_of([&] { result = kafka::open_shared_clients(); });
  EXPECT_FALSE(result.all_failed);
  EXPECT_EQ(result.secured_client_error, "");
  EXPECT_FALSE(kafka::Mainclient0 || kafka::Mainconsumer0);
}

// A listener that accepts connections and never answers: the open must give up
// after its bound instead of waiting for librdkafka's own, longer time-outs.
TEST_F(KafkaCluster, SilentClusterFailsTheOpenAfterTheBound) {
  // Binding to port 0 lets the system pick a free port, read back with getsockname. The socket
  // listens but nothing calls accept, so a client's connection is taken by the system and never
  // answered.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string servers = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // With a 1500 ms bound the wait must be at least 1400 ms, a margin for timer slack, and well
  // below 8 s.
  kafka::set_open_timeout(1500ms);
  kafka::OpenResult result;
  const auto started = std::chrono::steady_clock::now();
  const Lines lines = lines_of([&] { result = kafka::Openconnectionclient(servers, plain_config()); });
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(silent);

  EXPECT_FALSE(result.connection);
  EXPECT_NE(result.error.find("Timed out"), std::string::npos) << result.error;
  ASSERT_EQ(lines.size(), 2u);
  // The second line embeds the returned error text unchanged.
  EXPECT_EQ(lines[1], "ERROR [Openconnectionclient Cannot open connection to new client - " + result.error + "]");
  EXPECT_GE(waited, 1400ms);
  EXPECT_LT(waited, 8s);  // far below librdkafka's own 10 s request and 30 s set-up time-outs
}

TEST_F(KafkaCluster, StartproducerReturnsWhereTheAcknowledgedRecordIsStored) {
  const auto config = plain_config();
  // A topic the cluster does not know yet is created on first use, like "events".
  for (const std::string topic : {"events", "created-on-first-use"}) {
    SCOPED_TRACE(topic);
    const std::string key = "KXQ-startproducer-" + topic;
    const std::string value = R"({"reading":42,"topic":")" + topic + R"("})";
    kafkaproducer::ProduceResult result;
    const Lines lines = lines_of([&] { result = kafkaproducer::Startproducer(hosts(), config, topic, value, key); });

    ASSERT_TRUE(result.ok()) << result.error;
    // The hosts are logged on a line of their own, bracketed and joined by spaces.
    EXPECT_EQ(lines, (Lines{"INFO [Startproducer Kafka host/port=]", "[" + kafka::join(hosts(), " ") + "]"}));
    const auto records = testsupport::read_topic(mock_->bootstrap(), topic, 1, kReadTimeout);
    const auto stored = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.key == key; });
    ASSERT_NE(stored, records.end());
    EXPECT_EQ(stored->value, value);
    EXPECT_EQ(result.partition, std::to_string(stored->partition));
    EXPECT_EQ(result.offset, std::to_string(stored->offset));
  }
  EXPECT_EQ(config->get("message.max.bytes"), "2000000");
}

TEST_F(KafkaCluster, RecordsOverTheLimitAreRefusedAndLargeOnesBelowItPass) {
  const auto config = plain_config();
  kafkaproducer::ProduceResult refused;
  const Lines lines = lines_of([&] {
    // One byte above the 2,000,000-byte message.max.bytes the previous test saw on the
    // configuration.
    refused = kafkaproducer::Startproducer(hosts(), config, "big", std::string(2'000'001, 'x'), "KXQ-too-big");
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.partition, "-1");
  EXPECT_EQ(refused.offset, "-1");
  // The two host lines come first; the third carries the refusal, whose text says the record is
  // too large.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "ERROR [Startproducer Sending message - big:" + refused.error + "]");
  EXPECT_NE(refused.error.find("too large"), std::string::npos) << refused.error;

  // Well above librdkafka's own 1,000,000-byte default, below the limit.
  const std::string large(1'500'000, 'y');
  kafkaproducer::ProduceResult accepted;
  lines_of([&] { accepted = kafkaproducer::Startproducer(hosts(), config, "big", large, "KXQ-large"); });
  ASSERT_TRUE(accepted.ok()) << accepted.error;
  const auto records = testsupport::read_topic(mock_->bootstrap(), "big", 1, kReadTimeout);
  // Exactly one record relies on no other test in the suite writing to big.
  ASSERT_EQ(records.size(), 1u);  // the refused record never reached the topic
  EXPECT_EQ(records[0].key, "KXQ-large");
  EXPECT_EQ(records[0].value.size(), large.size());
  EXPECT_EQ(std::to_string(records[0].offset), accepted.offset);
}

// The producer's client fails first with an ERROR line, then the send is warned about with the
// same error text; partition and offset come back as "-1".
TEST_F(KafkaCluster, StartproducerAgainstUnreachableClusterWarnsAndReturnsMinusOne) {
  const std::string servers = refused_address();
  kafkaproducer::ProduceResult result;
  const Lines lines = lines_of([&] {
    result = kafkaproducer::Startproducer({servers}, plain_config(), "events", "{}", "KXQ-nowhere");
  });
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.partition, "-1");
  EXPECT_EQ(result.offset, "-1");
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "[" + servers + "]");
  EXPECT_EQ(lines[2], "ERROR [InitKafkaEventClient " + result.error + "]");
  EXPECT_EQ(lines[3], "WARN [Startproducer Writing message - events:" + result.error + "]");
  EXPECT_NE(result.error.find("Connection refused"), std::string::npos) << result.error;
}

TEST_F(KafkaCluster, LogAndDataRecordsArriveAsSentWithAFreshKey) {
  struct Case {
    void (*write)(std::string_view, std::string_view, std::string_view);
    const char* success;
  };
  const Case cases[] = {{logging::Writenolvacloudlogs, "Writenolvacloudlogs Success writing log to Topic=logs"},
                        {logging::Writedatatokafka, "Writedatatokafka Success writing log to Topic=logs"}};
  // Set for the two writers and cleared again by TearDown.
  kafka::Mainproducerconfig = plain_config();
  std::size_t written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.success);
    // The message holds a quote, a tab and a backslash, so the stored record must carry them
    // escaped for MESSAGE to parse back equal.
    const std::string message = logging::console_line(logging::Level::Info, "main Strandix \"Started\"\t\\ now");
    const std::string record = logging::log_record(message, "STRANDIX", "127.0.0.1", 8001, mock_->bootstrap());
    const Lines lines = lines_of([&] { c.write(mock_->bootstrap(), "logs", record); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("INFO [") + c.success + "]");
    // written counts the records this test has put on logs, which read_topic then waits for; the
    // counts assume no other test in the suite writes there.
    ++written;

    const auto records = testsupport::read_topic(mock_->bootstrap(), "logs", written, kReadTimeout);
    ASSERT_EQ(records.size(), written);
    const auto stored = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.value == record; });
    ASSERT_NE(stored, records.end());
    const auto parsed = nlohmann::json::parse(stored->value);
    EXPECT_EQ(parsed["MESSAGE"], message);
    EXPECT_EQ(parsed["PORT"], 8001);
    // Each key is KXQ- followed by 30 letters, digits or hyphens, and the two records' keys must
    // differ.
    EXPECT_TRUE(std::regex_match(stored->key, std::regex("KXQ-[0-9A-Za-z-]{30}"))) << stored->key;
  }
  const auto records = testsupport::read_topic(mock_->bootstrap(), "logs", 2, kReadTimeout);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].key, records[1].key);
}

// A mock of its own with three brokers and sample data: the bootstrap text lists three loopback
// addresses, each topic holds at least two readings with a sensor name, a temperature and a UTC
// timestamp, the metadata shows the asked-for partition counts, and SIGTERM ends the tool with
// exit code 0.
TEST(MockKafkaTool, CreatesTopicsFeedsSampleReadingsAndStopsOnSigterm) {
  testsupport::MockKafka mock({.brokers = 3, .topics = {"sensors:2", "plant:1"}, .sample_data = true});
  EXPECT_TRUE(std::regex_match(mock.bootstrap(), std::regex(R"(127\.0\.0\.1:\d+(,127\.0\.0\.1:\d+){2})")))
      << mock.bootstrap();

  for (const std::string topic : {"sensors", "plant"}) {
    const auto records = testsupport::read_topic(mock.bootstrap(), topic, 2, kReadTimeout);
    ASSERT_GE(records.size(), 2u) << topic;
    for (const auto& r : records) {
      const auto reading = nlohmann::json::parse(r.value);
      EXPECT_TRUE(reading["sensor"].is_string());
      EXPECT_TRUE(reading["temperature"].is_number());
      EXPECT_TRUE(std::regex_match(reading["ts"].get<std::string>(),
                                   std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
    }
  }
  kafka::OpenResult client;
  lines_of([&] { client = kafka::Openconnectionclient(mock.bootstrap(), plain_config()); });
  ASSERT_TRUE(client.connection) << client.error;
  const rd_kafka_metadata_t* metadata = nullptr;
  ASSERT_EQ(rd_kafka_metadata(client.connection->handle(), 1, nullptr, &metadata, 5000), RD_KAFKA_RESP_ERR_NO_ERROR);
  std::map<std::string, int> partitions;
  for (int i = 0; i < metadata->topic_cnt; ++i) partitions[metadata->topics[i].topic] = metadata->topics[i].partition_cnt;
  rd_kafka_metadata_destroy(metadata);
  EXPECT_EQ(partitions["sensors"], 2);
  EXPECT_EQ(partitions["plant"], 1);
  // The client is closed before the tool is stopped.
  client.connection.reset();

  mock.process().send_signal(SIGTERM);
  EXPECT_EQ(mock.process().wait_exit(10s), 0);
}

TEST(MockKafkaTool, RefusesUnknownArguments) {
  const std::string dir = testsupport::make_temp_dir("strandix-mock-args");
  // A partition count that is not a number, zero brokers and an unknown flag must each end the
  // tool with exit code 2 and nothing on standard output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--topic", "t:zero"},
                                                std::vector<std::string>{"--brokers", "0"},
                                                std::vector<std::string>{"--bogus"}}) {
    // The tool is started directly from the executable named by STRANDIX_MOCK_KAFKA_BINARY, with
    // each bad argument list after it.
    std::vector<std::string> argv{STRANDIX_MOCK_KAFKA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess tool(argv, dir);
    EXPECT_EQ(tool.wait_exit(10s), 2) << args[0];
    EXPECT_EQ(tool.stdout_text(), "");
  }
}

}  // namespace
