/*
 * Reads one partition through a caller's librdkafka handle with the simple-consumer calls.
 * Startconsumer checks the input, takes the partition's turn and asks for the partition's
 * watermarks. find_start_offset then chooses an opening offset, and drain collects enveloped
 * records until the high watermark, the record cap, an error or the idle limit; the partition is
 * then stopped. Turns live in a process-wide table keyed by handle, topic and partition, so
 * concurrent reads of one partition through one handle run one after another.
 */
#include "kafkaconsumer/kafkaconsumer.hpp"

#include <fmt/format.h>
#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <tuple>

#include "common/cptr.hpp"
#include "kafka/security.hpp"
#include "kafkaconsumer/envelope.hpp"
#include "logging/log.hpp"

namespace kafkaconsumer {
namespace {

using TopicPtr = common::CPtr<rd_kafka_topic_t, rd_kafka_topic_destroy>;
using MessagePtr = common::CPtr<rd_kafka_message_t, rd_kafka_message_destroy>;

// How long one wait for a record lasts; it bounds how late the idle limit is noticed.
constexpr int kWaitSliceMs = 100;

// Kept as a count in an atomic so set_max_idle_wait can change it while reads run; drain loads it
// again after each empty wait slice.
std::atomic<long long> max_idle_wait_ms{kMaxIdleWait.count()};

// A handle serves one read of a partition at a time: librdkafka refuses a
// second start of the same partition, and two engine runs of one page could
// otherwise meet there.
class PartitionTurns {
 public:
  using Key = std::tuple<const rd_kafka_t*, std::string, std::int32_t>;

  // Releases its key when destroyed, so the next waiting read proceeds even when a read returns
  // early. It is not copyable, which keeps it to one release per take; take returns it as a
  // prvalue, which C++17 builds in place.
  class Turn {
   public:
    Turn(PartitionTurns& owner, Key key) : owner_(owner), key_(std::move(key)) {}
    ~Turn() { owner_.release(key_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    PartitionTurns& owner_;
    Key key_;
  };

  // Blocks until no other Turn holds the same handle, topic and partition, then marks the key
  // busy. Because the handle pointer is part of the key, reads through different handles never
  // wait for each other.
  Turn take(Key key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.insert(key);
    return Turn(*this, std::move(key));
  }

 private:
  // The lock is dropped before notify_all so woken waiters can take it at once. All waiters are
  // woken because each waits for its own key and re-checks it.
  void release(const Key& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<Key> busy_;
};

// A function-local static, built on first use and shared by every read in the process.
PartitionTurns& partition_turns() {
  static PartitionTurns turns;
  return turns;
}

void log_consumer_error(const ReadPlace& place, std::string_view error) {
  logging::error(fmt::format("Startconsumer kafka: error while consuming {}/{}: {}  Cluster={}", place.topic,
                             place.partition, error, place.kafkacluster));
}

// Drains a started partition up to `range.high`, collecting what lies at or
// after `offset`.
ReadResult drain(rd_kafka_topic_t* rkt, const ReadPlace& place, std::int64_t offset, const PartitionRange& range,
                 const std::string& consumerid, const std::string& generated) {
  ReadResult result;
  // high is one past the newest held offset, so reaching high - 1 means the read has caught up.
  // Example: low 0, high 10, start 5: offsets 5 to 9 are read, and the read ends after 9.
  const std::int64_t last_held = range.high - 1;
  std::size_t collected = 0;
  auto last_arrival = std::chrono::steady_clock::now();
  while (true) {
    // A null message means nothing arrived in the slice, or an error. Only a time-out keeps the
    // loop going, and only until no record has arrived for max_idle_wait().
    MessagePtr message(rd_kafka_consume(rkt, place.partition, kWaitSliceMs));
    if (!message) {
      if (rd_kafka_last_error() != RD_KAFKA_RESP_ERR__TIMED_OUT) {
        log_consumer_error(place, rd_kafka_err2str(rd_kafka_last_error()));
        break;
      }
      if (std::chrono::steady_clock::now() - last_arrival >= max_idle_wait()) break;
      continue;
    }
    last_arrival = std::chrono::steady_clock::now();
    // An end-of-partition event also counts as an arrival, and it ends the read with what has been
    // collected.
    if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) break;
    if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
      log_consumer_error(place, rd_kafka_message_errstr(message.get()));
      break;
    }
    // Records below `offset` can arrive when the start came from the rewind search. They are
    // skipped and not counted toward kMaxRecordsPerRead, but they still move the read toward high
    // - 1.
    if (message->offset >= offset) {
      // Set before the empty check, so an empty record still reports its offset as the last one
      // received.
      result.last_offset = message->offset;
      const std::string_view value(static_cast<const char*>(message->payload), message->len);
      if (value.empty()) {
        logging::warn(fmt::format(
            "Startconsumer No data found in topic: {} on Cluster={}, Partition={}, Offset={}.  Your data may be "
            "too old, or you are consuming too much data, or you have no data in the topic - produce more data "
            "asap",
            place.topic, place.kafkacluster, place.partition, offset));
        break;
      }
      append_envelope(result.records, value, message->offset, consumerid, generated, place.partition);
      result.records += ',';
      ++collected;
    }
    // Only collected records count toward the cap, so the 1000th collected record ends the read
    // even below the high watermark.
    if (message->offset >= last_held || collected >= kMaxRecordsPerRead) break;
  }
  return result;
}

}  // namespace

kafka::Properties page_consumer_settings() { return {{"fetch.wait.max.ms", std::string(kPageFetchWaitMs)}}; }

std::chrono::milliseconds max_idle_wait() { return std::chrono::milliseconds(max_idle_wait_ms.load()); }

void set_max_idle_wait(std::chrono::milliseconds wait) { max_idle_wait_ms.store(wait.count()); }

// Runs two searches. The first goes forward from `offset`; the second tries smainoffset - 50
// through smainoffset. Example: offset 500, smainoffset 40, low 0, high 450: halfsm is 20, so
// offsets 500 to 521 are tried and refused. Then -10 to -3 are refused, and -2 opens at low, which
// is 0.
std::optional<std::int64_t> find_start_offset(const ReadPlace& place, std::int64_t offset, std::int64_t smainoffset,
                                              const std::optional<PartitionRange>& range, const std::string& error) {
  // An offset the partition holds (its newest, the next to be written, included).
  const auto opens = [&](std::int64_t at) -> std::optional<std::int64_t> {
    // Without a known range nothing opens, so both searches only log and the result is nothing.
    if (!range) return std::nullopt;
    if (at == RD_KAFKA_OFFSET_BEGINNING) return range->low;
    // The end maps to high, the offset the next record will get; Startconsumer treats a start at
    // high as nothing to read. For the same reason the bounds check below includes high.
    if (at == RD_KAFKA_OFFSET_END) return range->high;
    if (at >= range->low && at <= range->high) return at;
    return std::nullopt;
  };
  // With a known range every refusal is out of range; without one, the logs show the watermark
  // query's error.
  const std::string refusal = range ? rd_kafka_err2str(RD_KAFKA_RESP_ERR_OFFSET_OUT_OF_RANGE) : error;
  const std::int64_t halfsm = std::min<std::int64_t>(smainoffset / 2, 100);
  std::optional<std::int64_t> last_tried;

  // The break is checked after each attempt, so ki runs from 0 to at most halfsm + 1 and never
  // past smainoffset.
  for (std::int64_t ki = 0; ki <= smainoffset; ++ki) {
    const std::int64_t at = offset + ki;
    last_tried = at;
    if (const auto opened = opens(at)) {
      logging::info(fmt::format("consume Valid offset found at OFFSET={}, ki={} - Reading partition={} for topic={} "
                                "on Cluster={}",
                                at, ki, place.partition, place.topic, place.kafkacluster));
      return opened;
    }
    if (ki == 0) {
      logging::warn(fmt::format("consume Invalid OFFSET={} will re-try - Reading partition={} for topic={}, "
                                "Cluster={}:{}",
                                at, place.partition, place.topic, place.kafkacluster, refusal));
    }
    if (ki > halfsm) {
      logging::warn(fmt::format("consume No messages found in Topic={} ki= {} smainoffset= {} Cluster= {} "
                                "partition= {}",
                                place.topic, ki, smainoffset, place.kafkacluster, place.partition));
      break;
    }
  }

  logging::warn(fmt::format("consume Offset={} not found - Reading partition={} for topic={}, Cluster={}.  Will try "
                            "rewinding offsets",
                            last_tried ? std::to_string(*last_tried) : std::string(), place.partition, place.topic,
                            place.kafkacluster));
  // The sentinels -2 and -1 can fall in this span only while smainoffset is below 50.
  for (std::int64_t at = smainoffset - 50; at <= smainoffset; ++at) {
    last_tried = at;
    if (const auto opened = opens(at)) return opened;
  }
  logging::warn(fmt::format("consume Offset={} not found - Reading partition={} for topic={}, Cluster={}.  Still no "
                            "data found",
                            *last_tried, place.partition, place.topic, place.kafkacluster));
  return std::nullopt;
}

// Each read sets client.id and turns auto-commit off on `config` before touching the handle.
ReadResult Startconsumer(const std::shared_ptr<kafka::Connection>& master, const std::shared_ptr<kafka::Config>& config,
                         const std::string& topic, std::int32_t partition, std::int64_t offset,
                         const std::string& consumerid, std::int64_t smainoffset, const std::string& kafkacluster,
                         const std::shared_ptr<kafka::Connection>& offsets_client) {
  if (config) {
    config->set("client.id", kafka::kClientId);
    config->set("enable.auto.commit", "false");
  }
  logging::info(fmt::format("Startconsumer Topic={} offset= {}, Partition = {}, lastoffset={},Topicid={},Comingfrom={},"
                            "Filter={},consumerid={}, cluster={}, Formattype=-99",
                            topic, offset, partition, smainoffset, -999, "", "", consumerid, kafkacluster));
  // One timestamp serves the whole read, and every record's Generated member carries it.
  const std::string generated = timestamp_text(std::chrono::system_clock::now());
  const ReadPlace place{topic, partition, kafkacluster};

  // Refused input returns the offset as given with empty records, without touching any handle.
  if (offset < 0 || partition < 0) {
    logging::warn(fmt::format("Startconsumer Invalid offset or partition: Topic={}, Partition={}, Offset={}, "
                              "Cluster={}",
                              topic, partition, offset, kafkacluster));
    return {"", offset};
  }

  logging::info("consume Topics=]");
  logging::print_line("[" + topic + "]");
  if (topic.find(kConsumerOffsetsTopic) != std::string::npos) return {"", 0};

  const auto not_opened = [&] {
    logging::warn(fmt::format("Startconsumer consuming topic={} on cluster={}, Partition={}, Offset={}.   Either "
                              "topic does not exist or your offset does not exist",
                              topic, kafkacluster, partition, offset));
    return ReadResult{"", offset};
  };

  // Without a handle the start search still runs with no range, so its log lines appear; it always
  // finds nothing.
  if (!master) {
    (void)find_start_offset(place, offset, smainoffset, std::nullopt, "no consumer is open for this page");
    return not_opened();
  }
  rd_kafka_t* rk = master->handle();
  // Held until the function returns, after rd_kafka_consume_stop. The next read of this partition
  // through the same handle therefore starts only after this one has stopped it.
  const auto turn = partition_turns().take({rk, topic, partition});

  std::optional<PartitionRange> range;
  PartitionRange held;
  // Without a separate client, the watermarks are asked on the reading handle itself.
  rd_kafka_t* asked = offsets_client ? offsets_client->handle() : rk;
  const rd_kafka_resp_err_t err = rd_kafka_query_watermark_offsets(
      asked, topic.c_str(), partition, &held.low, &held.high, static_cast<int>(kOffsetQueryTimeout.count()));
  // On a failed query range stays empty, so the search can only fail, and its logs carry
  // librdkafka's text for err.
  if (err == RD_KAFKA_RESP_ERR_NO_ERROR) range = held;
  const auto start = find_start_offset(place, offset, smainoffset, range, rd_kafka_err2str(err));
  // A start exists only when range was set, so range may be dereferenced below. Example: a start
  // of -1 maps to high, so nothing is read and the last offset is 0.
  if (!start) return not_opened();
  // Nothing held at or after the start: answer at once.
  if (*start >= range->high) return {"", 0};

  TopicPtr rkt(rd_kafka_topic_new(rk, topic.c_str(), nullptr));
  // A start that librdkafka refuses is reported like a missing topic, with the requested offset.
  if (!rkt || rd_kafka_consume_start(rkt.get(), partition, *start) == -1) return not_opened();
  ReadResult result = drain(rkt.get(), place, offset, *range, consumerid, generated);
  // Stops fetching into this partition's queue so that a later read can start it again.
  rd_kafka_consume_stop(rkt.get(), partition);
  return result;
}

}  // namespace kafkaconsumer
