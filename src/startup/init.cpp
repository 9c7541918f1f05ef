#include "startup/init.hpp"

namespace startup {
int Init(int, char**) { return 1; }
}  // namespace startup
