#pragma once
// Cluster administration: create a topic, grow its partition count, describe
// its partitions. An administrator is opened for one use on a broker list and
// closed when the object goes away. Callers open it through
// open_cluster_admin(), which tests can point at a fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kafka/config.hpp"

namespace kafka {

// How long one administrative request may take.
inline constexpr std::chrono::milliseconds kAdminTimeout{10'000};
std::chrono::milliseconds admin_timeout();
// Tests shorten the wait; production keeps kAdminTimeout.
void set_admin_timeout(std::chrono::milliseconds timeout);

struct PartitionDescription {
  std::int32_t id = -1;
  std::int32_t leader = -1;
  std::vector<std::int32_t> replicas;
  std::vector<std::int32_t> isrs;
  std::string error;  // the cluster's error for this partition, empty when none
};

struct TopicDescription {
  // Why the cluster could not describe the topic; empty on success. A topic
  // the cluster does not know is no error: it has no partitions.
  std::string error;
  std::vector<PartitionDescription> partitions;

  std::int32_t partition_count() const { return static_cast<std::int32_t>(partitions.size()); }
};

class ClusterAdmin {
 public:
  virtual ~ClusterAdmin() = default;

  // Each returns the error text, empty on success.
  virtual std::string create_topic(const std::string& name, std::int32_t partitions, std::int16_t replication) = 0;
  // Grows the topic to `total` partitions in all.
  virtual std::string set_partition_count(const std::string& name, std::int32_t total) = 0;

  virtual TopicDescription describe_topic(const std::string& name) = 0;
};

struct AdminOpenResult {
  std::unique_ptr<ClusterAdmin> admin;  // empty on failure
  std::string error;
};

// Opens an administrator on the comma-separated `servers` with a snapshot of
// `config`; fails when the cluster does not answer within the open time-out.
AdminOpenResult open_cluster_admin(const std::string& servers, const Config& config);

// The librdkafka administrator, whatever open_cluster_admin is pointed at.
AdminOpenResult open_librdkafka_admin(const std::string& servers, const Config& config);

// Tests substitute their own administrator; an empty function restores librdkafka's.
using AdminOpener = std::function<AdminOpenResult(const std::string& servers, const Config& config)>;
void set_cluster_admin_opener(AdminOpener opener);

}  // namespace kafka
