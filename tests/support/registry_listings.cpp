/*
 * Reads a registry through its own listing operations and parses each answer as JSON. It throws
 * when an operation reports an error or when its text does not parse. Two answers are not complete
 * documents, so read_registry wraps them before parsing. find_entry and count_entries scan an
 * array for one string member.
 */
#include "support/registry_listings.hpp"

#include <stdexcept>

#include "nolvadb/nolvadb.hpp"

namespace testsupport {
namespace {

std::string listing(const std::string& db, int operation) {
  nolvadb::DbResult result = nolvadb::Opendb(db, "", operation, "");
  // A non-empty error field means the operation failed; otherwise the bytes are the listing text.
  if (!result.error.empty()) throw std::runtime_error("registry listing failed: " + result.error);
  return result.bytes;
}

nlohmann::json parse(const std::string& text, int operation) {
  // Parsing without exceptions lets the thrown message carry the operation number and the raw
  // text.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    throw std::runtime_error("registry listing " + std::to_string(operation) + " is not JSON: " + text);
  }
  return parsed;
}

}  // namespace

RegistryListings read_registry(const std::string& db) {
  RegistryListings out;
  // The details listing is two members without their braces; the group
  // listing leaves its array open.
  const nlohmann::json details = parse("{" + listing(db, 9) + "}", 9);
  out.consumer_details = details.at("ConsumerDetails");
  out.producer_details = details.at("ProducerDetails");
  out.active_consumers = parse(listing(db, 32), 32).at("Consumers");
  out.active_producers = parse(listing(db, 321), 321).at("Producers");
  // For example, the answer "GroupDetails":[{…} becomes {"GroupDetails":[{…}]} once it is wrapped.
  out.groups = parse("{" + listing(db, 83) + "]}", 83).at("GroupDetails");
  return out;
}

nlohmann::json find_entry(const nlohmann::json& array, const std::string& member, const std::string& value) {
  for (const auto& entry : array) {
    // A JSON member compared with a std::string is equal only when it is a string with the same
    // text, so a numeric member never matches.
    if (entry.contains(member) && entry.at(member) == value) return entry;
  }
  return nullptr;
}

int count_entries(const nlohmann::json& array, const std::string& member, const std::string& value) {
  int count = 0;
  for (const auto& entry : array) {
    if (entry.contains(member) && entry.at(member) == value) ++count;
  }
  return count;
}

}  // namespace testsupport
