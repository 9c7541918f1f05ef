#pragma once
#include <chrono>

namespace startup {

inline std::chrono::minutes kMemoryCleanupPeriod{10};

// Starts the memory clean-up task: returns free heap memory to the system
// every period, printing its line unless NOLVADEBUG is "0".
void startgarbagecollection();

}  // namespace startup
