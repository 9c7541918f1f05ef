#pragma once
// The JSON payloads the handlers hand to the registry, the time texts they
// carry, and the broker address rules.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace admin {

// Local time as "2023-01-22T14:05:09.0421-05:00": up to nine fraction digits
// with trailing zeros dropped (no point when the fraction is zero), "Z" for UTC.
std::string created_time(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Local time as "2023-01-22T14:05:09.042-05:00": always three fraction digits
// and a numeric offset.
std::string created_time_millis(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// A registry payload: members in the order they are added, each on its own
// line, indented by one blank.
class Payload {
 public:
  Payload& text(const char* name, std::string_view value);
  Payload& number(const char* name, std::int64_t value);
  Payload& null(const char* name);
  std::string str() const;

 private:
  nlohmann::ordered_json members_ = nlohmann::ordered_json::object();
};

// "host:port" when `host` is set, else the KAFKA_CONNECT_BOOTSTRAP_SERVERS setting.
std::string broker_address(const std::string& host, std::int64_t port);

// The first broker of a comma-separated list, split into host and port
// ("a:9092,b:9092" gives a and 9092). The port is 0 when it is missing or not
// a number.
struct BrokerHostPort {
  std::string host;
  std::int64_t port = 0;
};
BrokerHostPort first_broker(std::string_view servers);

// Fills an empty `host` (and its `port`) from the first broker of the
// KAFKA_CONNECT_BOOTSTRAP_SERVERS setting; a set host stays as it is.
void fill_in_broker(std::string& host, std::int64_t& port);

}  // namespace admin
