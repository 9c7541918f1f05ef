/*
 * Runs a Python helper script from the source tree as a child process and takes its port from the
 * READY line the script prints.
 */
#include "support/script_peer.hpp"

#include <chrono>
#include <stdexcept>

namespace testsupport {

ScriptPeer::ScriptPeer(const std::string& script, std::vector<std::string> args, const std::string& workdir) {
  std::vector<std::string> argv = {kSystemPython, std::string(STRANDIX_SOURCE_DIR) + "/tests/support/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(std::move(argv), workdir);
  if (!process_->wait_for_stdout("\n", std::chrono::seconds(10))) {
    throw std::runtime_error(script + " did not start: " + process_->stderr_text());
  }
  const std::string out = process_->stdout_text();
  const auto at = out.find("READY ");
  if (at == std::string::npos) throw std::runtime_error(script + " printed no READY line: " + out);
  // stoi reads the digits after "READY " and stops at the newline, so "READY 40123\n" gives 40123.
  port_ = std::stoi(out.substr(at + 6));
}

}  // namespace testsupport
