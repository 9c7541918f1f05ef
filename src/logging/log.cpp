/*
 * Builds and writes the process's log output. Console lines "[time] LEVEL [text]" go to standard
 * output, the standard logger's dated lines go to standard error, and raw lines are appended to
 * the log file. format_time and level_name feed console_line and line_head. print_line and
 * std_logger build the whole line first and hand it to write_all, which keeps writing until every
 * byte is out. log_record builds the JSON text of one log-topic record.
 */
#include "logging/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/json_text.hpp"

namespace logging {
namespace {

// Writes the whole buffer, retrying on short writes, so a line is never cut.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same remaining bytes are tried again; any other
      // error drops the rest of the line without notice.
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string format_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const auto secs = duration_cast<seconds>(since_epoch);
  // Microseconds past the whole second, e.g. 42199 for 0.042199 s, which is printed as .0421 after
  // dividing by 100.
  auto fraction = duration_cast<microseconds>(since_epoch - secs).count();
  // Before the epoch, duration_cast truncates toward zero: -1.5 s gives secs -1 and a fraction of
  // -500000, which is clamped to 0 rather than printed with a sign.
  if (fraction < 0) fraction = 0;
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char head[64];
  std::strftime(head, sizeof head, "%a, %d %b %Y %H:%M:%S", &local);
  char zone[32];
  std::strftime(zone, sizeof zone, "%Z", &local);
  char out[128];
  // Ten-thousandths of a second, cut rather than rounded.
  std::snprintf(out, sizeof out, "%s.%04ld %s", head, static_cast<long>(fraction / 100), zone);
  return out;
}

std::string line_head(Level level, std::string_view text) {
  std::string line;
  line.reserve(48 + text.size());
  line += '[';
  line += format_time(std::chrono::system_clock::now());
  line += "] ";
  line += level_name(level);
  line += " [";
  line += text;
  return line;
}

std::string console_line(Level level, std::string_view text, std::chrono::system_clock::time_point when) {
  std::string line;
  line.reserve(48 + text.size());
  line += '[';
  line += format_time(when);
  line += "] ";
  line += level_name(level);
  line += " [";
  line += text;
  line += ']';
  return line;
}

void print_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer += line;
  buffer += '\n';
  write_all(STDOUT_FILENO, buffer);
}

void info(std::string_view text) { print_line(console_line(Level::Info, text)); }
void warn(std::string_view text) { print_line(console_line(Level::Warn, text)); }
void error(std::string_view text) { print_line(console_line(Level::Error, text)); }

void std_logger(std::string_view message) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string buffer = stamp;
  buffer += message;
  // A line feed is added only when the message lacks one, so a message already ending in "\n" is
  // not followed by a blank line.
  if (buffer.empty() || buffer.back() != '\n') buffer += '\n';
  write_all(STDERR_FILENO, buffer);
}

void writenolvalogs(std::string_view line) {
  info("writenolvalogs");
  // The path is relative, so the file lands under the current working directory; O_CREAT creates
  // only the file, so open fails when the strandix directory does not exist.
  const std::string path(kLogFilePath);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error("writenolvalogs Cannot open file");
    return;
  }
  std::string buffer(line);
  buffer += '\n';
  ssize_t n = ::write(fd, buffer.data(), buffer.size());
  if (n != static_cast<ssize_t>(buffer.size())) error("writenolvalogs Cannot write to file");
  ::close(fd);
}

std::string log_record(std::string_view message, std::string_view service, std::string_view host, int port,
                       std::string_view servers) {
  common::JsonWriter w;
  w.begin_object()
      .key("MESSAGE").string(message)
      .key("SERVICE").string(service)
      .key("HOST").string(host)
      .key("PORT").number(port)
      .key("KAFKA_CONNECT_BOOTSTRAP_SERVERS").string(servers)
      .end_object();
  return w.take();
}

}  // namespace logging
