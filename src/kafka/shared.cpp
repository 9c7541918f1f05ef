/*
 * Fills the shared Kafka globals at start-up. build_client_configurations makes the dialers and
 * the two configurations, and open_shared_clients then opens the long-lived clients and consumers
 * on them, so it must run after build_client_configurations.
 */
#include "kafka/shared.hpp"

#include "algoutils/settings.hpp"

namespace kafka {

// Any other ONPREM value opens only the variant-0 client and consumer.
bool opens_secured_variant(std::string_view onprem) { return onprem.empty() || onprem == "0"; }

void build_client_configurations() {
  dialer1 = getDialer(1);
  dialer0 = getDialer(0);
  kafkaconfig1 = getkafkasaslconfig(1);
  kafkaconfig0 = getkafkasaslconfig(0);
}

SharedOpenResult open_shared_clients() {
  const std::string& servers = settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  const bool secured = opens_secured_variant(settings::ONPREM);
  SharedOpenResult result;

  OpenResult client0 = Openconnectionclient(servers, kafkaconfig0);
  Mainclient0 = client0.connection;
  Mainproducerconfig = kafkaconfig0;

  bool any_opened = client0.connection != nullptr;
  if (secured) {
    OpenResult client1 = Openconnectionclient(servers, kafkaconfig1);
    Mainclient1 = client1.connection;
    // Overwrites the kafkaconfig0 choice made above, so records are written with kafkaconfig1
    // whenever the secured variant is tried, even if its client failed to open.
    Mainproducerconfig = kafkaconfig1;
    result.secured_client_error = client1.error;
    any_opened = any_opened || client1.connection != nullptr;

    OpenResult consumer1 = Openconnectionconsumer(servers, kafkaconfig1);
    Mainconsumer1 = consumer1.connection;
    // Set whether or not the consumer opened.
    MAINENABLETLS = 1;
    any_opened = any_opened || consumer1.connection != nullptr;
  }

  OpenResult consumer0 = Openconnectionconsumer(servers, kafkaconfig0);
  Mainconsumer0 = consumer0.connection;
  any_opened = any_opened || consumer0.connection != nullptr;

  // Without the secured variant, all_failed stays false even when both variant-0 opens fail.
  result.all_failed = secured && !any_opened;
  return result;
}

}  // namespace kafka
