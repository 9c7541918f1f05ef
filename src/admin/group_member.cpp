/*
 * Builds the settings of a throwaway consumer-group member and runs it once through librdkafka:
 * create the consumer handle, subscribe it to the topics, then close it. The RAII pointers free
 * the handle and the partition list on every return path.
 */
#include "admin/group_member.hpp"

#include <librdkafka/rdkafka.h>

#include "common/cptr.hpp"

namespace admin {
namespace {

using KafkaPtr = common::CPtr<rd_kafka_t, rd_kafka_destroy>;
using PartitionListPtr = common::CPtr<rd_kafka_topic_partition_list_t, rd_kafka_topic_partition_list_destroy>;

}  // namespace

kafka::Properties group_member_properties(const std::optional<kafka::Dialer>& dialer, const std::string& brokers,
                                          const std::string& groupid) {
  // The dialer's settings come first; the broker, group and heartbeat entries are appended after
  // them.
  kafka::Properties properties = dialer ? dialer->properties() : kafka::Properties{};
  properties.emplace_back("bootstrap.servers", brokers);
  properties.emplace_back("group.id", groupid);
  properties.emplace_back("heartbeat.interval.ms", std::to_string(kGroupHeartbeatInterval.count()));
  return properties;
}

std::string open_and_close_group_member(const kafka::Properties& properties, const std::vector<std::string>& topics) {
  const kafka::Config config(properties);
  kafka::Config::Built built = config.make_conf();
  if (!built.conf) return built.error;

  char errstr[512];
  KafkaPtr member(rd_kafka_new(RD_KAFKA_CONSUMER, built.conf.get(), errstr, sizeof errstr));
  // librdkafka takes the configuration only when rd_kafka_new succeeds; on failure built.conf
  // still frees it, and errstr holds the reason.
  if (!member) return errstr;
  (void)built.conf.release();  // the handle owns the configuration now

  // Partitions are left unassigned, so the group assigns them on joining.
  PartitionListPtr subscription(rd_kafka_topic_partition_list_new(static_cast<int>(topics.size())));
  for (const std::string& topic : topics) {
    rd_kafka_topic_partition_list_add(subscription.get(), topic.c_str(), RD_KAFKA_PARTITION_UA);
  }
  std::string error;
  if (const rd_kafka_resp_err_t err = rd_kafka_subscribe(member.get(), subscription.get());
      err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    error = rd_kafka_err2str(err);
  }
  // Closing stops the member's join attempt; its outcome is not waited for.
  rd_kafka_consumer_close(member.get());
  return error;
}

}  // namespace admin
