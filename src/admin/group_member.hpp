#pragma once
// The short-lived consumer-group member that group creation opens on the
// cluster: it subscribes to the group's topics and is closed straight away,
// without waiting for it to join.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kafka/config.hpp"
#include "kafka/security.hpp"

namespace admin {

inline constexpr std::chrono::milliseconds kGroupHeartbeatInterval{2'000};

// The member's settings: the dialer's connection settings when there is a
// dialer (else the library's defaults), the brokers, the group and the
// heartbeat interval.
kafka::Properties group_member_properties(const std::optional<kafka::Dialer>& dialer, const std::string& brokers,
                                          const std::string& groupid);

// Opens the member, subscribes it to `topics` and closes it. Returns why the
// member could not be opened, empty otherwise; the member's fate on the
// cluster is not waited for.
std::string open_and_close_group_member(const kafka::Properties& properties, const std::vector<std::string>& topics);

}  // namespace admin
