/*
 * Sends records synchronously through cached librdkafka producers. Startproducer looks up a
 * producer by configuration identity and broker list, and opens one through InitKafkaEventClient
 * when none fits. Producer::send queues the record with a heap promise as its opaque and blocks on
 * the matching future until deliver, run by the delivery-report callback, fulfils it. Any failure
 * other than a refused record drops the cached producer, so the next call reconnects.
 */
#include "kafkaproducer/producer.hpp"

#include <future>
#include <map>
#include <mutex>
#include <tuple>

#include "logging/log.hpp"

namespace kafkaproducer {
namespace {

struct Delivery {
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  int32_t partition = -1;
  int64_t offset = -1;
};

// Runs on the connection's serving thread; hands the outcome to the waiting caller.
void deliver(rd_kafka_t*, const rd_kafka_message_t* message, void*) {
  // The opaque is the promise that send released; holding it in a unique_ptr frees it once the
  // value is set. Records queued without an opaque are ignored.
  std::unique_ptr<std::promise<Delivery>> waiter(static_cast<std::promise<Delivery>*>(message->_private));
  if (!waiter) return;
  waiter->set_value(Delivery{message->err, message->partition, message->offset});
}

// Margin past the delivery time-out before a caller stops waiting for its report.
constexpr std::chrono::seconds kReportGrace{5};
// Producers kept at once; more distinct (configuration, broker list) pairs than
// this evict the oldest.
constexpr std::size_t kMaxCachedProducers = 8;

// Producers by (configuration identity, broker list). A producer made from an
// older state of its configuration is replaced on the next call.
class ProducerCache {
 public:
  // A producer whose connection was built from an older generation of the configuration is dropped
  // here, so the caller opens a fresh one with the current settings.
  std::shared_ptr<Producer> find(const kafka::Config& config, const std::string& servers) {
    std::lock_guard lock(mutex_);
    auto it = producers_.find({config.id(), servers});
    if (it == producers_.end()) return nullptr;
    if (it->second.producer->connection().config_generation() != config.generation()) {
      producers_.erase(it);
      return nullptr;
    }
    return it->second.producer;
  }

  void store(const kafka::Config& config, const std::string& servers, std::shared_ptr<Producer> producer) {
    std::lock_guard lock(mutex_);
    // Only a new key can overflow the cache. The victim is the entry stored longest ago, because
    // find does not refresh `stored`.
    if (producers_.size() >= kMaxCachedProducers && !producers_.contains({config.id(), servers})) {
      auto oldest = producers_.begin();
      for (auto it = producers_.begin(); it != producers_.end(); ++it) {
        if (it->second.stored < oldest->second.stored) oldest = it;
      }
      producers_.erase(oldest);
    }
    // clock_ is a counter, not a time; each store gets a larger value than every earlier one.
    producers_[{config.id(), servers}] = Entry{std::move(producer), ++clock_};
  }

  // Drops `producer` if it is still the cached one, so the next call reconnects.
  void forget(const kafka::Config& config, const std::string& servers, const Producer* producer) {
    std::lock_guard lock(mutex_);
    auto it = producers_.find({config.id(), servers});
    // Compared by pointer, so a producer that another caller stored meanwhile is kept.
    if (it != producers_.end() && it->second.producer.get() == producer) producers_.erase(it);
  }

 private:
  struct Entry {
    std::shared_ptr<Producer> producer;
    std::uint64_t stored = 0;
  };
  std::mutex mutex_;
  std::map<std::tuple<std::uint64_t, std::string>, Entry> producers_;
  std::uint64_t clock_ = 0;
};

ProducerCache& cache() {
  static ProducerCache instance;
  return instance;
}

// Failures that say nothing about the producer's health: the record itself was refused.
bool is_record_refusal(rd_kafka_resp_err_t err) {
  return err == RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE || err == RD_KAFKA_RESP_ERR_INVALID_MSG_SIZE ||
         err == RD_KAFKA_RESP_ERR__INVALID_ARG;
}

}  // namespace

kafka::Properties producer_additions() {
  // Reports are needed for successes too: send waits for one on every record, so error-only
  // reports would leave each success waiting until wait_for times out.
  return {{"delivery.report.only.error", "false"}, {"message.max.bytes", std::to_string(kMaxRecordBytes)}};
}

InitResult InitKafkaEventClient(const std::vector<std::string>& hosts, const std::shared_ptr<kafka::Config>& config) {
  InitResult result;
  if (!config) {
    result.error = "no Kafka configuration";
  } else {
    config->set_all(producer_additions());
    const auto customize = [](rd_kafka_conf_t* conf) {
      char errstr[256];
      // librdkafka fails a record that is not acknowledged within kDeliveryTimeout, here 30000 ms,
      // so its report arrives before send's longer wait ends.
      rd_kafka_conf_set(conf, "message.timeout.ms",
                        std::to_string(std::chrono::milliseconds(kDeliveryTimeout).count()).c_str(), errstr,
                        sizeof errstr);
      rd_kafka_conf_set_dr_msg_cb(conf, deliver);
    };
    auto created = kafka::Connection::create(kafka::HandleKind::Producer, *config, kafka::join(hosts, ","), customize);
    result.error = std::move(created.error);
    // Each step runs only when the one before left no error, so the producer is built only after
    // the cluster has answered.
    if (result.error.empty()) result.error = created.connection->await_cluster(kafka::open_timeout());
    if (result.error.empty()) result.producer = std::make_shared<Producer>(std::move(created.connection));
  }
  if (!result.error.empty()) logging::error("InitKafkaEventClient " + result.error);
  return result;
}

ProduceResult Producer::send(std::string_view topic, std::string_view message, std::string_view key,
                             rd_kafka_resp_err_t* code) {
  ProduceResult result;
  rd_kafka_resp_err_t ignored = RD_KAFKA_RESP_ERR_NO_ERROR;
  // A local sink lets the code below write *code unconditionally.
  if (code == nullptr) code = &ignored;
  auto waiter = std::make_unique<std::promise<Delivery>>();
  std::future<Delivery> report = waiter->get_future();
  const std::string topic_name(topic);
  // With RD_KAFKA_MSG_F_COPY librdkafka copies the value, so `message` need not outlive the call.
  // The promise pointer travels as the opaque and comes back to deliver as _private.
  const rd_kafka_resp_err_t queued = rd_kafka_producev(
      connection_->handle(), RD_KAFKA_V_TOPIC(topic_name.c_str()),
      RD_KAFKA_V_VALUE(const_cast<char*>(message.data()), message.size()),
      RD_KAFKA_V_KEY(key.data(), key.size()), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_OPAQUE(waiter.get()), RD_KAFKA_V_END);
  *code = queued;
  // When queueing fails no report will come, and the unique_ptr still owns and frees the promise.
  if (queued != RD_KAFKA_RESP_ERR_NO_ERROR) {
    result.error = rd_kafka_err2str(queued);
    return result;
  }
  (void)waiter.release();  // the delivery report owns it now

  // Waits 35 seconds in all. After a time-out the pending report still owns the promise; setting
  // it later only fills a shared state that nobody reads.
  if (report.wait_for(kDeliveryTimeout + kReportGrace) != std::future_status::ready) {
    *code = RD_KAFKA_RESP_ERR__TIMED_OUT;
    result.error = "no acknowledgement from the cluster";
    return result;
  }
  const Delivery delivery = report.get();
  *code = delivery.err;
  if (delivery.err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    result.error = rd_kafka_err2str(delivery.err);
    return result;
  }
  result.partition = std::to_string(delivery.partition);
  result.offset = std::to_string(delivery.offset);
  return result;
}

ProduceResult Startproducer(const std::vector<std::string>& hosts, const std::shared_ptr<kafka::Config>& config,
                            std::string_view topic, std::string_view message, std::string_view key) {
  logging::info("Startproducer Kafka host/port=");
  logging::print_line("[" + kafka::join(hosts, " ") + "]");

  const std::string servers = kafka::join(hosts, ",");
  // Without a configuration no lookup happens, and InitKafkaEventClient returns the error. It
  // yields a producer only for a non-null config, so the *config uses below are valid.
  std::shared_ptr<Producer> producer = config ? cache().find(*config, servers) : nullptr;
  if (!producer) {
    InitResult init = InitKafkaEventClient(hosts, config);
    if (!init.producer) {
      logging::warn("Startproducer Writing message - " + std::string(topic) + ":" + init.error);
      return ProduceResult{init.error};
    }
    producer = std::move(init.producer);
    cache().store(*config, servers, producer);
  }

  rd_kafka_resp_err_t code = RD_KAFKA_RESP_ERR_NO_ERROR;
  ProduceResult result = producer->send(topic, message, key, &code);
  // After a failure, the cached producer is kept only for is_record_refusal codes.
  if (!result.ok()) {
    logging::error("Startproducer Sending message - " + std::string(topic) + ":" + result.error);
    // A refused record says nothing about the connection; any other failure
    // makes the next call open a fresh producer, checking the cluster first.
    if (!is_record_refusal(code)) cache().forget(*config, servers, producer.get());
  }
  return result;
}

}  // namespace kafkaproducer
