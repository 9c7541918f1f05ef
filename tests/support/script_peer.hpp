#pragma once
// A peer written in Python (tests/support/*.py), run with Debian's interpreter,
// that prints "READY <port>" once it listens on the loopback port.
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

inline constexpr const char* kSystemPython = "/usr/bin/python3";

class ScriptPeer {
 public:
  // Starts tests/support/<script> with `args` in `workdir`; throws when it does
  // not report READY within ten seconds (the message carries its error output).
  ScriptPeer(const std::string& script, std::vector<std::string> args, const std::string& workdir);

  int port() const { return port_; }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testsupport
