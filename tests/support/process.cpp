/*
 * Helpers for running real programs in tests: temporary folders, a loopback port probe, whole-file
 * reads and writes, and ChildProcess. ChildProcess forks a program into its own process group and
 * sends its output to files. Those files are the only channel back: stdout_text and the wait_for_*
 * polls reread the whole file each time. wait_exit stores the first reaped status in status_, and
 * send_signal and stop check it, so a reaped pid is not signalled again. The destructor calls
 * stop.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

std::string make_temp_dir(const std::string& prefix) {
  // mkdtemp fills in the trailing XXXXXX in place, which is why the string's own buffer is passed.
  // For example, prefix "strandix-child" gives something like strandix-child-a1B2c3 under the
  // temporary folder.
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// Binding to port 0 lets the kernel pick a port, which getsockname then reads back. The socket is
// closed before returning.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A file that does not exist yet reads as an empty string, which the polling waits rely on before
// the child has written anything.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string workdir, std::vector<std::string> env) {
  const std::string scratch = make_temp_dir("strandix-child");
  out_path_ = scratch + "/stdout";
  err_path_ = scratch + "/stderr";

  // The environment is copied first. Each extra KEY=VALUE then removes every inherited entry
  // starting with "KEY=" before it is appended, so an override replaces the old value rather than
  // adding a second one. For example, "PORT=1" removes "PORT=8080" but keeps "PORTS=x".
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (auto& extra : env) {
    const auto key = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_strings, [&](const std::string& s) { return s.starts_with(key); });
    env_strings.push_back(extra);
  }
  // These char* arrays point into env_strings and argv, which stay alive in this frame until
  // execve.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  // fork/exec rather than posix_spawn: the child must change into its folder first.
  pid_ = ::fork();
  // In the child: a new process group so that stop can signal the whole group, then chdir, stdin
  // from /dev/null, and stdout and stderr to the scratch files. Exit code 126 means the folder
  // could not be entered; 127 means execve failed.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::stdout_text() const { return read_file(out_path_); }
std::string ChildProcess::stderr_text() const { return read_file(err_path_); }

static bool wait_for_text(const std::string& path, const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (read_file(path).find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ChildProcess::wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout) const {
  return wait_for_text(out_path_, needle, timeout);
}

bool ChildProcess::wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout) const {
  return wait_for_text(err_path_, needle, timeout);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal exit gives its own code; death by a signal gives 128 plus the signal number, so
      // SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::send_signal(int sig) {
  // Signals only the process itself, not its group, and only while it has not been reaped.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void ChildProcess::stop() {
  if (pid_ <= 0 || status_) return;
  // The whole process group, so that children the program started go too.
  ::kill(-pid_, SIGTERM);
  // A successful wait_exit records the status, so any later stop call returns at once.
  if (!wait_exit(std::chrono::seconds(5))) {
    ::kill(-pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

}  // namespace testsupport
