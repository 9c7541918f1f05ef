/*
 * Builds the text a read returns for each record. timestamp_text renders a local wall-clock time,
 * and the two append functions splice location members into a record's JSON text by cutting its
 * final character. Both write into a caller's buffer, so many records can be gathered into one
 * string.
 */
#include "kafkaconsumer/envelope.hpp"

#include <cstdio>
#include <ctime>

#include "common/json_text.hpp"

namespace kafkaconsumer {

std::string timestamp_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // floor rounds toward the past, so for times before the epoch the millisecond part still stays
  // in 0 to 999.
  const auto secs = floor<seconds>(since_epoch);
  const long millis = static_cast<long>(duration_cast<milliseconds>(since_epoch - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is seconds east of UTC for that local time. Example: 3600 becomes 60 minutes,
  // printed +01:00, and -16200 becomes -270, printed -04:30.
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char out[128];
  std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", head, millis, offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return out;
}

void append_envelope(std::string& out, std::string_view value, std::int64_t offset, std::string_view consumerid,
                     std::string_view generated, std::int32_t partition) {
  // Cutting the last character assumes it is the closing brace. Generated is inserted unescaped,
  // and Startconsumer passes it text from timestamp_text.
  out.append(value.substr(0, value.size() - 1));
  out += ",\"Offset\":";
  out += std::to_string(offset);
  out += ",\"Consumerid\":\"";
  common::append_json_escaped(out, consumerid);
  out += "\",\"Generated\":\"";
  out += generated;
  out += "\",\"Partition\":";
  out += std::to_string(partition);
  out += '}';
}

}  // namespace kafkaconsumer

namespace kafkaconsumer {

void append_group_envelope(std::string& out, std::string_view value, std::int64_t offset, std::int32_t partition,
                           std::string_view consumerid, std::string_view groupid,
                           std::chrono::system_clock::time_point now) {
  out.append(value.substr(0, value.size() - 1));
  out += ",\"Offset\":";
  out += std::to_string(offset);
  out += ",\"Partition\":";
  out += std::to_string(partition);
  out += ",\"Consumerid\":\"";
  common::append_json_escaped(out, consumerid);
  out += "\",\"GroupId\":\"";
  common::append_json_escaped(out, groupid);
  out += "\",\"CreateTimeStamp\":\"";
  out += timestamp_text(now);
  out += "\",\"Createunixtime\":";
  // Nanoseconds since the system clock's epoch: the same instant as CreateTimeStamp, but not
  // rounded to milliseconds.
  out += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  out += '}';
}

}  // namespace kafkaconsumer
