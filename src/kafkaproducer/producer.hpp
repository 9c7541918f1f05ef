#pragma once
// The synchronous producer through which every record the system writes goes.
// One long-lived producer is kept per configuration variant and broker list;
// each call still waits for the broker's acknowledgement of its own record.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kafka/config.hpp"
#include "kafka/connection.hpp"

namespace kafkaproducer {

// The largest record a producer sends (librdkafka counts the record's framing too).
inline constexpr std::size_t kMaxRecordBytes = 2'000'000;
// How long a record may wait for its acknowledgement before it counts as failed.
inline constexpr std::chrono::seconds kDeliveryTimeout{30};

struct ProduceResult {
  std::string error;  // empty on success
  std::string partition = "-1";
  std::string offset = "-1";
  bool ok() const { return error.empty(); }
};

class Producer {
 public:
  explicit Producer(std::shared_ptr<kafka::Connection> connection) : connection_(std::move(connection)) {}

  // Sends one record and waits for its acknowledgement. `code`, when given,
  // receives librdkafka's error code.
  ProduceResult send(std::string_view topic, std::string_view message, std::string_view key,
                     rd_kafka_resp_err_t* code = nullptr);

  const kafka::Connection& connection() const { return *connection_; }

 private:
  std::shared_ptr<kafka::Connection> connection_;
};

// The properties InitKafkaEventClient adds to the configuration it is given.
kafka::Properties producer_additions();

struct InitResult {
  std::shared_ptr<Producer> producer;  // empty on failure
  std::string error;
};

// Adds the producer settings to `config` in place and opens a producer on the
// hosts once the cluster answers; on failure prints ERROR "InitKafkaEventClient ...".
InitResult InitKafkaEventClient(const std::vector<std::string>& hosts, const std::shared_ptr<kafka::Config>& config);

// Sends one record to `topic` and returns where it was stored ("-1", "-1" and
// the error on failure), with the console lines of each outcome.
ProduceResult Startproducer(const std::vector<std::string>& hosts, const std::shared_ptr<kafka::Config>& config,
                            std::string_view topic, std::string_view message, std::string_view key);

}  // namespace kafkaproducer
