/*
 * Seeds a partition of a topic through a librdkafka producer and blocks until every record is
 * acknowledged. It also builds numbered JSON values to seed with. Delivery reports increment an
 * int through the opaque pointer, so produce_records throws on a queueing error, a flush timeout
 * or any failed delivery.
 */
#include "support/kafka_seed.hpp"

#include <librdkafka/rdkafka.h>

#include <stdexcept>

#include "common/cptr.hpp"

namespace testsupport {
namespace {

using KafkaPtr = common::CPtr<rd_kafka_t, rd_kafka_destroy>;
using ConfPtr = common::CPtr<rd_kafka_conf_t, rd_kafka_conf_destroy>;

constexpr int kFlushTimeoutMs = 15'000;

// Drops librdkafka's log lines so they do not clutter test output.
void quiet_log(const rd_kafka_t*, int, const char*, const char*) {}

void count_failure(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
  if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) ++*static_cast<int*>(opaque);
}

}  // namespace

void produce_records(const std::string& bootstrap, const std::string& topic, std::int32_t partition,
                     const std::vector<std::string>& values) {
  int failures = 0;
  char errstr[512];
  ConfPtr conf(rd_kafka_conf_new());
  rd_kafka_conf_set_log_cb(conf.get(), quiet_log);
  rd_kafka_conf_set_dr_msg_cb(conf.get(), count_failure);
  // The opaque points at a local counter. The delivery callbacks run during rd_kafka_flush, within
  // this call.
  rd_kafka_conf_set_opaque(conf.get(), &failures);
  if (rd_kafka_conf_set(conf.get(), "bootstrap.servers", bootstrap.c_str(), errstr, sizeof errstr) !=
          RD_KAFKA_CONF_OK ||
      rd_kafka_conf_set(conf.get(), "linger.ms", "5", errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
    // errstr names the setting that was rejected.
    throw std::runtime_error(errstr);
  }
  KafkaPtr rk(rd_kafka_new(RD_KAFKA_PRODUCER, conf.get(), errstr, sizeof errstr));
  if (!rk) throw std::runtime_error(errstr);
  (void)conf.release();
  for (const auto& value : values) {
    const auto err = rd_kafka_producev(rk.get(), RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
                                       RD_KAFKA_V_VALUE(const_cast<char*>(value.data()), value.size()),
                                       RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END);
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR) throw std::runtime_error(rd_kafka_err2str(err));
  }
  // Flush serves delivery reports for up to 15 seconds and fails if records are still
  // unacknowledged.
  if (rd_kafka_flush(rk.get(), kFlushTimeoutMs) != RD_KAFKA_RESP_ERR_NO_ERROR) {
    throw std::runtime_error("records not acknowledged in time");
  }
  if (failures > 0) throw std::runtime_error(std::to_string(failures) + " records failed");
}

// For example, count 3 and first 5 give {"n":5}, {"n":6} and {"n":7}. A count of 0 gives an empty
// list.
std::vector<std::string> numbered_records(int count, int first) {
  std::vector<std::string> values;
  values.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) values.push_back("{\"n\":" + std::to_string(i) + "}");
  return values;
}

}  // namespace testsupport
