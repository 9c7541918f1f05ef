#pragma once
// The record envelope: a record's value with its last character (normally the
// closing brace of a JSON object) replaced by a few members that say where the
// record came from, then "}".
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kafkaconsumer {

// Local time as 2024-03-05T09:07:02.041+01:00 (milliseconds, numeric zone with a colon).
std::string timestamp_text(std::chrono::system_clock::time_point when);

// `value` without its last character, then ,"Offset":N,"Consumerid":"…",
// "Generated":"…","Partition":P} — the consumer id is escaped, the value is
// inserted as it is. `value` must not be empty.
void append_envelope(std::string& out, std::string_view value, std::int64_t offset, std::string_view consumerid,
                     std::string_view generated, std::int32_t partition);

}  // namespace kafkaconsumer

namespace kafkaconsumer {

// The envelope of a record read by a consumer group: ,"Offset":N,"Partition":P,
// "Consumerid":"…","GroupId":"…","CreateTimeStamp":"…","Createunixtime":NS}
// with the time `now`. `value` must not be empty.
void append_group_envelope(std::string& out, std::string_view value, std::int64_t offset, std::int32_t partition,
                           std::string_view consumerid, std::string_view groupid,
                           std::chrono::system_clock::time_point now);

}  // namespace kafkaconsumer
