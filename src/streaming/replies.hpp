#pragma once
// The pure pieces of the streaming engines: the rolled-back window of a
// partition, the reply texts the pages receive, and the last-read file line.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

// Splits at every `separator`; an empty text gives one empty piece.
std::vector<std::string> split_list(std::string_view text, char separator);

// Removes every line feed.
std::string without_newlines(std::string text);

// The start of a single-topic page's window on one partition.
struct Window {
  std::int64_t start = 0;      // first offset of the window
  std::string shown_last;      // the last offset as logged ("" for an explicit start)
  std::int64_t oldest = 0;     // the oldest offset the reader may open at
};
// `offset` -1: the last `rollback` + 1 offsets before the newest offset `newest`
// (from 0 when the partition holds fewer); any other offset is an explicit start.
Window window_for(std::int64_t offset, std::int64_t newest, std::int64_t oldest, std::int64_t rollback);

// The partition reader's start offset and window offset for a window start.
struct ReaderStart {
  std::int64_t offset = 0;
  std::int64_t smainoffset = 0;
};
ReaderStart reader_start(std::int64_t mainoffset, std::int64_t oldestoffset);

// A group page's start offset on one partition: the last `rollback` + 1
// records before `newest`, never below `oldest` nor 0.
std::int64_t group_start_offset(std::int64_t newest, std::int64_t oldest, std::int64_t rollback);

// "\"LastOffset_partition_3\":99"
std::string last_offset_entry(std::int32_t partition, std::int64_t last_offset);

// The records text as a JSON array: its final comma dropped, in brackets.
std::string records_array(std::string_view records);

// The offsets text of one topic: each entry and a comma, then the cluster and
// topic members, each followed by a comma.
std::string offsets_text(const std::vector<std::string>& entries, std::string_view kafkacluster,
                         std::string_view topic);

// The single-topic reply (newlines not yet removed).
std::string single_topic_reply(std::string_view offsets, std::string_view records, std::int64_t total_partitions,
                               int websocketport, std::string_view filecontent);

// One topic of the multi-topic stream.
struct StreamTopic {
  std::string topic;
  std::int64_t lastoffset = 0;
  std::string records;
};
// The multi-topic array; the first entry carries the cluster.
std::string stream_reply(const std::vector<StreamTopic>& topics, std::string_view kafkacluster);

// The group reply with its byte count (newlines removed).
std::string group_reply(std::string_view groupid, std::string_view records);
inline constexpr std::string_view kGroupErrorReply = "{\"Error\":\"Cannot create client\"}";

// The last-read file: one line of seven comma-separated fields.
struct LastRead {
  std::string consumerid;
  std::int64_t offset = 0;
  std::string topic;
  std::int64_t bytesread = 0;
  std::string date;
  std::int64_t activedays = 0;
  std::string address;
};
std::string lastread_line(const LastRead& record);  // ends with a line feed
// The fields the next write carries on: bytes read (4) and active days (6);
// missing fields and texts that are not numbers count as 0.
struct LastReadCarry {
  std::int64_t bytesread = 0;
  std::int64_t activedays = 0;
};
LastReadCarry parse_lastread_line(std::string_view line);

// The local date as 2024-03-05.
std::string date_text(std::chrono::system_clock::time_point when);

}  // namespace streaming
