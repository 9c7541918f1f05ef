#include "support/strandix_server.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/http_client.hpp"

namespace testsupport {

StrandixServer::StrandixServer(Options options) {
  workdir_ = options.workdir.empty() ? make_temp_dir("strandix-server") : options.workdir;
  port_ = options.port != 0 ? options.port : free_loopback_port();
  write_file(workdir_ + "/nolva.env", options.env_file);
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{STRANDIX_BINARY, "127.0.0.1", std::to_string(port_)}, workdir_, options.environment);
  if (!options.wait_until_serving) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    HttpOptions quick;
    quick.timeout_seconds = 2;
    // Any nonzero status ends the wait, whatever the page returned.
    if (http_request(url("/"), quick).status != 0) return;
    // A zero timeout only checks whether the process has already exited. A server that dies fails
    // the loop at once with its output, instead of after the full 60 seconds.
    if (process_->wait_exit(std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("strandix did not start serving; stdout:\n" + process_->stdout_text() + "\nstderr:\n" +
                           process_->stderr_text());
}

std::string StrandixServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
