/*
 * Counts topic partitions through a cluster administrator opened on the bootstrap servers, with
 * the configuration that MAINENABLETLS selects. gettopicpartition describes each topic of a comma
 * list through getnumpartitions and joins the counts in list order.
 */
#include "streaming/partitions.hpp"

#include "algoutils/settings.hpp"
#include "kafka/shared.hpp"
#include "logging/log.hpp"
#include "streaming/replies.hpp"

namespace streaming {

PartitionCount getnumpartitions(const std::string& topic, kafka::ClusterAdmin& cadmin) {
  logging::info("getnumpartitions");
  kafka::TopicDescription described = cadmin.describe_topic(topic);
  PartitionCount result;
  // On a describe error the count stays -1 and the partition list stays empty.
  if (!described.error.empty()) {
    logging::error("getnumpartitions - " + described.error);
    result.error = std::move(described.error);
    return result;
  }
  result.count = described.partition_count();
  result.partitions = std::move(described.partitions);
  return result;
}

TopicPartitions gettopicpartition(const std::string& topic) {
  const auto& config = kafka::MAINENABLETLS == 1 ? kafka::kafkaconfig1 : kafka::kafkaconfig0;
  TopicPartitions result;
  kafka::AdminOpenResult opened;
  // Without a configuration, `opened` stays default with no administrator, so the result is empty.
  if (config) opened = kafka::open_cluster_admin(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS, *config);
  if (!opened.admin) {
    logging::error("gettopicpartition Cannot connect to Kafka cluster administrator");
    return result;
  }
  for (const std::string& t : split_list(topic, ',')) {
    // A topic that fails to describe puts -1 into the text; `last_count` is overwritten on every
    // topic.
    result.last_count = getnumpartitions(t, *opened.admin).count;
    if (!result.counts.empty()) result.counts += ',';
    result.counts += std::to_string(result.last_count);
  }
  return result;
}

}  // namespace streaming
