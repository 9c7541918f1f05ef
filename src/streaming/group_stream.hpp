#pragma once
// Consumer-group streaming: one poll of a page that follows a registered
// consumer group joins the group for a short session, collects the records
// the group delivers from a rolled-back start, and stores one reply per topic.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/hub.hpp"
#include "kafka/config.hpp"
#include "kafka/connection.hpp"

namespace streaming {

// How long one poll stays in the consumer group.
inline constexpr std::chrono::milliseconds kGroupSessionTime{10'000};
std::chrono::milliseconds group_session_time();
// Tests shorten the session; production keeps kGroupSessionTime.
void set_group_session_time(std::chrono::milliseconds time);

// The registry operations the engine asks: the registry file nolva.db unless
// replaced (tests answer them themselves).
struct GroupRegistry {
  // Operation 20 (check-group-exists): empty when the group is registered.
  std::function<std::string(const std::string& groupid)> check_group_exists;
  // Operation 131 (check-active): "OK" when the group is active.
  std::function<std::string(const std::string& groupid)> check_active;
};
void set_group_registry(GroupRegistry registry);

// 1 when the registry says the group is active, else 0.
int checkgroupactive(const std::string& groupid);

// One start offset per partition 0 … numpartitions - 1: the last `rollback`
// + 1 records before the newest, asked of `client`.
std::vector<std::int64_t> setupgroupoffsetcalls(std::int64_t numpartitions, std::int64_t rollback,
                                                const std::shared_ptr<kafka::Connection>& client,
                                                const std::string& topic);

// The records of `topic` that the group delivers within `delay`, each with
// the group envelope and a comma. Partitions without a prepared start offset
// in `parr` start at the same rolled-back offset, asked of `offsets_client`.
struct GroupRead {
  std::string consumerid;
  std::string groupid;
  std::string topic;
  std::int64_t rollback = 0;
  std::vector<std::int64_t> parr;
  std::shared_ptr<kafka::Connection> offsets_client;
};
std::string groupreader(const GroupRead& read, const std::string& brokers, const kafka::Config& config,
                        std::chrono::milliseconds delay);

void consumergroupconsumefromtopic(const hub::TextList& clientinfo, const hub::ConnPtr& client);

}  // namespace streaming
