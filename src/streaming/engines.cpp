/*
 * Builds the two tables the dashboard hub needs from the streaming code. The engine table pairs
 * the hub's own action with lambdas that forward each call to its streaming function unchanged.
 * The session services answer partition counts and open a page's own Kafka client and consumer.
 * Both use the TLS configuration when `secure` is set and the plain one otherwise.
 */
#include "streaming/engines.hpp"

#include "algoutils/settings.hpp"
#include "hub/actions.hpp"
#include "kafka/shared.hpp"
#include "kafkaconsumer/kafkaconsumer.hpp"
#include "streaming/group_stream.hpp"
#include "streaming/partitions.hpp"
#include "streaming/single_topic.hpp"
#include "streaming/topic_stream.hpp"

namespace streaming {

hub::Engines engines() {
  hub::Engines e;
  e.doAction = hub::doAction;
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
  // Only the joined counts text reaches the hub; the last topic's count is dropped.
  services.topic_partitions = [](const std::string& topics) { return gettopicpartition(topics).counts; };
  services.open_client_master = [](bool secure) {
    const auto& config = secure ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
    hub::ClientMaster master;
    master.Client = kafka::Openconnectionclient(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, config).connection;
    // The page's consumer gets the reader's settings on a copy of the shared
    // configuration; other users of the shared one keep theirs.
    std::shared_ptr<kafka::Config> consumer_config;
    // With no shared configuration, `consumer_config` stays null and the consumer is opened with a
    // null configuration.
    if (config) {
      consumer_config = std::make_shared<kafka::Config>(config->properties());
      consumer_config->set_all(kafkaconsumer::page_consumer_settings());
    }
    master.Master = kafka::Openconnectionconsumer(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, consumer_config).connection;
    return master;
  };
  return services;
}

}  // namespace streaming
