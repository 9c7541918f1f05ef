/*
 * Implements the locked property store behind Config and a few text helpers. Writers take the
 * exclusive side of the shared mutex and readers the shared side. make_conf copies the properties
 * and the generation under one shared lock, then feeds librdkafka from that copy without holding
 * the lock, so a Built's generation names exactly the state its conf came from.
 */
#include "kafka/config.hpp"

#include <atomic>
#include <mutex>

namespace kafka {
namespace {

// Shared by every Config in the process; the first object gets id 1 and each later one the next
// value.
std::atomic<std::uint64_t> next_config_id{1};

// librdkafka prints its own diagnostics to standard error unless told otherwise;
// the system reports connection and delivery failures through its own lines.
void drop_library_log(const rd_kafka_t*, int, const char*, const char*) {}

}  // namespace

std::optional<std::string> find_property(const Properties& properties, std::string_view key) {
  for (const auto& [k, v] : properties) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Config::Config() : id_(next_config_id.fetch_add(1)) {}

Config::Config(Properties initial) : Config() { set_all(initial); }

// A linear scan keeps insertion order, so a replaced key stays where it was. The generation rises
// only for a new key or a changed value: setting "acks" to "1" twice raises it once.
void Config::set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mutex_);
  for (auto& [k, v] : properties_) {
    if (k == key) {
      if (v != value) {
        v = value;
        ++generation_;
      }
      return;
    }
  }
  properties_.emplace_back(std::string(key), std::string(value));
  ++generation_;
}

void Config::set_all(const Properties& properties) {
  // The lock is taken once per property, so a concurrent reader may see part of a batch applied.
  for (const auto& [k, v] : properties) set(k, v);
}

std::optional<std::string> Config::get(std::string_view key) const {
  std::shared_lock lock(mutex_);
  return find_property(properties_, key);
}

Properties Config::properties() const {
  std::shared_lock lock(mutex_);
  return properties_;
}

std::uint64_t Config::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

Config::Built Config::make_conf() const {
  Built built;
  Properties snapshot;
  {
    std::shared_lock lock(mutex_);
    snapshot = properties_;
    built.generation = generation_;
  }
  ConfPtr conf(rd_kafka_conf_new());
  rd_kafka_conf_set_log_cb(conf.get(), drop_library_log);
  char errstr[512];
  for (const auto& [k, v] : snapshot) {
    // The first property librdkafka refuses ends the build with its reason, and built.conf is left
    // unset.
    if (rd_kafka_conf_set(conf.get(), k.c_str(), v.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      built.error = errstr;
      return built;
    }
  }
  built.conf = std::move(conf);
  return built;
}

std::vector<std::string> split_servers(std::string_view servers) {
  std::vector<std::string> out;
  if (servers.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = servers.find(',', start);
    // Empty pieces are kept: "a,,b" gives {"a","","b"} and "a," gives {"a",""}.
    out.emplace_back(servers.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace kafka
