/*
 * Starts the mock cluster tool as a child process and takes its bootstrap list from the first line
 * the tool prints; read_topic then reads topics back with a librdkafka consumer. read_topic first
 * polls metadata until the topic reports partitions. It then assigns every partition by hand from
 * its beginning, so no group rebalance has to happen, and polls messages until enough arrive or
 * one shared deadline passes. Each librdkafka object is held in a CPtr wrapper and is destroyed
 * when its scope ends.
 */
#include "support/mock_kafka.hpp"

#include <librdkafka/rdkafka.h>

#include <stdexcept>
#include <thread>

#include "common/cptr.hpp"

namespace testsupport {
namespace {

// Upper bound for the tool to print its first line; a slower start makes the constructor throw.
constexpr std::chrono::seconds kStartTimeout{15};

using KafkaPtr = common::CPtr<rd_kafka_t, rd_kafka_destroy>;
using ConfPtr = common::CPtr<rd_kafka_conf_t, rd_kafka_conf_destroy>;
using PartitionListPtr = common::CPtr<rd_kafka_topic_partition_list_t, rd_kafka_topic_partition_list_destroy>;
using MessagePtr = common::CPtr<rd_kafka_message_t, rd_kafka_message_destroy>;

// Log callback that drops every line, so the consumer's connection messages stay out of test
// output.
void quiet_log(const rd_kafka_t*, int, const char*, const char*) {}

// Makes one metadata request limited to this topic. It returns 0 when the request fails, the topic
// is absent or the topic reports an error; callers treat 0 as "not ready yet".
int partition_count(rd_kafka_t* rk, const std::string& topic, int timeout_ms) {
  using TopicPtr = common::CPtr<rd_kafka_topic_t, rd_kafka_topic_destroy>;
  TopicPtr handle(rd_kafka_topic_new(rk, topic.c_str(), nullptr));
  const rd_kafka_metadata_t* metadata = nullptr;
  if (rd_kafka_metadata(rk, 0, handle.get(), &metadata, timeout_ms) != RD_KAFKA_RESP_ERR_NO_ERROR) return 0;
  int count = 0;
  if (metadata->topic_cnt == 1 && metadata->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR) {
    count = metadata->topics[0].partition_cnt;
  }
  rd_kafka_metadata_destroy(metadata);
  return count;
}

}  // namespace

// Arguments are the binary, --brokers N, one --topic pair per entry, then --sample-data if asked.
// For example, one broker and topic "orders:3" give [binary, --brokers, 1, --topic, orders:3].
MockKafka::MockKafka(Options options) : workdir_(make_temp_dir("strandix-mock-kafka")) {
  std::vector<std::string> argv{STRANDIX_MOCK_KAFKA_BINARY, "--brokers", std::to_string(options.brokers)};
  for (const auto& topic : options.topics) {
    argv.emplace_back("--topic");
    argv.push_back(topic);
  }
  if (options.sample_data) argv.emplace_back("--sample-data");
  process_ = std::make_unique<ChildProcess>(std::move(argv), workdir_);
  if (!process_->wait_for_stdout("\n", kStartTimeout)) {
    throw std::runtime_error("strandix-mock-kafka printed no bootstrap list: " + process_->stderr_text());
  }
  const std::string out = process_->stdout_text();
  // Only the text before the first newline is kept; the wait above has already seen one.
  bootstrap_ = out.substr(0, out.find('\n'));
}

std::vector<KafkaRecord> read_topic(const std::string& bootstrap, const std::string& topic, std::size_t min_count,
                                    std::chrono::milliseconds timeout) {
  std::vector<KafkaRecord> records;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char errstr[512];
  ConfPtr conf(rd_kafka_conf_new());
  rd_kafka_conf_set_log_cb(conf.get(), quiet_log);
  if (rd_kafka_conf_set(conf.get(), "bootstrap.servers", bootstrap.c_str(), errstr, sizeof errstr) !=
          RD_KAFKA_CONF_OK ||
      rd_kafka_conf_set(conf.get(), "group.id", "strandix-test-reader", errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
    throw std::runtime_error(errstr);
  }
  // rd_kafka_new takes ownership of conf only when it succeeds, so conf is released only after the
  // check; on failure its wrapper still frees it.
  KafkaPtr rk(rd_kafka_new(RD_KAFKA_CONSUMER, conf.get(), errstr, sizeof errstr));
  if (!rk) throw std::runtime_error(errstr);
  (void)conf.release();

  int partitions = 0;
  // Right after the tool starts, metadata may not list the topic yet. The loop asks again every
  // 100 ms, each request capped at one second, until partitions appear or the deadline passes. If
  // none appear, the assignment is empty and the deadline is already over.
  while (partitions == 0 && std::chrono::steady_clock::now() < deadline) {
    partitions = partition_count(rk.get(), topic, 1000);
    if (partitions == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  PartitionListPtr assignment(rd_kafka_topic_partition_list_new(partitions));
  for (int p = 0; p < partitions; ++p) {
    rd_kafka_topic_partition_list_add(assignment.get(), topic.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
  }
  // Assigning manually from the beginning reads records already on the topic, whatever offsets the
  // group id may hold.
  rd_kafka_assign(rk.get(), assignment.get());
  while (records.size() < min_count && std::chrono::steady_clock::now() < deadline) {
    MessagePtr message(rd_kafka_consumer_poll(rk.get(), 100));
    // Empty polls and error events are skipped and do not count toward min_count.
    if (!message || message->err != RD_KAFKA_RESP_ERR_NO_ERROR) continue;
    KafkaRecord record;
    record.partition = message->partition;
    record.offset = message->offset;
    if (message->key != nullptr) record.key.assign(static_cast<const char*>(message->key), message->key_len);
    if (message->payload != nullptr) record.value.assign(static_cast<const char*>(message->payload), message->len);
    records.push_back(std::move(record));
  }
  // Unassigns and closes the consumer before the wrapper destroys the handle.
  rd_kafka_assign(rk.get(), nullptr);
  rd_kafka_consumer_close(rk.get());
  return records;
}

}  // namespace testsupport
