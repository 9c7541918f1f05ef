#pragma once
// A mock Kafka cluster on loopback for integration tests: starts the
// strandix-mock-kafka tool in a child process and reads its bootstrap list.
// Also a small reader to check what reached a topic.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

class MockKafka {
 public:
  struct Options {
    int brokers = 1;
    std::vector<std::string> topics;  // "NAME:PARTITIONS"
    bool sample_data = false;
  };

  // Throws std::runtime_error when the tool prints no bootstrap list in time.
  explicit MockKafka(Options options);
  MockKafka() : MockKafka(Options{}) {}

  const std::string& bootstrap() const { return bootstrap_; }
  ChildProcess& process() { return *process_; }

 private:
  std::string workdir_;
  std::unique_ptr<ChildProcess> process_;
  std::string bootstrap_;
};

struct KafkaRecord {
  int32_t partition = -1;
  int64_t offset = -1;
  std::string key;
  std::string value;
};

// Reads every partition of `topic` from its start until at least `min_count`
// records have arrived or `timeout` has passed; returns what was read.
std::vector<KafkaRecord> read_topic(const std::string& bootstrap, const std::string& topic, std::size_t min_count,
                                    std::chrono::milliseconds timeout);

}  // namespace testsupport
