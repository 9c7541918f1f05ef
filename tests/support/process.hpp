#pragma once
// Test support: start a real program in its own working folder, capture what it
// prints, wait for lines or for its exit, and stop it when the test ends.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir(const std::string& prefix);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

class ChildProcess {
 public:
  // argv[0] is the program path; `env` entries ("KEY=VALUE") are added to the
  // current environment; standard output and error go to files in a scratch folder.
  ChildProcess(std::vector<std::string> argv, std::string workdir, std::vector<std::string> env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

  // Polls standard output (or error) until it contains `needle`.
  bool wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout) const;
  bool wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout) const;

  // The exit status once the process has ended (128 + signal when killed),
  // or nothing when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  void send_signal(int sig);
  // SIGTERM, then SIGKILL after a grace period; waits for the process.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace testsupport
