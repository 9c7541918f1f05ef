#pragma once

namespace startup {

// Runs the whole start-up in its fixed order, then serves HTTP until the
// listener fails. Returns the process's exit status.
int Init(int argc, char** argv);

}  // namespace startup
