#pragma once
// The process-wide Kafka objects: the dialer settings, the two shared client
// configurations and the long-lived clients and consumers opened at start-up.
// Start-up writes them once, before any task that reads them starts; after
// that they are only read (the configurations themselves lock on their own).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kafka/config.hpp"
#include "kafka/connection.hpp"
#include "kafka/security.hpp"

namespace kafka {

inline std::optional<Dialer> dialer0;
inline std::optional<Dialer> dialer1;
inline std::shared_ptr<Config> kafkaconfig0;
inline std::shared_ptr<Config> kafkaconfig1;

inline std::shared_ptr<Connection> Mainclient0;
inline std::shared_ptr<Connection> Mainclient1;
inline std::shared_ptr<Connection> Mainconsumer0;
inline std::shared_ptr<Connection> Mainconsumer1;
// The configuration every record is written with: kafkaconfig1 when the
// secured variant is opened, else kafkaconfig0.
inline std::shared_ptr<Config> Mainproducerconfig;
// 1 once the secured consumer has been attempted.
inline int MAINENABLETLS = 0;

// True when ONPREM is empty or exactly "0": the secured variant is opened too.
bool opens_secured_variant(std::string_view onprem);

// Builds dialer1, dialer0, kafkaconfig1 and kafkaconfig0, in that order, from
// the start settings.
void build_client_configurations();

struct SharedOpenResult {
  // Every attempt failed; only possible when the secured variant was tried,
  // since otherwise two of the four are not attempted.
  bool all_failed = false;
  std::string secured_client_error;  // the error of Mainclient1's open, if any
};

// Opens Mainclient0, Mainclient1, Mainconsumer1, Mainconsumer0 on
// settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS and chooses Mainproducerconfig.
SharedOpenResult open_shared_clients();

}  // namespace kafka
