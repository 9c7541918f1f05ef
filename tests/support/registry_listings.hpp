#pragma once
// Test support: a registry file's content as its own listing operations show
// it, parsed as JSON, so tests check what the handlers stored.
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

struct RegistryListings {
  nlohmann::json consumer_details;  // every consumer (list-consumer-producer-details)
  nlohmann::json producer_details;  // every topic with complete contact details (same listing)
  nlohmann::json active_consumers;  // list-active-consumers
  nlohmann::json active_producers;  // list-active-producers
  nlohmann::json groups;            // list-group-details
};

// Reads the listings of the registry file at `db`.
RegistryListings read_registry(const std::string& db);

// The element of `array` whose `member` equals `value`; null when there is none.
nlohmann::json find_entry(const nlohmann::json& array, const std::string& member, const std::string& value);

// How many elements of `array` have `member` equal to `value`.
int count_entries(const nlohmann::json& array, const std::string& member, const std::string& value);

}  // namespace testsupport
