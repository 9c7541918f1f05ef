/*
 * Renders creation times and registry payloads, and resolves broker addresses from the
 * KAFKA_CONNECT_BOOTSTRAP_SERVERS setting. Both time formats share local_parts, which splits a
 * time point into local calendar fields and leftover nanoseconds.
 */
#include "admin/payload.hpp"

#include <fmt/format.h>

#include <ctime>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"

namespace admin {
namespace {

struct LocalParts {
  std::tm tm{};
  long long nanos = 0;
};

LocalParts local_parts(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  // floor, rather than truncation, keeps the nanosecond remainder non-negative for times before
  // the epoch.
  auto secs = floor<seconds>(since_epoch);
  LocalParts parts;
  parts.nanos = (since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  // localtime_r also fills tm_gmtoff, the offset east of UTC in seconds, which the callers turn
  // into the zone suffix.
  localtime_r(&t, &parts.tm);
  return parts;
}

std::string date_time(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string numeric_offset(long gmtoff) {
  const char sign = gmtoff < 0 ? '-' : '+';
  // -18000 seconds gives 300 minutes and "-05:00", and 19800 gives "+05:30"; leftover seconds are
  // dropped.
  const long minutes = (gmtoff < 0 ? -gmtoff : gmtoff) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

}  // namespace

std::string created_time(std::chrono::system_clock::time_point when) {
  const LocalParts parts = local_parts(when);
  std::string out = date_time(parts.tm);
  if (parts.nanos != 0) {
    std::string fraction = fmt::format("{:09}", parts.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += parts.tm.tm_gmtoff == 0 ? std::string("Z") : numeric_offset(parts.tm.tm_gmtoff);
  return out;
}

std::string created_time_millis(std::chrono::system_clock::time_point when) {
  const LocalParts parts = local_parts(when);
  // Integer division truncates, so 42,999,999 ns prints ".042"; UTC gets "+00:00" rather than "Z".
  return date_time(parts.tm) + fmt::format(".{:03}", parts.nanos / 1'000'000) + numeric_offset(parts.tm.tm_gmtoff);
}

Payload& Payload::text(const char* name, std::string_view value) {
  // Adding a name again replaces its value but keeps its first position.
  members_[name] = std::string(value);
  return *this;
}

Payload& Payload::number(const char* name, std::int64_t value) {
  members_[name] = value;
  return *this;
}

Payload& Payload::null(const char* name) {
  members_[name] = nullptr;
  return *this;
}

std::string Payload::str() const {
  // Form values may hold bytes that are not UTF-8; they become U+FFFD rather
  // than failing the request.
  return members_.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string broker_address(const std::string& host, std::int64_t port) {
  // With no host, the port is ignored and the whole server list is returned.
  if (host.empty()) return settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  return host + ":" + std::to_string(port);
}

BrokerHostPort first_broker(std::string_view servers) {
  const std::string_view broker = servers.substr(0, servers.find(','));
  BrokerHostPort out;
  // rfind splits at the last colon, so "[::1]:9092" gives the host "[::1]".
  const std::size_t colon = broker.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(broker);
    return out;
  }
  out.host = std::string(broker.substr(0, colon));
  out.port = algoutils::to_number(broker.substr(colon + 1));
  return out;
}

void fill_in_broker(std::string& host, std::int64_t& port) {
  if (!host.empty()) return;
  BrokerHostPort first = first_broker(settings::KAFKA_CONNECT_BOOTSTRAP_SERVERS);
  host = std::move(first.host);
  port = first.port;
}

}  // namespace admin
