// Dashboard streams end to end: the real server against the mock cluster tool,
// with pages played by a WebSocket client on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "streaming/replies.hpp"
#include "support/kafka_seed.hpp"
#include "support/mock_kafka.hpp"
#include "support/process.hpp"
#include "support/strandix_server.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WsClient;

// A stored reply reaches its page within one pass of the broadcast loop
// after the next pass ends (about 5 seconds each), plus the page's start.
constexpr auto kFrameWait = 16s;
// How long a page the server refuses or ends may take to be closed.
constexpr auto kCloseWait = 8s;
// One pass of the broadcast loop sends a page at most one frame.
constexpr auto kPass = 5s;

// Each frame is a JSON string literal wrapping the reply, so parsing it yields the reply text.
std::string decoded(const std::string& frame) { return nlohmann::json::parse(frame).get<std::string>(); }

// Every Generated value becomes "G", matching what n_rec writes, so whole replies compare exactly.
std::string without_times(const std::string& reply) {
  static const std::regex generated(R"("Generated":"[^"]*")");
  return std::regex_replace(reply, generated, "\"Generated\":\"G\"");
}

// Offset repeats n because each partition is seeded with values numbered from its first offset.
std::string n_rec(int n, int partition, const std::string& consumer) {
  return "{\"n\":" + std::to_string(n) + ",\"Offset\":" + std::to_string(n) + ",\"Consumerid\":\"" + consumer +
         "\",\"Generated\":\"G\",\"Partition\":" + std::to_string(partition) + "}";
}

class StreamingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "win:3" topic has three partitions, which the first test's TotalPartitions of 3 checks.
    mock_ = std::make_unique<testsupport::MockKafka>(testsupport::MockKafka::Options{.topics = {"win:3", "other:1"}});
    // Partition 0 of win holds offsets 0 to 9, so the expected LastOffset_partition_0 is 9.
    // Partition 1 holds 0 and 1, and partition 2 stays empty.
    testsupport::produce_records(mock_->bootstrap(), "win", 0, testsupport::numbered_records(10));
    testsupport::produce_records(mock_->bootstrap(), "win", 1, testsupport::numbered_records(2));
    testsupport::produce_records(mock_->bootstrap(), "other", 0, testsupport::numbered_records(3));
    workdir_ = testsupport::make_temp_dir("strandix-streaming");
    // The port also names the page's CSV file and comes back as Websocketport.
    port_ = testsupport::free_loopback_port();
  }

  // Starts the server; `extra_env` lines are added to nolva.env.
  void start_server(const std::string& extra_env = "") {
    testsupport::StrandixServer::Options options;
    // KAFKA_ROOT points at the temporary folder, so nolvalogs and strandix/views are read and
    // written there.
    options.env_file = "KAFKA_CONNECT_BOOTSTRAP_SERVERS=" + mock_->bootstrap() + "\nKAFKA_ROOT=" + workdir_ +
                       "\nONPREM=1\nNOLVADEBUG=0\n" + extra_env;
    options.workdir = workdir_;
    options.port = port_;
    server_ = std::make_unique<testsupport::StrandixServer>(options);
  }

  // Parent folders are created first, so deep paths such as strandix/views/data work on a fresh
  // folder.
  void put_file(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(workdir_) / relative;
    std::filesystem::create_directories(path.parent_path());
    testsupport::write_file(path.string(), content);
  }

  // The first text message plays the page's subscription request.
  std::unique_ptr<WsClient> page(const std::string& record) {
    auto client = std::make_unique<WsClient>(port_);
    client->send_text(record);
    return client;
  }

  // Callers pass 0ms where the line must already have been printed by the time of the check.
  bool server_printed(const std::string& text, std::chrono::milliseconds wait = 5s) {
    return server_->process().wait_for_stdout(text, wait);
  }

  std::unique_ptr<testsupport::MockKafka> mock_;
  std::unique_ptr<testsupport::StrandixServer> server_;
  std::string workdir_;
  int port_ = 0;
};

TEST_F(StreamingServer, PageGetsTheWindowThenAFrameEveryPassAndItsReadsAreRecorded) {
  // Lines "x" and "y" come back in the reply as Filecontent "x;y;".
  put_file("strandix/views/data/win_" + std::to_string(port_) + ".csv", "x\ny\n");
  start_server();
  auto client = page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"3"})");

  const auto first = client->read(kFrameWait);
  ASSERT_TRUE(first) << client->end_reason();
  // Kept whole to compare the size of later frames and the byte total in the read log.
  const std::string reply = decoded(*first);
  const std::string c = "StreamConsumer";
  EXPECT_EQ(without_times(reply),
            "{\"LastOffset_partition_0\":9,\"LastOffset_partition_1\":1,\"Webkafkacluster\":\"" + mock_->bootstrap() +
                "\",\"Webtopic\":\"win\",\"TopicReads\":[" + n_rec(5, 0, c) + "," + n_rec(6, 0, c) + "," +
                n_rec(7, 0, c) + "," + n_rec(8, 0, c) + "," + n_rec(9, 0, c) + "," + n_rec(0, 1, c) + "," +
                n_rec(1, 1, c) + "],\"TotalPartitions\":3,\"Websocketport\":" + std::to_string(port_) +
                ",\"Filecontent\":\"x;y;\"}");

  // Further frames come one per broadcast pass.
  auto last = std::chrono::steady_clock::now();
  // Two frames, each 4.5 to 12 seconds after the one before.
  for (int i = 0; i < 2; ++i) {
    const auto next = client->read(kFrameWait);
    ASSERT_TRUE(next) << "frame " << i + 2;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GE(now - last, kPass - 500ms) << "frame " << i + 2;
    EXPECT_LE(now - last, 2 * kPass + 2s) << "frame " << i + 2;
    // Later frames must match in size, since only the Generated time text changes.
    EXPECT_EQ(decoded(*next).size(), reply.size());
    last = now;
  }

  // The last-read file adds up the reply lengths of the day's polls; the
  // active days stay 1 for the whole day.
  const std::string file = workdir_ + "/nolvalogs/win-127.0.0.1-read.txt";
  const std::string today = streaming::date_text(std::chrono::system_clock::now());
  // One line: consumer, 0, topic, byte total, today's date, active flag 1 and the client's address
  // and port.
  const std::regex line("StreamConsumer,0,win,(\\d+)," + today + ",1,127\\.0\\.0\\.1:\\d+\n");
  std::smatch m;
  std::string content;
  // The log is written apart from the frames, so it is polled for up to 3 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    content = testsupport::read_file(file);
    if (std::regex_match(content, m, line)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::regex_match(content, m, line)) << content;
  const long bytes = std::stol(m[1]);
  // The total must be a whole number of replies, e.g. three 600-byte polls give 1800, and at least
  // two of them.
  EXPECT_EQ(bytes % static_cast<long>(reply.size()), 0) << bytes;
  EXPECT_GE(bytes / static_cast<long>(reply.size()), 2) << bytes;
  EXPECT_EQ(testsupport::read_file(workdir_ + "/nolvalogs/win-127.0.0.1-" + today + "-actread.txt"), "1");
}

TEST_F(StreamingServer, GenericTopicTypeGetsTheMultiTopicArray) {
  start_server();
  // Two comma-separated topics of type generic. The expected records carry StreamConsumerViz, not
  // the Consumerid sent.
  auto client = page(
      R"({"Topic":"win,other","Topictype":"generic","Consumerid":"mine","Offset":"-1","RollbackOffset":"1"})");
  const auto frame = client->read(kFrameWait);
  ASSERT_TRUE(frame) << client->end_reason();
  const std::string v = "StreamConsumerViz";
  // Only the first topic's details carry Kafkacluster.
  EXPECT_EQ(without_times(decoded(*frame)),
            "[{\"StreamTopicDetails\":{\"Kafkacluster\":\"" + mock_->bootstrap() +
                "\",\"StreamTopic\":\"win\",\"LastOffset\":0,\"TopicReads\":[" + n_rec(7, 0, v) + "," +
                n_rec(8, 0, v) + "," + n_rec(9, 0, v) + "," + n_rec(0, 1, v) + "," + n_rec(1, 1, v) +
                "]}},{\"StreamTopicDetails\":{\"StreamTopic\":\"other\",\"LastOffset\":0,\"TopicReads\":[" +
                n_rec(0, 0, v) + "," + n_rec(1, 0, v) + "," + n_rec(2, 0, v) + "]}}]");
}

TEST_F(StreamingServer, PageBeyondTheConnectionLimitIsRefusedAndClosed) {
  // One connection allowed, so any second page must be refused.
  start_server("MAXSTRANDIXCONNECTIONS=1\n");
  auto holder = page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"1"})");
  // The first frame shows the holder owns the single slot before others arrive.
  ASSERT_TRUE(holder->read(kFrameWait)) << "the first page holds the one connection";

  // A refused page gets the refusal only when a broadcast pass reaches it
  // within its 2.5-second grace, so a few pages are refused side by side.
  const std::string refusal =
      "{\"STRANDIXERROR\":\"Looks there are too many people connected to Strandix.  Maximum connection is set to 1.  "
      "Your Admin or DevOps can increase this limit or setup another instance of Strandix to balance the load or you "
      "can wait few minutes to see if someone disconnects.  Please contact your administator.\"}";
  int refusals_seen = 0;
  // Up to four rounds of four pages, stopping after the first round that sees a refusal.
  for (int round = 0; round < 4 && refusals_seen == 0; ++round) {
    std::vector<std::unique_ptr<WsClient>> refused;
    for (int i = 0; i < 4; ++i) refused.push_back(page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"1"})"));
    for (auto& r : refused) {
      // Every frame a refused page receives before kCloseWait passes must be the refusal text.
      while (const auto frame = r->read(kCloseWait)) {
        EXPECT_EQ(decoded(*frame), refusal);
        ++refusals_seen;
      }
      EXPECT_TRUE(r->wait_closed(kCloseWait)) << "a refused page is closed";
    }
  }
  EXPECT_GT(refusals_seen, 0);
  // A warning about too many connections must already be on stdout.
  EXPECT_TRUE(server_printed(
      "WARN [handleConnections TOO many connections.  MAX conenctions=1, there are more than 1]", 0ms));
  // The page that holds the connection keeps streaming.
  EXPECT_TRUE(holder->read(kFrameWait));
}

TEST_F(StreamingServer, DashboardPasswordsAreCheckedInsideTheirFolder) {
  // The password is the part after "board_" in "board_s3cret", checked against this file's
  // content.
  put_file("strandix/views/externaldashboardpasswords_for_nginx/board.txt", "s3cret");
  // A password file outside the folder that a path-like name would reach.
  put_file("strandix/views/outside.txt", "pw");
  start_server();

  auto accepted = page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"1","Dashboardpassword":"board_s3cret"})");
  const struct {
    const char* password;
    const char* line;
  } refused_cases[] = {{"board_wrong", "ERROR [Checkdashboardpassword Invalid Dashboard password]"},
                       {"../outside_pw", "ERROR [Checkdashboardpassword Invalid dashboard name]"}};
  for (const auto& c : refused_cases) {
    auto refused = page(std::string(R"({"Topic":"win","Offset":"-1","RollbackOffset":"1","Dashboardpassword":")") +
                        c.password + "\"}");
    // A refused password closes the page without any frame and logs its own error line.
    EXPECT_TRUE(refused->wait_closed(kCloseWait)) << c.password;
    EXPECT_FALSE(refused->read(0ms)) << c.password;
    EXPECT_TRUE(server_printed(c.line, 0ms)) << c.password;
  }
  EXPECT_TRUE(accepted->read(kFrameWait));
}

TEST_F(StreamingServer, SecureAsAStringEndsTheSession) {
  start_server();
  // Secure sent as the string "1" makes the server remove the connection before registering it.
  auto client = page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"1","Secure":"1"})");
  EXPECT_TRUE(client->wait_closed(kCloseWait));
  EXPECT_FALSE(client->read(0ms));
  EXPECT_TRUE(server_printed("INFO [handleConnections Removing connection."));
  EXPECT_FALSE(server_printed("handleConnections Registering new web client", 0ms));
}

TEST_F(StreamingServer, UnregisteredGroupGetsNoFrame) {
  start_server();
  auto client = page(R"({"Topic":"win","Offset":"-1","RollbackOffset":"3","Groupid":"nobody"})");
  // An unknown Groupid is reported as an invalid consumer group.
  ASSERT_TRUE(server_printed("WARN [consumergroupconsumefromtopic- Invalid Consumer Group]", kFrameWait));
  // A whole broadcast pass goes by without a frame.
  EXPECT_FALSE(client->read(kPass + 1s));
}

}  // namespace
