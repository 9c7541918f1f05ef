// The pure pieces of the streaming engines: windows and start offsets, record
// envelopes, the reply layouts, the last-read line and the name checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>

#include "kafkaconsumer/envelope.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "streaming/replies.hpp"
#include "streaming/single_topic.hpp"
#include "support/console_lines.hpp"

namespace {

using namespace std::chrono;
using streaming::Window;

TEST(StreamingWindow, RolledBackWindowAndReaderStart) {
  struct Case {
    // An offset of -1 asks for the rolled-back window from the newest offset. Any other value,
    // including 0, is an explicit start that ignores the roll-back.
    std::int64_t offset, newest, oldest, rollback;
    std::int64_t start;
    const char* shown;
    std::int64_t reader_offset, smainoffset;
  };
  const Case cases[] = {
      // newest 100, roll-back 3: window 96, the reader starts at 95 and takes 95..99 (R + 2 records).
      {-1, 100, 0, 3, 96, "99", 95, 95},
      // roll-back larger than the partition: window 0, the reader starts at the earliest record.
      {-1, 10, 0, 50, 0, "9", 0, -1},
      // an empty partition shows its newest offset as it is.
      {-1, 0, 0, 3, 0, "0", 0, -1},
      // a failed offset query counts as -1 for both.
      {-1, -1, -1, 3, 0, "-1", -1, -1},
      // records below the oldest offset are gone: the reader never starts before it.
      {-1, 100, 97, 3, 96, "99", 97, 95},
      // an explicit offset: start 10, smainoffset 9, reader start 9 (oldest taken as 0).
      {10, 555, 7, 3, 10, "", 9, 9},
      // "abc" as offset counts as 0 and is an explicit start.
      {0, 555, 7, 3, 0, "", 0, -1},
  };
  // In rolled-back cases the window start is newest minus roll-back minus one, floored at 0; for
  // example 100 - 3 - 1 = 96. The reader then opens one below it. When the start is 0, smainoffset
  // is -1.
  for (const auto& c : cases) {
    const Window w = streaming::window_for(c.offset, c.newest, c.oldest, c.rollback);
    EXPECT_EQ(w.start, c.start) << c.offset << " " << c.newest;
    EXPECT_EQ(w.shown_last, c.shown) << c.offset << " " << c.newest;
    const auto reader = streaming::reader_start(w.start, w.oldest);
    EXPECT_EQ(reader.offset, c.reader_offset) << c.offset << " " << c.newest;
    EXPECT_EQ(reader.smainoffset, c.smainoffset) << c.offset << " " << c.newest;
  }
}

// The group start is newest minus R minus one, clamped up to the oldest offset and never below 0.
TEST(StreamingWindow, GroupStartOffset) {
  // newest 50, oldest 0, R 5: records 44..49 (R + 1).
  EXPECT_EQ(streaming::group_start_offset(50, 0, 5), 44);
  // 3 - 5 - 1 gives -3, which is floored to 0.
  EXPECT_EQ(streaming::group_start_offset(3, 0, 5), 0);
  // 50 - 5 - 1 = 44 is below the oldest offset 47, so 47 is used.
  EXPECT_EQ(streaming::group_start_offset(50, 47, 5), 47);
  EXPECT_EQ(streaming::group_start_offset(0, 0, 5), 0);
  EXPECT_EQ(streaming::group_start_offset(-1, -1, 5), 0);  // failed queries
}

// find_start_offset returns the offset at which the partition read opens, or nothing when no data
// can be reached. An offset equal to the high end of the range still opens. An offset above it, or
// an unknown partition, gives nothing.
TEST(PartitionReaderStart, FindsTheOffsetWhereTheReadOpens) {
  using kafkaconsumer::PartitionRange;
  struct Case {
    const char* name;
    std::int64_t offset, smainoffset;
    std::optional<PartitionRange> range;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"held offset", 95, 95, PartitionRange{0, 100}, 95},
      {"newest offset opens", 100, 100, PartitionRange{0, 100}, 100},
      {"window at 0 rewinds to the earliest", 0, -1, PartitionRange{40, 100}, 40},
      {"a few offsets below the oldest", 90, 90, PartitionRange{95, 100}, 95},
      // the forward search gives up after halfsm + 1 steps; the rewind range
      // smainoffset-50 .. smainoffset holds nothing of [200, 300].
      // a window at 20 rewinds through -2, the earliest-offset marker
      {"below the oldest, small window", 20, 20, PartitionRange{200, 300}, 200},
      {"far below the oldest", 100, 100, PartitionRange{300, 400}, std::nullopt},
      {"beyond the newest", 500, 500, PartitionRange{0, 100}, std::nullopt},
      {"explicit offset past the end of a short partition rewinds to -2", 6, 6, PartitionRange{0, 2}, 0},
      {"partition unknown", 0, -1, std::nullopt, std::nullopt},
  };
  // As the log lines below show, the place holds the topic, the partition and the cluster.
  const kafkaconsumer::ReadPlace place{"t", 0, "b:1"};
  for (const auto& c : cases) {
    // Standard output is captured for each case because the search logs its warnings there. Every
    // case that finds no start must end with "Still no data found".
    testing::internal::CaptureStdout();
    const auto start = kafkaconsumer::find_start_offset(place, c.offset, c.smainoffset, c.range, "Unknown partition");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(start, c.expected) << c.name;
    if (!c.expected) {
      EXPECT_NE(out.find("Still no data found"), std::string::npos) << c.name;
    }
  }
}

// With offset 100 and data only at 300..400, the forward search stops at 151, 51 offsets on. The
// rewind then ends at 100 without data, which gives exactly four warnings.
TEST(PartitionReaderStart, LogsTheForwardSearchAndTheRewind) {
  testing::internal::CaptureStdout();
  (void)kafkaconsumer::find_start_offset({"t", 2, "b:1"}, 100, 100, kafkaconsumer::PartitionRange{300, 400}, "");
  const auto lines = testsupport::console_lines_without_time(testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected = {
      "WARN [consume Invalid OFFSET=100 will re-try - Reading partition=2 for topic=t, Cluster=b:1:Broker: Offset out "
      "of range]",
      "WARN [consume No messages found in Topic=t ki= 51 smainoffset= 100 Cluster= b:1 partition= 2]",
      "WARN [consume Offset=151 not found - Reading partition=2 for topic=t, Cluster=b:1.  Will try rewinding "
      "offsets]",
      "WARN [consume Offset=100 not found - Reading partition=2 for topic=t, Cluster=b:1.  Still no data found]",
  };
  // Comparing the whole vector checks both the wording and the order of the warnings.
  EXPECT_EQ(lines, expected);
}

// The fixture saves TZ before each test and restores it afterwards, so a zone set here cannot leak
// into later tests.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept apart from an empty one, so TearDown can unset the variable instead of
    // setting it to an empty value.
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset is needed because changing the environment alone does not reload the C library's zone
    // data.
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

// 41999 microseconds shows as .041: the fraction is cut to milliseconds, not rounded. The zone
// offset is written with a colon.
TEST_F(LocalZone, TimestampHasMillisecondsAndNumericZone) {
  // 2024-03-05 08:07:02.041999 UTC
  const auto when = system_clock::time_point(seconds(1709626022)) + microseconds(41999);
  // In POSIX TZ syntax "CET-1" means one hour east of UTC, so 08:07 becomes 09:07 with +01:00.
  zone("CET-1");
  EXPECT_EQ(kafkaconsumer::timestamp_text(when), "2024-03-05T09:07:02.041+01:00");
  zone("UTC");
  EXPECT_EQ(kafkaconsumer::timestamp_text(when), "2024-03-05T08:07:02.041+00:00");
  // This zone lies 3 hours 30 minutes west of UTC, so 08:07 becomes 04:37 with -03:30.
  zone("<-0330>3:30");
  EXPECT_EQ(kafkaconsumer::timestamp_text(when), "2024-03-05T04:37:02.041-03:30");
  EXPECT_EQ(streaming::date_text(when), "2024-03-05");
}

// The envelope drops the value's last character, then appends the members and a closing brace. A
// one-character value therefore leaves only the members. The consumer id is escaped as a JSON
// string.
TEST(RecordEnvelope, ReplacesTheLastCharacterWithTheMembers) {
  struct Case {
    const char* value;
    const char* consumerid;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"a\":1}", "me", "{\"a\":1,\"Offset\":7,\"Consumerid\":\"me\",\"Generated\":\"G\",\"Partition\":2}"},
      {"hello", "me", "hell,\"Offset\":7,\"Consumerid\":\"me\",\"Generated\":\"G\",\"Partition\":2}"},
      {"x", "me", ",\"Offset\":7,\"Consumerid\":\"me\",\"Generated\":\"G\",\"Partition\":2}"},
      // a value ending in an end-marker-like text is an ordinary value
      {"{\"a\":1}---", "me", "{\"a\":1}--,\"Offset\":7,\"Consumerid\":\"me\",\"Generated\":\"G\",\"Partition\":2}"},
      // a consumer id with a quote keeps the record valid JSON
      {"{}", "a\"b", "{,\"Offset\":7,\"Consumerid\":\"a\\\"b\",\"Generated\":\"G\",\"Partition\":2}"},
  };
  for (const auto& c : cases) {
    std::string out;
    kafkaconsumer::append_envelope(out, c.value, 7, c.consumerid, "G", 2);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(RecordEnvelope, GroupEnvelopeNamesTheGroupAndTheTime) {
  // 1709626022 seconds plus 41999123 nanoseconds gives Createunixtime 1709626022041999123, and
  // .041 in the text.
  const auto when = system_clock::time_point(seconds(1709626022)) + nanoseconds(41999123);
  std::string out;
  kafkaconsumer::append_group_envelope(out, "{\"a\":1}", 44, 0, "c1", "g1", when);
  // CreateTimeStamp uses the local zone, so the pattern allows the 4th or the 5th and any offset.
  // The seconds and milliseconds are fixed.
  const std::regex layout(
      R"(\{"a":1,"Offset":44,"Partition":0,"Consumerid":"c1","GroupId":"g1","CreateTimeStamp":"2024-03-0[45]T\d\d:\d\d:02\.041[+-]\d\d:\d\d","Createunixtime":1709626022041999123\})");
  EXPECT_TRUE(std::regex_match(out, layout)) << out;
}

// Each partition entry becomes a LastOffset_partition_N member ahead of cluster and topic. The
// record text loses its trailing comma and is wrapped in TopicReads.
TEST(StreamingReplies, SingleTopicReplyLayout) {
  const std::string offsets = streaming::offsets_text(
      {streaming::last_offset_entry(0, 99), streaming::last_offset_entry(2, 7)}, "127.0.0.1:9092", "orders");
  const std::string reply =
      streaming::single_topic_reply(offsets, "{\"a\":1},{\"b\":2},", 3, 8000, "x;y;");
  EXPECT_EQ(reply,
            "{\"LastOffset_partition_0\":99,\"LastOffset_partition_2\":7,\"Webkafkacluster\":\"127.0.0.1:9092\","
            "\"Webtopic\":\"orders\",\"TopicReads\":[{\"a\":1},{\"b\":2}],\"TotalPartitions\":3,"
            "\"Websocketport\":8000,\"Filecontent\":\"x;y;\"}");
  // With no partitions there are no LastOffset members, and an empty record text gives an empty
  // array.
  EXPECT_EQ(streaming::single_topic_reply(streaming::offsets_text({}, "b", "t"), "", 0, 1, ""),
            "{\"Webkafkacluster\":\"b\",\"Webtopic\":\"t\",\"TopicReads\":[],\"TotalPartitions\":0,"
            "\"Websocketport\":1,\"Filecontent\":\"\"}");
  // A data-file row with a quote or a backslash keeps the reply valid JSON.
  const std::string quoted = streaming::single_topic_reply(offsets, "", 3, 8000, "a\"b\\c;");
  // Parsing the reply back shows that the quote and the backslash were escaped.
  EXPECT_EQ(nlohmann::json::parse(quoted)["Filecontent"], "a\"b\\c;");
}

TEST(StreamingReplies, NewlinesAreRemoved) {
  // Every line feed goes, both inside the text and at its end.
  EXPECT_EQ(streaming::without_newlines("{\"a\":1,\n\"b\":2}\n"), "{\"a\":1,\"b\":2}");
}

// Only the first entry carries Kafkacluster. Each record text loses its trailing comma. An empty
// list gives "[]".
TEST(StreamingReplies, MultiTopicArrayWithClusterInTheFirstEntryOnly) {
  const std::string reply = streaming::stream_reply({{"a", 0, "{\"x\":1},"}, {"b", 0, ""}}, "h:1");
  EXPECT_EQ(reply,
            "[{\"StreamTopicDetails\":{\"Kafkacluster\":\"h:1\",\"StreamTopic\":\"a\",\"LastOffset\":0,"
            "\"TopicReads\":[{\"x\":1}]}},{\"StreamTopicDetails\":{\"StreamTopic\":\"b\",\"LastOffset\":0,"
            "\"TopicReads\":[]}}]");
  EXPECT_EQ(streaming::stream_reply({}, "h:1"), "[]");
}

TEST(StreamingReplies, GroupReplyCountsItsOwnBytes) {
  const struct {
    const char* records;
  } cases[] = {{""}, {"{\"a\":1},"}, {"{\"a\":\n1},"}};
  for (const auto& c : cases) {
    const std::string reply = streaming::group_reply("g1", c.records);
    const auto parsed = nlohmann::json::parse(reply);
    ASSERT_EQ(parsed["LastOffset"], 0);
    // The count's own digits are measured so that the expected length can exclude them.
    const std::string digits = std::to_string(parsed["BytesRead"].get<long>());
    // The count is the length of the reply with an empty count, line feeds included.
    const std::string records = c.records;
    const auto newlines = static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n'));
    // For an empty record text the reply is 62 characters and the count has 2 digits, so BytesRead
    // is 60. Line feeds later removed from the records are still counted.
    EXPECT_EQ(parsed["BytesRead"].get<std::size_t>(), reply.size() - digits.size() + newlines) << c.records;
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    // rfind from position 0 acts as a starts-with check on the fixed leading members.
    EXPECT_EQ(reply.rfind("{\"LastOffset\":0,\"BytesRead\":" + digits + ",\"Groupid\":\"g1\",\"TopicReads\":[", 0),
              0u);
  }
  EXPECT_EQ(streaming::group_reply("g1", ""), "{\"LastOffset\":0,\"BytesRead\":60,\"Groupid\":\"g1\",\"TopicReads\":[]}");
}

// The line joins the fields with commas and ends with a line feed. Parsing takes the byte count
// from the fourth field and the active days from the sixth. A missing or non-numeric field gives
// 0.
TEST(LastReadFile, LineAndCarriedFields) {
  const streaming::LastRead record{"StreamConsumer", 0, "orders", 1234, "2024-03-05", 1, "10.0.0.7:443"};
  EXPECT_EQ(streaming::lastread_line(record), "StreamConsumer,0,orders,1234,2024-03-05,1,10.0.0.7:443\n");
  struct Case {
    const char* line;
    std::int64_t bytes, days;
  };
  const Case cases[] = {
      {"StreamConsumer,0,orders,1234,2024-03-05,3,10.0.0.7:443", 1234, 3},
      {"", 0, 0},
      {"c,0,t,12", 12, 0},
      {"c,0,t,abc,d,xyz,ip", 0, 0},
  };
  for (const auto& c : cases) {
    const auto carry = streaming::parse_lastread_line(c.line);
    EXPECT_EQ(carry.bytesread, c.bytes) << c.line;
    EXPECT_EQ(carry.activedays, c.days) << c.line;
  }
}

// The cases show a comma-separated list of letters, digits, dots, underscores and hyphens being
// accepted. An empty list, an empty piece, "..", a slash, a backslash or a space makes the list
// fail.
TEST(SafeNames, TopicListsAndHostsThatReachFileNames) {
  const struct {
    const char* names;
    bool plain;
  } cases[] = {
      {"orders", true},          {"orders,prices", true}, {"a.b_c-d", true}, {"", false},
      {"orders,", false},        {"../etc", false},       {"a/b", false},    {"..", false},
      {"orders,..", false},      {"a b", false},          {"a\\b", false},   {"10.0.0.7", true},
  };
  for (const auto& c : cases) EXPECT_EQ(streaming::is_plain_name_list(c.names), c.plain) << c.names;
}

// A path-like topic gets an empty result and an ERROR line, with no file read.
TEST(SafeNames, DataFileOfAPathLikeTopicIsNotRead) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(streaming::filetoget("../../nolva"), "");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR [filetoget"), std::string::npos);
}

// Empty pieces are kept: an empty text gives one empty piece, and a trailing separator gives an
// empty last piece.
TEST(StreamingLists, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(streaming::split_list("a,b", ','), (V{"a", "b"}));
  EXPECT_EQ(streaming::split_list("", ','), (V{""}));
  EXPECT_EQ(streaming::split_list("3,", ','), (V{"3", ""}));
}

}  // namespace
