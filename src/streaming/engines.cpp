#include "streaming/engines.hpp"

#include "algoutils/settings.hpp"
#include "kafka/shared.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "streaming/group_stream.hpp"
#include "streaming/partitions.hpp"
#include "streaming/single_topic.hpp"
#include "streaming/topic_stream.hpp"

namespace streaming {

hub::Engines engines() {
  hub::Engines e;
  e.consumefromtopic = [](hub::TextList request, hub::ConnPtr page, std::string maintopic) {
    consumefromtopic(request, page, maintopic);
  };
  e.consumetopicstream = [](hub::TextList request, hub::ConnPtr page) { consumetopicstream(request, page); };
  e.consumergroupconsumefromtopic = [](hub::TextList request, hub::ConnPtr page) {
    consumergroupconsumefromtopic(request, page);
  };
  return e;
}

hub::SessionServices session_services() {
  hub::SessionServices services;
  services.topic_partitions = [](const std::string& topics) { return gettopicpartition(topics).counts; };
  services.open_client_master = [](bool secure) {
    const auto& config = secure ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
    // Like the consumer additions, these stay in the shared configuration.
    if (config) config->set_all(kafkaconsumer::page_consumer_settings());
    hub::ClientMaster master;
    master.Client = kafka::Openconnectionclient(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, config).connection;
    master.Master = kafka::Openconnectionconsumer(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, config).connection;
    return master;
  };
  return services;
}

}  // namespace streaming
