#pragma once
#include <chrono>

namespace startup {

// How long the server waits before it exits when core settings are missing.
inline std::chrono::seconds kMissingSettingsExitDelay{15};

// Reads the start settings into the `settings` globals; credentials pass
// through the registry's keeping. Exits the process with status 1, after the
// WARN line and the delay, when the Kafka servers or KAFKA_ROOT are missing.
void getcreds();

}  // namespace startup
