#include "scripts/js_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/log.hpp"

extern char** environ;

namespace scripts {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_script(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool runNodeVM(const std::string& script) {
  // The script reaches node on its standard input ("node -"): no shell and no
  // limit on the script's size from the argument list.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "node";
  char arg1[] = "-";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return false;
  }
  // A script that exits before reading all of its text ends the write with EPIPE
  // (SIGPIPE is ignored process-wide); that is the script's own failure.
  std::string_view rest = script;
  while (!rest.empty()) {
    const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void runJS() {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(kScriptsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    logging::error("runJS open " + std::string(kScriptsFolder) + ": " + ec.message());
    return;
  }
  std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

  std::vector<std::jthread> pass;
  for (const auto& entry : entries) {
    auto text = read_script(entry);
    if (!text) continue;
    pass.emplace_back([script = std::move(*text)] { runNodeVM(script); });
  }
  // Leaving the scope joins every script of this pass.
}

void startJSpolling() {
  std::thread([] {
    logging::info("startJSpolling Checking Javascript files to run");
    while (true) {
      runJS();
      std::this_thread::sleep_for(kPassPause);
    }
  }).detach();
}

}  // namespace scripts
