#pragma once
// Test support: the real server started in its own working folder on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

class StrandixServer {
 public:
  // Writes `env_file` as nolva.env into a fresh working folder (or `workdir`
  // when given), lets `prepare` add files, then starts the server there.
  struct Options {
    std::string env_file;
    std::string workdir;              // empty: a fresh temp folder
    std::vector<std::string> environment;  // extra "KEY=VALUE" for the process
    int port = 0;                     // 0: a free loopback port
    bool wait_until_serving = true;
  };
  explicit StrandixServer(Options options);

  const std::string& workdir() const { return workdir_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  ChildProcess& process() { return *process_; }

 private:
  std::string workdir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
