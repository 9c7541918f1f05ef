#pragma once
// A librdkafka handle with what keeps it healthy: a thread that serves its
// main queue (error events, delivery reports) so nothing piles up while the
// handle lives, and a record of the errors the cluster gave it, so an open can
// fail with the cluster's own reason.
//
// The serving thread polls the main queue. Do not redirect the main queue to a
// consumer queue (rd_kafka_poll_set_consumer) on these handles: read records
// through partition or consumer queues instead.
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/cptr.hpp"
#include "kafka/config.hpp"

namespace kafka {

// How long an open waits for the cluster to answer a metadata request.
inline constexpr std::chrono::milliseconds kOpenTimeout{10'000};
std::chrono::milliseconds open_timeout();
// Tests shorten the wait; production keeps kOpenTimeout.
void set_open_timeout(std::chrono::milliseconds timeout);

enum class HandleKind { Client, Consumer, Producer };

class Connection {
 public:
  // Extra settings applied to the librdkafka configuration after the shared
  // properties (callbacks, per-handle limits).
  using Customize = std::function<void(rd_kafka_conf_t*)>;

  struct Created {
    std::shared_ptr<Connection> connection;
    std::string error;
  };
  // Makes the handle for `servers` from a snapshot of `config`. No network
  // traffic has happened yet when this returns.
  static Created create(HandleKind kind, const Config& config, const std::string& servers,
                        const Customize& customize = {});

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  rd_kafka_t* handle() const { return rk_.get(); }
  HandleKind kind() const { return kind_; }
  // The generation of the configuration this handle was made from.
  std::uint64_t config_generation() const { return config_generation_; }

  // Waits until the cluster answers a metadata request. Empty on success;
  // otherwise the reason: the brokers' own error when every broker is down,
  // or librdkafka's time-out text after `timeout`.
  std::string await_cluster(std::chrono::milliseconds timeout);

  // Records the errors librdkafka reports for this handle.
  struct ErrorState {
    std::mutex mutex;
    std::string last_reason;
    bool all_brokers_down = false;
    bool fatal = false;
  };

 private:
  Connection(HandleKind kind, std::unique_ptr<ErrorState> errors);

  HandleKind kind_;
  std::uint64_t config_generation_ = 0;
  // Declared before rk_ so it outlives the handle whose callbacks use it.
  std::unique_ptr<ErrorState> errors_;
  common::CPtr<rd_kafka_t, rd_kafka_destroy> rk_;
  std::jthread server_;
};

struct OpenResult {
  std::string error;
  std::shared_ptr<Connection> connection;  // empty on failure
};

// A cluster client (metadata, offsets) on the comma-separated `servers`.
OpenResult Openconnectionclient(const std::string& servers, const std::shared_ptr<Config>& config);

// A partition consumer on `servers`; first adds the consumer settings to
// `config` in place (automatic commit off, oldest offset first).
OpenResult Openconnectionconsumer(const std::string& servers, const std::shared_ptr<Config>& config);

// The properties Openconnectionconsumer adds. Consumer errors need no
// property: librdkafka always hands them to the reader as error events.
Properties consumer_additions();

}  // namespace kafka
