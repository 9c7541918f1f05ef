/*
 * Pure helpers for the streaming engines, with no shared state. They split lists, work out
 * rolled-back start offsets, and build the JSON reply texts by plain concatenation, with
 * json_quote for string values. They also build the last-read file line and the date text.
 */
#include "streaming/replies.hpp"

#include <algorithm>
#include <ctime>

#include "algoutils/env_file.hpp"
#include "common/json_text.hpp"

namespace streaming {

// Every separator starts a new piece: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
std::vector<std::string> split_list(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(from));
      return pieces;
    }
    pieces.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
}

std::string without_newlines(std::string text) {
  std::erase(text, '\n');
  return text;
}

// An explicit offset leaves `shown_last` empty and `oldest` at 0. For -1, newest 100 and rollback
// 4 give start 95 and shown "99", while newest 0 gives start 0 and shown "0".
Window window_for(std::int64_t offset, std::int64_t newest, std::int64_t oldest, std::int64_t rollback) {
  Window w;
  if (offset != -1) {
    w.start = offset;
    return w;
  }
  w.oldest = oldest;
  if (newest >= 1) {
    // Clamped at 0: newest 3 with rollback 10 gives max(-8, 0) = 0.
    w.start = std::max<std::int64_t>(newest - rollback - 1, 0);
    w.shown_last = std::to_string(newest - 1);
  } else {
    w.shown_last = std::to_string(newest);
  }
  return w;
}

ReaderStart reader_start(std::int64_t mainoffset, std::int64_t oldestoffset) {
  // Example: mainoffset 95 with oldest 97 gives offset 97 and smainoffset 94; mainoffset 0 gives
  // smainoffset -1.
  return {std::max(oldestoffset, mainoffset - 1), mainoffset - 1};
}

std::int64_t group_start_offset(std::int64_t newest, std::int64_t oldest, std::int64_t rollback) {
  // An empty partition (newest 0 or below) starts at 0 before the raise to `oldest`.
  const std::int64_t start = newest > 0 ? std::max<std::int64_t>(newest - rollback - 1, 0) : 0;
  return std::max(start, oldest);
}

std::string last_offset_entry(std::int32_t partition, std::int64_t last_offset) {
  return "\"LastOffset_partition_" + std::to_string(partition) + "\":" + std::to_string(last_offset);
}

std::string records_array(std::string_view records) {
  // Only one final comma is dropped; empty records give "[]".
  if (!records.empty() && records.back() == ',') records.remove_suffix(1);
  std::string out;
  out.reserve(records.size() + 2);
  out += '[';
  out += records;
  out += ']';
  return out;
}

// The trailing comma lets single_topic_reply append its next member directly after this text.
std::string offsets_text(const std::vector<std::string>& entries, std::string_view kafkacluster,
                         std::string_view topic) {
  std::string out;
  for (const auto& entry : entries) {
    out += entry;
    out += ',';
  }
  out += "\"Webkafkacluster\":";
  out += common::json_quote(kafkacluster);
  out += ",\"Webtopic\":";
  out += common::json_quote(topic);
  out += ',';
  return out;
}

// `offsets` must be empty or end with a comma, as offsets_text leaves it.
std::string single_topic_reply(std::string_view offsets, std::string_view records, std::int64_t total_partitions,
                               int websocketport, std::string_view filecontent) {
  std::string out;
  out.reserve(offsets.size() + records.size() + filecontent.size() + 96);
  out += '{';
  out += offsets;
  out += "\"TopicReads\":";
  out += records_array(records);
  out += ",\"TotalPartitions\":";
  out += std::to_string(total_partitions);
  out += ",\"Websocketport\":";
  out += std::to_string(websocketport);
  out += ",\"Filecontent\":";
  out += common::json_quote(filecontent);
  out += '}';
  return out;
}

std::string stream_reply(const std::vector<StreamTopic>& topics, std::string_view kafkacluster) {
  std::string entries;
  for (const auto& t : topics) {
    // The cluster member is added while the entries hold neither spelling. The first entry always
    // adds it, so it appears exactly once.
    const bool first = entries.find("kafkacluster") == std::string::npos &&
                       entries.find("Kafkacluster") == std::string::npos;
    entries += "{\"StreamTopicDetails\":{";
    if (first) {
      entries += "\"Kafkacluster\":";
      entries += common::json_quote(kafkacluster);
      entries += ',';
    }
    entries += "\"StreamTopic\":";
    entries += common::json_quote(t.topic);
    entries += ",\"LastOffset\":";
    entries += std::to_string(t.lastoffset);
    entries += ",\"TopicReads\":";
    entries += records_array(t.records);
    entries += "}},";
  }
  // Drops the final comma; an empty topic list gives "[]".
  if (!entries.empty()) entries.pop_back();
  return "[" + entries + "]";
}

// The count is the size of the head plus the tail and leaves out its own digits. It is taken
// before line feeds are removed, so each line feed in the records adds one to it.
std::string group_reply(std::string_view groupid, std::string_view records) {
  // The byte count counts the reply as it stands with an empty count, line
  // feeds included; they are removed afterwards.
  const std::string head = "{\"LastOffset\":0,\"BytesRead\":";
  const std::string tail =
      ",\"Groupid\":" + common::json_quote(groupid) + ",\"TopicReads\":" + records_array(records) + "}";
  return without_newlines(head + std::to_string(head.size() + tail.size()) + tail);
}

// Fields are joined without quoting, so a comma inside a field shifts the fields that
// parse_lastread_line reads.
std::string lastread_line(const LastRead& r) {
  return r.consumerid + "," + std::to_string(r.offset) + "," + r.topic + "," + std::to_string(r.bytesread) + "," +
         r.date + "," + std::to_string(r.activedays) + "," + r.address + "\n";
}

LastReadCarry parse_lastread_line(std::string_view line) {
  const auto fields = split_list(line, ',');
  LastReadCarry carry;
  // Zero-based fields 3 and 5 hold the bytes read and the active days.
  if (fields.size() > 3) carry.bytesread = algoutils::to_number(fields[3]);
  if (fields.size() > 5) carry.activedays = algoutils::to_number(fields[5]);
  return carry;
}

std::string date_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r converts in the local time zone; the ten-character date fits the 16-byte buffer.
  localtime_r(&t, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

}  // namespace streaming
