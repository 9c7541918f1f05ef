/*
 * Sends one record to a Kafka topic per call. Both public writers pass their servers, topic, text
 * and their own success text to write_record. write_record makes a random 30-character key, hands
 * the split server list, the shared producer configuration, the topic, the value and the key to
 * Startproducer, and prints an INFO line naming the topic only when the result is ok.
 */
#include "logging/cloud_logs.hpp"

#include <string>

#include "gentoken/gentoken.hpp"
#include "kafka/shared.hpp"
#include "kafkaproducer/producer.hpp"
#include "logging/log.hpp"

namespace logging {
namespace {

constexpr std::size_t kRecordKeyLength = 30;

void write_record(std::string_view servers, std::string_view topic, std::string_view value,
                  std::string_view success_text) {
  const std::string key = gentoken::GenerateRandomStringConsumer(kRecordKeyLength);
  const auto result = kafkaproducer::Startproducer(kafka::split_servers(servers), kafka::Mainproducerconfig, topic,
                                                   value, key);
  // On failure nothing is printed here and nothing is returned to the caller.
  if (result.ok()) info(std::string(success_text) + std::string(topic));
}

}  // namespace

void Writenolvacloudlogs(std::string_view servers, std::string_view topic, std::string_view record) {
  write_record(servers, topic, record, "Writenolvacloudlogs Success writing log to Topic=");
}

void Writedatatokafka(std::string_view servers, std::string_view topic, std::string_view data) {
  write_record(servers, topic, data, "Writedatatokafka Success writing log to Topic=");
}

}  // namespace logging
