// The streaming engines and the partition reader run in this process against
// the mock cluster tool, on a page registered in the hub by hand: the engine
// stores its reply and the test reads it from the hub.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "algoutils/settings.hpp"
#include "hub/hub.hpp"
#include "kafka/security.hpp"
#include "kafka/shared.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "streaming/engines.hpp"
#include "streaming/group_stream.hpp"
#include "streaming/partitions.hpp"
#include "streaming/single_topic.hpp"
#include "streaming/topic_stream.hpp"
#include "support/console_lines.hpp"
#include "support/kafka_seed.hpp"
#include "support/mock_kafka.hpp"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Published as the server address in SetUp and echoed in single-topic replies as Websocketport.
constexpr int kPort = 8123;
// The mock cluster answers a join only when the members of the group's last
// generation have rejoined or their session has timed out; a short session
// keeps one poll of a group short.
constexpr auto kGroupSession = 5s;
// Applied to the shared config in GroupStreaming so the mock cluster drops departed members in
// about 3 seconds.
const kafka::Properties kShortGroupMembership = {{"session.timeout.ms", "3000"}, {"heartbeat.interval.ms", "1000"}};

// A page connection that sends nothing and closes nothing; only its client address is used.
// Engines leave their replies in the hub, where the tests read them.
class FakePage : public hub::Connection {
 public:
  std::string send_text(const std::string&) override { return {}; }
  void close() override {}
  const std::string& client_address() const override { return address_; }

 private:
  std::string address_ = "127.0.0.1:5555";
};

// The 11 texts of a request list.
hub::TextList request(const std::string& topics, const std::string& offset, const std::string& counts,
                      const std::string& rollback, const std::string& consumerid = "",
                      const std::string& groupid = "") {
  // The fixed fields include a client address equal to FakePage's, and the offset, counts and
  // roll-back texts go in the slots the engines read them from.
  return {topics, "", "na", consumerid, "notsecure", "127.0.0.1:5555", offset, counts, rollback, groupid, ""};
}

// One enveloped record as the reader writes it, with the time as "G".
std::string rec(const std::string& value, std::int64_t offset, int partition, const std::string& consumer) {
  // The last character of the value is dropped and the envelope fields are appended with a closing
  // brace, e.g. {"n":5} at offset 5 becomes {"n":5,"Offset":5,...}. Whatever that last character
  // is, it goes, so plain--- is expected as plain-- followed by the fields.
  return value.substr(0, value.size() - 1) + ",\"Offset\":" + std::to_string(offset) + ",\"Consumerid\":\"" +
         consumer + "\",\"Generated\":\"G\",\"Partition\":" + std::to_string(partition) + "}";
}
std::string n_rec(int n, int partition, const std::string& consumer = "StreamConsumer") {
  // Numbered records hold n equal to their offset, so n also serves as the offset here.
  return rec("{\"n\":" + std::to_string(n) + "}", n, partition, consumer);
}

std::string without_times(const std::string& reply) {
  // Generated timestamps are rewritten to "G" so replies can be compared as exact text.
  static const std::regex generated(R"("Generated":"[^"]*")");
  return std::regex_replace(reply, generated, "\"Generated\":\"G\"");
}

template <class Fn>
Lines lines_of(Fn&& fn) {
  // Captures stdout while fn runs and returns the printed lines with their timestamps stripped,
  // using gtest's internal capture API.
  testing::internal::CaptureStdout();
  fn();
  return testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
}

bool has_line(const Lines& lines, const std::string& needle) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; });
}

class StreamingEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The number after each topic name is its partition count. Void has two partitions and no
    // records, and partition 2 of win is never written to.
    mock_ = new testsupport::MockKafka({.topics = {"win:3", "other:1", "odd:1", "grp:2", "big:1", "void:2"}});
    const std::string& b = mock_->bootstrap();
    testsupport::produce_records(b, "win", 0, testsupport::numbered_records(10));
    testsupport::produce_records(b, "win", 1, testsupport::numbered_records(2));
    testsupport::produce_records(b, "other", 0, testsupport::numbered_records(3));
    // These values include a newline inside JSON and the endings --- and >>>, to show that such
    // values reach the reply whole.
    testsupport::produce_records(b, "odd", 0, {"{\"a\":1,\n\"b\":2}", "plain---", "{\"c\":3}>>>", "{\"d\":4}"});
    testsupport::produce_records(b, "grp", 0, testsupport::numbered_records(10));
    testsupport::produce_records(b, "grp", 1, testsupport::numbered_records(4));
    // 1005 records, so the reader's cap of 1000 can be seen.
    testsupport::produce_records(b, "big", 0, testsupport::numbered_records(1005));
  }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }

  void SetUp() override {
    // The engines use these globals, so each test resets them: the mock bootstrap, no registry
    // writes, no log topic and the published address. kafkaconfig0 is built from the on-premise
    // plan.
    settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS = mock_->bootstrap();
    settings::WRITETONOLVADB = "0";
    settings::LOGSTREAMTOPIC.clear();
    settings::publish_strandix_address("127.0.0.1", kPort);
    kafka::ClientSettings s;
    s.onprem = "1";
    kafka::kafkaconfig0 = std::make_shared<kafka::Config>(kafka::plan_kafka_config(s, 0, {}).properties);
    register_page(true);
  }

  void TearDown() override {
    // The page is removed from every hub map, and the shared client, config, group registry and
    // group session time are reset, so the next test starts clean.
    hub::Hub& h = hub::hub();
    {
      std::unique_lock lock(h.mutex);
      h.mainclientmastermap.erase(page_);
    }
    h.clients.RemoveSock(page_);
    h.processing.RemoveSock(page_);
    h.broadcastjson.RemoveSock(page_);
    kafka::Mainclient0.reset();
    kafka::kafkaconfig0.reset();
    streaming::set_group_registry({});
    streaming::set_group_session_time(streaming::kGroupSessionTime);
  }

  void register_page(bool with_kafka) {
    hub::Hub& h = hub::hub();
    // The page starts marked running with an empty stored reply. An engine stores its reply by
    // setting kReplyReady, which stored_reply checks.
    h.clients.SetSock(page_, true);
    h.processing.SetSock(page_, hub::kEngineRunning);
    h.broadcastjson.SetSock(page_, "");
    if (!with_kafka) return;
    // Opened as a page's session opens them.
    const hub::ClientMaster master = streaming::session_services().open_client_master(false);
    ASSERT_TRUE(master.Client && master.Master);
    std::unique_lock lock(h.mutex);
    h.mainclientmastermap[page_] = master;
  }

  // The stored reply, or nothing when the engine stored none.
  std::optional<std::string> stored_reply() {
    hub::Hub& h = hub::hub();
    // Returns nullopt unless the state is kReplyReady, so a test can tell an empty stored reply
    // from no reply at all.
    if (h.processing.GetSock(page_) != hub::kReplyReady) return std::nullopt;
    return h.broadcastjson.GetSock(page_);
  }

  void poll_single(const hub::TextList& clientinfo) { streaming::consumefromtopic(clientinfo, page_, ""); }

  static testsupport::MockKafka* mock_;
  hub::ConnPtr page_ = std::make_shared<FakePage>();
};
testsupport::MockKafka* StreamingEngines::mock_ = nullptr;

TEST_F(StreamingEngines, SingleTopicReplyHoldsTheWindowOfEveryPartition) {
  const std::string cluster = mock_->bootstrap();
  // Builds the expected single-topic reply: the per-partition last offsets, then cluster, topic,
  // records, a partition total of 3, the port and an empty Filecontent.
  const auto reply_of = [&](const std::string& offsets, const std::vector<std::string>& records) {
    std::string joined;
    for (const auto& r : records) joined += (joined.empty() ? "" : ",") + r;
    return "{" + offsets + "\"Webkafkacluster\":\"" + cluster + "\",\"Webtopic\":\"win\",\"TopicReads\":[" + joined +
           "],\"TotalPartitions\":3,\"Websocketport\":" + std::to_string(kPort) + ",\"Filecontent\":\"\"}";
  };
  struct Case {
    const char* name;
    const char* offset;
    const char* rollback;
    std::string expected;
  };
  // With roll-back 50 and only 10 records, the start is clamped to offset 0, so all 10 records of
  // partition 0 are returned. A partition that yields nothing has no LastOffset entry.
  const Case cases[] = {
      // R + 2 records of partition 0, the 2 of partition 1, nothing of the empty partition 2.
      {"newest with roll-back 3", "-1", "3",
       reply_of("\"LastOffset_partition_0\":9,\"LastOffset_partition_1\":1,",
                {n_rec(5, 0), n_rec(6, 0), n_rec(7, 0), n_rec(8, 0), n_rec(9, 0), n_rec(0, 1), n_rec(1, 1)})},
      {"roll-back past the start", "-1", "50",
       reply_of("\"LastOffset_partition_0\":9,\"LastOffset_partition_1\":1,",
                {n_rec(0, 0), n_rec(1, 0), n_rec(2, 0), n_rec(3, 0), n_rec(4, 0), n_rec(5, 0), n_rec(6, 0),
                 n_rec(7, 0), n_rec(8, 0), n_rec(9, 0), n_rec(0, 1), n_rec(1, 1)})},
      // An explicit start 7 reads from 6; partition 1 holds nothing that far.
      {"explicit start offset", "7", "3",
       reply_of("\"LastOffset_partition_0\":9,", {n_rec(6, 0), n_rec(7, 0), n_rec(8, 0), n_rec(9, 0)})},
  };
  for (const auto& c : cases) {
    // The state is reset before each poll, so stored_reply sees only this case's reply.
    hub::hub().processing.UpdateKeySock(page_, hub::kEngineRunning);
    poll_single(request("win", c.offset, "3", c.rollback));
    const auto reply = stored_reply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(without_times(*reply), c.expected) << c.name;
  }
}

TEST_F(StreamingEngines, ValuesWithNewlinesAndMarkerLikeEndingsAreDeliveredWhole) {
  // Roll-back 10 exceeds the four records, so all of them are read, and the consumer id me appears
  // in every envelope.
  poll_single(request("odd", "-1", "1", "10", "me"));
  const auto reply = stored_reply();
  ASSERT_TRUE(reply);
  // The newline inside the first value must not reach the reply; its record is expected as
  // {"a":1,"b":2}.
  EXPECT_EQ(reply->find('\n'), std::string::npos);
  // Every record is there, including those after the marker-like values.
  const std::string expected_records = rec("{\"a\":1,\"b\":2}", 0, 0, "me") + "," + rec("plain---", 1, 0, "me") +
                                       "," + rec("{\"c\":3}>>>", 2, 0, "me") + "," + rec("{\"d\":4}", 3, 0, "me");
  EXPECT_NE(without_times(*reply).find("\"TopicReads\":[" + expected_records + "]"), std::string::npos) << *reply;
  EXPECT_NE(reply->find("\"LastOffset_partition_0\":3,"), std::string::npos);
}

TEST_F(StreamingEngines, TopicWithoutPartitionCountKeepsThePreviousReply) {
  // Only one count is given for two topics, so other is treated as having 0 partitions and is
  // logged. The stored reply is the one built for win.
  const Lines lines = lines_of([&] { poll_single(request("win,other", "-1", "3", "0")); });
  const auto reply = stored_reply();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\"Webtopic\":\"win\""), std::string::npos);
  EXPECT_TRUE(has_line(lines, "ERROR [consumefromtopic Number of partitions is 0 for topic: other in Kafka Cluster: " +
                                  mock_->bootstrap() + "]"));
}

TEST_F(StreamingEngines, TopicWithoutRecordsStoresThePreviousReply) {
  const Lines lines = lines_of([&] { poll_single(request("void", "-1", "2", "3")); });
  // The empty topic leaves the stored text at its earlier empty value, yet the state is still set
  // to kReplyReady.
  EXPECT_EQ(stored_reply(), std::optional<std::string>(""));
  EXPECT_TRUE(has_line(lines, "WARN [consumefromtopic JSON is empty for: void]"));
  EXPECT_TRUE(has_line(lines, "INFO [getconsumelinuxchanneldata Success reading message(s) from topic=void partition: 1 - 0 bytes read]"));
}

TEST_F(StreamingEngines, MultiTopicStreamIsAnArrayWithTheFixedConsumerId) {
  // The request's consumer id is mine, but every envelope carries StreamConsumerViz. Roll-back 1
  // yields offsets 7 to 9 of win's partition 0, both records of partition 1 and the three of
  // other. Only the first element names the cluster.
  streaming::consumetopicstream(request("win,other", "-1", "3,1", "1", "mine"), page_);
  const auto reply = stored_reply();
  ASSERT_TRUE(reply);
  const std::string viz = "StreamConsumerViz";
  const std::string expected =
      "[{\"StreamTopicDetails\":{\"Kafkacluster\":\"" + mock_->bootstrap() +
      "\",\"StreamTopic\":\"win\",\"LastOffset\":0,\"TopicReads\":[" + n_rec(7, 0, viz) + "," + n_rec(8, 0, viz) +
      "," + n_rec(9, 0, viz) + "," + n_rec(0, 1, viz) + "," + n_rec(1, 1, viz) +
      "]}},{\"StreamTopicDetails\":{\"StreamTopic\":\"other\",\"LastOffset\":0,\"TopicReads\":[" + n_rec(0, 0, viz) +
      "," + n_rec(1, 0, viz) + "," + n_rec(2, 0, viz) + "]}}]";
  EXPECT_EQ(without_times(*reply), expected);
}

TEST_F(StreamingEngines, PartitionCountsOfATopicList) {
  streaming::TopicPartitions counts;
  // An unknown topic counts 0, and last_count holds the count of the last topic in the list.
  const Lines lines = lines_of([&] { counts = streaming::gettopicpartition("win,other,never-made"); });
  EXPECT_EQ(counts.counts, "3,1,0");
  EXPECT_EQ(counts.last_count, 0);
}

TEST_F(StreamingEngines, NoClientForThePageMeansNoRecords) {
  {
    std::unique_lock lock(hub::hub().mutex);
    hub::hub().mainclientmastermap.erase(page_);
  }
  const Lines lines = lines_of([&] { poll_single(request("win", "-1", "3", "3")); });
  const auto reply = stored_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR [getconsumelinuxchanneldata Cannot create Kafka client.]"), 3);
}

class PartitionReader : public StreamingEngines {
 protected:
  // Reads through the page's Master handle while holding a shared lock on the hub mutex, with the
  // consumer id c and the cluster label cluster.
  kafkaconsumer::ReadResult read(const std::string& topic, std::int32_t partition, std::int64_t offset,
                                 std::int64_t smainoffset) {
    hub::Hub& h = hub::hub();
    std::shared_lock lock(h.mutex);
    const auto master = h.mainclientmastermap.at(page_).Master;
    return kafkaconsumer::Startconsumer(master, kafka::kafkaconfig0, topic, partition, offset, "c", smainoffset,
                                        "cluster");
  }
};

TEST_F(PartitionReader, RefusedAndUnreadableInputs) {
  struct Case {
    const char* name;
    const char* topic;
    std::int32_t partition;
    std::int64_t offset, smainoffset;
    std::int64_t last_offset;
    const char* line;  // a line the read must print, if any
  };
  // In the refused cases last_offset comes back as the offset passed in, e.g. -5 stays -5 and 500
  // stays 500. The consumer offsets topic is refused without printing the invalid-input warning.
  const Case cases[] = {
      {"negative offset", "win", 0, -5, -6, -5, "WARN [Startconsumer Invalid offset or partition: Topic=win, "
                                                 "Partition=0, Offset=-5, Cluster=cluster]"},
      {"negative partition", "win", -1, 3, 2, 3, "WARN [Startconsumer Invalid offset or partition"},
      {"consumer offsets topic", "my__consumer_offsets", 0, 0, -1, 0, nullptr},
      {"partition that does not exist", "win", 7, 0, -1, 0,
       "WARN [Startconsumer consuming topic=win on cluster=cluster, Partition=7, Offset=0.   Either topic does not "
       "exist or your offset does not exist]"},
      {"offset beyond the end", "win", 0, 500, 500, 500, "Either topic does not exist or your offset does not exist"},
      // An empty partition answers at once (the idle limit is 10 seconds).
      {"empty partition", "win", 2, 0, -1, 0, nullptr},
  };
  for (const auto& c : cases) {
    kafkaconsumer::ReadResult result;
    const auto started = std::chrono::steady_clock::now();
    const Lines lines = lines_of([&] { result = read(c.topic, c.partition, c.offset, c.smainoffset); });
    // Every case, the empty partition included, must finish in under half the idle limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kafkaconsumer::kMaxIdleWait / 2) << c.name;
    EXPECT_EQ(result.records, "") << c.name;
    EXPECT_EQ(result.last_offset, c.last_offset) << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(has_line(lines, c.line)) << c.name;
    }
  }
}

TEST_F(PartitionReader, ReadsAtMostAThousandRecordsFromTheStart) {
  // Of 1005 records only offsets 0 to 999 are read. Each enveloped record holds exactly one
  // closing brace, so counting braces counts records.
  const auto result = read("big", 0, 0, -1);
  EXPECT_EQ(result.last_offset, 999);
  EXPECT_EQ(std::count(result.records.begin(), result.records.end(), '}'), 1000);
  EXPECT_EQ(result.records.rfind("{\"n\":999,\"Offset\":999,", std::string::npos) != std::string::npos, true);
}

TEST_F(PartitionReader, ReadsOfOneHandleAndPartitionTakeTurns) {
  std::vector<kafkaconsumer::ReadResult> results(4);
  std::vector<std::thread> readers;
  // Four threads read the same partition from offset 5 through one shared handle. Each must get
  // its own full result, offsets 5 to 9 with last offset 9, for the check below to pass.
  for (auto& r : results) readers.emplace_back([&] { r = read("win", 0, 5, 5); });
  for (auto& t : readers) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.last_offset, 9);
    EXPECT_EQ(std::count(r.records.begin(), r.records.end(), '}'), 5);
  }
}

// Group streaming with a registry fake: g1 is registered and active, sleepy
// is registered and inactive, anything else is unknown.
class GroupStreaming : public StreamingEngines {
 protected:
  void SetUp() override {
    StreamingEngines::SetUp();
    // The shorter group session keeps each group poll short, and the short membership settings let
    // the cluster drop the previous generation quickly.
    streaming::set_group_session_time(kGroupSession);
    kafka::kafkaconfig0->set_all(kShortGroupMembership);
    // The first function answers an empty string for known groups and an error object otherwise.
    // The second answers OK only for g1.
    streaming::set_group_registry(
        {[](const std::string& g) {
           return g == "g1" || g == "sleepy" ? std::string()
                                             : std::string("{\"ERROR\":\"Group does not exist.  Create a group first.\"}");
         },
         [](const std::string& g) { return std::string(g == "g1" ? "OK" : "NOTOK"); }});
    // Opens the shared client that start-up would provide. The third case of the roll-back test
    // removes it.
    kafka::Mainclient0 = kafka::Openconnectionclient(mock_->bootstrap(), kafka::kafkaconfig0).connection;
  }

  // (partition, offset) of every record of a group reply, checking each envelope.
  static std::set<std::pair<int, int>> records_of(const std::string& reply, const std::string& groupid) {
    // Checks each envelope, then returns the records as a set of (partition, offset), so their
    // order and any repeats do not matter.
    const auto parsed = nlohmann::json::parse(reply);
    std::set<std::pair<int, int>> seen;
    for (const auto& r : parsed.at("TopicReads")) {
      EXPECT_EQ(r.at("n"), r.at("Offset"));
      EXPECT_EQ(r.at("Consumerid"), "c1");
      EXPECT_EQ(r.at("GroupId"), groupid);
      EXPECT_TRUE(r.contains("CreateTimeStamp") && r.contains("Createunixtime"));
      seen.emplace(r.at("Partition").get<int>(), r.at("Offset").get<int>());
    }
    return seen;
  }
};

TEST_F(GroupStreaming, RegisteredActiveGroupGetsTheRolledBackRecords) {
  // Roll-back 3: the last 4 records of each partition (all 4 of partition 1).
  const std::set<std::pair<int, int>> expected = {{0, 6}, {0, 7}, {0, 8}, {0, 9}, {1, 0}, {1, 1}, {1, 2}, {1, 3}};
  struct Case {
    const char* name;
    const char* counts;
    bool shared_client;
  };
  // The last two are the open points: no prepared offsets (a count that is not
  // one number), and no shared client from start-up.
  const Case cases[] = {{"prepared offsets", "2", true}, {"no partition count", "2,1", true},
                        {"no shared client", "2", false}};
  for (const auto& c : cases) {
    // Resetting the shared client forces the engine to open its own.
    if (!c.shared_client) kafka::Mainclient0.reset();
    hub::hub().processing.UpdateKeySock(page_, hub::kEngineRunning);
    streaming::consumergroupconsumefromtopic(request("grp", "-1", c.counts, "3", "c1", "g1"), page_);
    const auto reply = stored_reply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(records_of(*reply, "g1"), expected) << c.name << ": " << *reply;
    // The reply must begin with a last offset of 0 followed by BytesRead.
    EXPECT_EQ(reply->rfind("{\"LastOffset\":0,\"BytesRead\":", 0), 0u) << c.name;
  }
}

TEST_F(GroupStreaming, UnknownOrInactiveGroupsGetNothing) {
  struct Case {
    const char* group;
    const char* line;
  };
  // Stranger is unknown to the registry, and sleepy is known but not active. Neither stores a
  // reply.
  const Case cases[] = {{"stranger", "WARN [consumergroupconsumefromtopic- Invalid Consumer Group]"},
                        {"sleepy", "WARN [consumergroupconsumefromtopic not active]"}};
  for (const auto& c : cases) {
    const Lines lines = lines_of(
        [&] { streaming::consumergroupconsumefromtopic(request("grp", "-1", "2", "3", "c1", c.group), page_); });
    EXPECT_FALSE(stored_reply()) << c.group;
    EXPECT_TRUE(has_line(lines, c.line)) << c.group;
  }
}

TEST_F(GroupStreaming, NoRollbackOrExplicitOffsetGetsTheErrorReply) {
  const struct {
    const char* offset;
    const char* rollback;
  } cases[] = {{"-1", "0"}, {"7", "3"}};
  for (const auto& c : cases) {
    hub::hub().processing.UpdateKeySock(page_, hub::kEngineRunning);
    const Lines lines = lines_of(
        [&] { streaming::consumergroupconsumefromtopic(request("grp", c.offset, "2", c.rollback, "c1", "g1"), page_); });
    EXPECT_EQ(stored_reply(), std::optional<std::string>("{\"Error\":\"Cannot create client\"}"));
    EXPECT_TRUE(has_line(lines, "ERROR [consumergroupconsumefromtopic Cannot open client]"));
  }
}

}  // namespace
