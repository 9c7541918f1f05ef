#include "streaming/engines.hpp"

#include "algoutils/settings.hpp"
#include "kafka/shared.hpp"

namespace streaming {

hub::Engines engines() { return {}; }

hub::SessionServices session_services() {
  hub::SessionServices services;
  services.open_client_master = [](bool secure) {
    const auto& config = secure ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
    hub::ClientMaster master;
    master.Client = kafka::Openconnectionclient(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, config).connection;
    master.Master = kafka::Openconnectionconsumer(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, config).connection;
    return master;
  };
  return services;
}

}  // namespace streaming
