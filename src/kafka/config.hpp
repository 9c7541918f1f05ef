#pragma once
// One Kafka client configuration: an ordered set of librdkafka properties.
// The two process-wide variants are shared objects that later users extend in
// place (consumer and producer additions), so every access takes a lock and a
// client always starts from a consistent snapshot.
#include <librdkafka/rdkafka.h>

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cptr.hpp"

namespace kafka {

using Property = std::pair<std::string, std::string>;
using Properties = std::vector<Property>;
using ConfPtr = common::CPtr<rd_kafka_conf_t, rd_kafka_conf_destroy>;

// The value of `key` in `properties`, or nothing.
std::optional<std::string> find_property(const Properties& properties, std::string_view key);

class Config {
 public:
  Config();
  explicit Config(Properties initial);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Adds the property, or replaces its value in place (keeping its position).
  void set(std::string_view key, std::string_view value);
  void set_all(const Properties& properties);
  std::optional<std::string> get(std::string_view key) const;
  Properties properties() const;

  // Identity of this object, stable for its life and never reused.
  std::uint64_t id() const { return id_; }
  // Grows whenever a value actually changes; writing the same value again does not.
  std::uint64_t generation() const;

  struct Built {
    ConfPtr conf;        // empty when librdkafka refused a property
    std::string error;   // librdkafka's reason
    std::uint64_t generation = 0;  // the state the conf was made from
  };
  // A fresh librdkafka configuration holding every property, with librdkafka's
  // own logging silenced (failures reach the operator through our own lines).
  Built make_conf() const;

 private:
  mutable std::shared_mutex mutex_;
  Properties properties_;
  std::uint64_t generation_ = 0;
  const std::uint64_t id_;
};

// "a,b,c" → {"a","b","c"}; an empty text gives an empty list.
std::vector<std::string> split_servers(std::string_view servers);
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace kafka
