#pragma once
// Partition counts of topics, asked of a cluster administrator.
#include <cstdint>
#include <string>
#include <vector>

#include "kafka/admin.hpp"

namespace streaming {

struct PartitionCount {
  std::string error;  // empty on success
  std::int32_t count = -1;
  std::vector<kafka::PartitionDescription> partitions;
};
// Describes one topic; a topic the cluster does not know has 0 partitions.
PartitionCount getnumpartitions(const std::string& topic, kafka::ClusterAdmin& cadmin);

struct TopicPartitions {
  std::int64_t last_count = -1;  // the count of the list's last topic
  std::string counts;            // each topic's count, joined with ","; "" when the cluster is unreachable
};
// The partition counts of a comma-separated topic list, in order, on
// KAFKA_CONNECT_BOOTSTRAP_SERVERS with the configuration of MAINENABLETLS.
TopicPartitions gettopicpartition(const std::string& topic);

}  // namespace streaming
