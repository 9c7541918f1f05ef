#pragma once
// Test support: registry records made through the registry's own operations,
// with the creation dates a test chooses.
#include <string>

namespace testsupport {

// Registers a topic (operation 51) created at `created`; returns its producer identity.
std::string seed_topic(const std::string& db, const std::string& topic, const std::string& created);

// Subscribes a consumer of `topic` (operation 5) at `created`; returns its identity.
std::string seed_consumer(const std::string& db, const std::string& topic, const std::string& email,
                          const std::string& created);

// Creates an active consumer group on `topic` (operation 19).
void seed_group(const std::string& db, const std::string& name, const std::string& topic);

}  // namespace testsupport
