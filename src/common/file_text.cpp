/*
 * Wraps POSIX open, read and write so callers get a whole file as one string or a complete write,
 * retrying any call that a signal interrupts.
 */
#include "common/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace common {

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    // Reading a folder fails here with EISDIR, so the descriptor is closed and nothing is
    // returned.
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace common
