/*
 * Runs a detached thread that loops forever: trim the heap with malloc_trim(0), then sleep
 * kMemoryCleanupPeriod, so the first trim happens at once on start.
 */
#include "startup/background.hpp"

#include <malloc.h>

#include <string>
#include <thread>

#include "algoutils/settings.hpp"
#include "logging/log.hpp"

namespace startup {

void startgarbagecollection() {
  std::thread([] {
    while (true) {
      // An empty NOLVADEBUG also prints the line.
      if (settings::NOLVADEBUG != "0") {
        logging::info("startgarbagecollection Optimizing memory: Garbage Collecting every " +
                      std::to_string(kMemoryCleanupPeriod.count()) + " minutes");
      }
      ::malloc_trim(0);
      std::this_thread::sleep_for(kMemoryCleanupPeriod);
    }
  }).detach();
}

}  // namespace startup
