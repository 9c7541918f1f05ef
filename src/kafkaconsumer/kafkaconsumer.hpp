#pragma once
// The partition reader: reads one partition of one topic from a start offset
// up to the end of what the broker held when the read began (its high
// watermark), at most kMaxRecordsPerRead records, and hands back the records
// as one text, each with its envelope and a comma.
//
// Reads go through the page's own consumer handle with the partition-queue
// (simple consumer) calls, never through the handle's main queue. Two reads
// of the same partition through the same handle take turns.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kafka/config.hpp"
#include "kafka/connection.hpp"

namespace kafkaconsumer {

// The most records one read hands back.
inline constexpr std::size_t kMaxRecordsPerRead = 1000;

// How long a read waits for a record the broker still owes it before it ends
// with what it has.
inline constexpr std::chrono::milliseconds kMaxIdleWait{10'000};
std::chrono::milliseconds max_idle_wait();
// Tests shorten the wait; production keeps kMaxIdleWait.
void set_max_idle_wait(std::chrono::milliseconds wait);

// How long the offsets of a partition may take to arrive.
inline constexpr std::chrono::milliseconds kOffsetQueryTimeout{10'000};

// The topic "__consumer_offsets" (or any name containing it) is never read.
inline constexpr std::string_view kConsumerOffsetsTopic = "__consumer_offsets";

// Settings for the consumers the reader reads through. A read stops its
// partition as soon as it has caught up, while a fetch for that partition may
// still wait at the broker; a short broker wait lets the next partition's
// fetch go out soon after.
inline constexpr std::string_view kPageFetchWaitMs = "10";
kafka::Properties page_consumer_settings();

struct ReadResult {
  std::string records;  // each record enveloped and followed by ","
  // The offset of the last record received; 0 when none was; the start
  // offset when the input was refused or the partition could not be opened.
  std::int64_t last_offset = 0;
};

// What the log lines of one read name.
struct ReadPlace {
  std::string topic;
  std::int32_t partition = 0;
  std::string kafkacluster;
};

// The offsets a partition holds: from `low` up to, not including, `high`.
struct PartitionRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// Where the read opens the partition: the start offset when the partition
// holds it, else a few offsets further on (at most half the window offset,
// capped at 100, plus one), else an offset of the 51 up to the window offset
// (-2 and -1 standing for the oldest and the newest). Nothing when none of
// these is held, or when `range` is unknown (`error` says why). Logs each step.
std::optional<std::int64_t> find_start_offset(const ReadPlace& place, std::int64_t offset, std::int64_t smainoffset,
                                              const std::optional<PartitionRange>& range, const std::string& error);

// Reads partition `partition` of `topic` through `master`, collecting the
// records at or after `offset`. `smainoffset` is one below the first offset of
// the rolled-back window; `kafkacluster` is only shown in log lines. The
// partition's offsets are asked of `offsets_client` when given: on `master`
// the question would wait behind the fetch that the previous read left at the
// broker. Blocks until the read is over.
ReadResult Startconsumer(const std::shared_ptr<kafka::Connection>& master, const std::shared_ptr<kafka::Config>& config,
                         const std::string& topic, std::int32_t partition, std::int64_t offset,
                         const std::string& consumerid, std::int64_t smainoffset, const std::string& kafkacluster,
                         const std::shared_ptr<kafka::Connection>& offsets_client = nullptr);

}  // namespace kafkaconsumer
