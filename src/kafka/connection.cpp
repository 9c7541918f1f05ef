/*
 * Opens librdkafka handles and keeps each one served until it is destroyed. create builds the
 * librdkafka configuration from a Config snapshot, adds the bootstrap servers and an error
 * callback that writes into an ErrorState owned by the Connection, then starts a thread that polls
 * the main queue. The two open functions then call await_cluster, which retries metadata requests
 * in short slices until one succeeds, a fatal or all-brokers-down error is recorded, or the
 * deadline passes. The callback runs on the polling thread while await_cluster reads the same
 * state, so both sides take its mutex.
 */
#include "kafka/connection.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace kafka {
namespace {

// Atomic so tests can change the open wait while other threads are opening connections; the value
// is in milliseconds.
std::atomic<long long> open_timeout_ms{kOpenTimeout.count()};

// How long one metadata attempt may take before the error state is looked at again.
constexpr std::chrono::milliseconds kMetadataSlice{250};
// How long the serving thread blocks in one poll; it bounds how long closing waits.
constexpr int kServePollMs = 100;
// The producer's destructor waits up to this long for queued messages before the handle is
// destroyed.
constexpr int kProducerCloseFlushMs = 5000;

// Only the fatal code sets fatal. All-brokers-down fills last_reason only when it is still empty,
// so an earlier, more specific reason survives. Every other error overwrites last_reason.
void record_error(rd_kafka_t*, int err, const char* reason, void* opaque) {
  auto* state = static_cast<Connection::ErrorState*>(opaque);
  std::lock_guard lock(state->mutex);
  const auto code = static_cast<rd_kafka_resp_err_t>(err);
  if (code == RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN) {
    state->all_brokers_down = true;
    // Keep the broker's own reason (for example "Connection refused") when there is one.
    if (state->last_reason.empty()) state->last_reason = reason != nullptr ? reason : rd_kafka_err2str(code);
    return;
  }
  if (code == RD_KAFKA_RESP_ERR__FATAL) state->fatal = true;
  state->last_reason = reason != nullptr ? reason : rd_kafka_err2str(code);
}

rd_kafka_type_t librdkafka_type(HandleKind kind) {
  return kind == HandleKind::Consumer ? RD_KAFKA_CONSUMER : RD_KAFKA_PRODUCER;
}

std::string_view open_name(HandleKind kind) {
  return kind == HandleKind::Consumer ? "Openconnectionconsumer" : "Openconnectionclient";
}

// The shared part of both opens: the console lines and the bounded wait.
OpenResult open_connection(HandleKind kind, const std::string& servers, const std::shared_ptr<Config>& config,
                           std::string_view success_text) {
  const std::string name(open_name(kind));
  logging::print_line(logging::line_head(logging::Level::Info, name + " Connecting to: ") + " " + servers);
  OpenResult result;
  if (!config) {
    result.error = "no Kafka configuration";
  } else {
    // The additions stay in the shared configuration for every later user.
    if (kind == HandleKind::Consumer) config->set_all(consumer_additions());
    auto created = Connection::create(kind, *config, servers);
    result.error = std::move(created.error);
    if (result.error.empty()) {
      // A connection that fails the wait is dropped here, and its destructor stops the polling
      // thread.
      result.error = created.connection->await_cluster(open_timeout());
      if (result.error.empty()) result.connection = std::move(created.connection);
    }
  }
  if (!result.error.empty()) {
    logging::error(name + " Cannot open connection to new client - " + result.error);
  } else {
    logging::info(std::string(success_text));
  }
  return result;
}

}  // namespace

std::chrono::milliseconds open_timeout() { return std::chrono::milliseconds(open_timeout_ms.load()); }

void set_open_timeout(std::chrono::milliseconds timeout) { open_timeout_ms.store(timeout.count()); }

Connection::Connection(HandleKind kind, std::unique_ptr<ErrorState> errors)
    : kind_(kind), errors_(std::move(errors)) {}

Connection::Created Connection::create(HandleKind kind, const Config& config, const std::string& servers,
                                       const Customize& customize) {
  Created created;
  Config::Built built = config.make_conf();
  if (!built.conf) {
    created.error = std::move(built.error);
    return created;
  }
  char errstr[512];
  if (rd_kafka_conf_set(built.conf.get(), "bootstrap.servers", servers.c_str(), errstr, sizeof errstr) !=
      RD_KAFKA_CONF_OK) {
    created.error = errstr;
    return created;
  }
  auto errors = std::make_unique<ErrorState>();
  // record_error casts this opaque back to the ErrorState, which the Connection keeps for as long
  // as the handle lives.
  rd_kafka_conf_set_opaque(built.conf.get(), errors.get());
  rd_kafka_conf_set_error_cb(built.conf.get(), record_error);
  // Runs last, so it can override any shared property or the bootstrap servers.
  if (customize) customize(built.conf.get());

  rd_kafka_t* rk = rd_kafka_new(librdkafka_type(kind), built.conf.get(), errstr, sizeof errstr);
  if (rk == nullptr) {
    created.error = errstr;  // the configuration is still ours to free
    return created;
  }
  (void)built.conf.release();  // rd_kafka_new took it over

  std::shared_ptr<Connection> connection(new Connection(kind, std::move(errors)));
  connection->config_generation_ = built.generation;
  connection->rk_.reset(rk);
  // The thread captures the raw handle. The destructor joins it before rk_ is reset, so polling
  // never touches a destroyed handle.
  connection->server_ = std::jthread([rk](std::stop_token stop) {
    while (!stop.stop_requested()) rd_kafka_poll(rk, kServePollMs);
  });
  created.connection = std::move(connection);
  return created;
}

// Order matters: a producer flushes while the poller still serves delivery reports, then the
// poller is stopped and joined, and only then is a consumer closed and the handle destroyed.
Connection::~Connection() {
  if (!rk_) return;
  if (kind_ == HandleKind::Producer) rd_kafka_flush(rk_.get(), kProducerCloseFlushMs);
  server_.request_stop();
  if (server_.joinable()) server_.join();
  if (kind_ == HandleKind::Consumer) rd_kafka_consumer_close(rk_.get());
  rk_.reset();
}

// With a 1000 ms timeout there are at most four 250 ms attempts. An attempt that fails early
// sleeps until its slice ends, so attempts start 250 ms apart. The last slice is cut to what is
// left: a 1100 ms timeout ends with a 100 ms attempt.
std::string Connection::await_cluster(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  rd_kafka_resp_err_t last = RD_KAFKA_RESP_ERR__TIMED_OUT;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto slice = std::min(left, kMetadataSlice);
    const auto attempt_end = std::chrono::steady_clock::now() + slice;
    const rd_kafka_metadata_t* metadata = nullptr;
    // An all_topics value of 0 asks only for topics already known locally; only whether the
    // cluster answers matters here.
    last = rd_kafka_metadata(rk_.get(), 0, nullptr, &metadata, static_cast<int>(slice.count()));
    if (last == RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_metadata_destroy(metadata);
      return {};
    }
    {
      std::lock_guard lock(errors_->mutex);
      // An all-brokers-down or fatal error ends the wait at once with the recorded reason, without
      // waiting out the deadline.
      if (errors_->all_brokers_down || errors_->fatal) return errors_->last_reason;
    }
    // An attempt that failed at once is not repeated before its slice is over.
    std::this_thread::sleep_until(attempt_end);
  }
  std::lock_guard lock(errors_->mutex);
  // A transport error is reported with the time-out text, followed by ": " and the last recorded
  // reason when there is one.
  std::string reason = rd_kafka_err2str(last == RD_KAFKA_RESP_ERR__TRANSPORT ? RD_KAFKA_RESP_ERR__TIMED_OUT : last);
  if (!errors_->last_reason.empty()) reason += ": " + errors_->last_reason;
  return reason;
}

Properties consumer_additions() {
  return {{"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}};
}

OpenResult Openconnectionclient(const std::string& servers, const std::shared_ptr<Config>& config) {
  return open_connection(HandleKind::Client, servers, config,
                         "Openconnectionclient Success connecting to new client on Cluster");
}

OpenResult Openconnectionconsumer(const std::string& servers, const std::shared_ptr<Config>& config) {
  return open_connection(HandleKind::Consumer, servers, config,
                         "Openconnectionconsumer Success connecting to consumer group on Cluster");
}

}  // namespace kafka
