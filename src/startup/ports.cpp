/*
 * Settles the listening address. can_listen probes a port by binding and closing a throwaway
 * listener; isportfree turns "port" or "low:high" text into the first port that probes free;
 * GetFreePort gets a kernel-chosen loopback port plus the host's IPv4 address; settle_host_port
 * combines these with the arguments and env settings, taking the free-address and checker
 * functions as parameters.
 */
#include "startup/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "algoutils/env_file.hpp"
#include "logging/log.hpp"

namespace startup {
namespace {

// Opens a TCP listener on all interfaces (IPv6 dual stack when available).
bool can_listen(int port) {
  if (port <= 0 || port > 65535) return false;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = false;
  if (fd >= 0) {
    // Clearing IPV6_V6ONLY lets the v6 socket take IPv4 too, so one bind probes both families.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    // Once an IPv6 socket opens, its bind result is final; IPv4 is tried only when no IPv6 socket
    // can be made.
    return ok;
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

std::string env_or_empty(const char* key) {
  const char* v = std::getenv(key);
  return v != nullptr ? v : "";
}

}  // namespace

int isportfree(const std::string& spec) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    // Splits on every colon: "8000" gives one piece, "8000:8010" two, and "1:2:3" three, which
    // matches neither case and yields -1.
    const auto colon = spec.find(':', start);
    pieces.push_back(spec.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (pieces.size() == 2) {
    const long long low = algoutils::to_number(pieces[0]);
    const long long high = algoutils::to_number(pieces[1]);
    // Scans low..high inclusive with low raised to 1 and the scan capped at 65535; "8000:8002"
    // returns 8000 if free, else 8001, else 8002, else -1.
    for (long long p = std::max(low, 1LL); p <= high && p <= 65535; ++p) {
      if (can_listen(static_cast<int>(p))) return static_cast<int>(p);
    }
    return -1;
  }
  if (pieces.size() == 1) {
    const long long p = algoutils::to_number(pieces[0]);
    if (p > 0 && p <= 65535 && can_listen(static_cast<int>(p))) return static_cast<int>(p);
  }
  return -1;
}

HostPort GetFreePort() {
  HostPort result;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel choose; the socket is closed before return, so the port is free
  // only as of this probe.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    result.port = ntohs(addr.sin_port);
  } else {
    logging::error("GetFreePort Cannot get free port");
  }
  if (fd >= 0) ::close(fd);

  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return result;
  // Each IPv4 or v4-mapped address overwrites host, so the last one listed wins; pure IPv6
  // addresses are skipped, and a failed lookup leaves host unset.
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      result.host = text;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(in6)) {
        ::inet_ntop(AF_INET, &in6->s6_addr[12], text, sizeof text);
        result.host = text;
      }
    }
  }
  ::freeaddrinfo(list);
  return result;
}

// Index 0 is a placeholder so ip and port sit at 1 and 2; "*" marks the missing one, and nothing
// is returned when both are empty.
std::optional<std::vector<std::string>> envipport_list(const std::string& ip, const std::string& port) {
  if (!ip.empty() && !port.empty()) return std::vector<std::string>{"prog", ip, port};
  if (!ip.empty()) return std::vector<std::string>{"prog", ip, "*"};
  if (!port.empty()) return std::vector<std::string>{"prog", "*", port};
  return std::nullopt;
}

std::optional<std::vector<std::string>> checkenvipport() {
  std::string ip = env_or_empty("STRANDIX_IP");
  std::string port = env_or_empty("STRANDIX_PORT");
  // The process environment wins; the env file is read only when both variables are empty, so one
  // set variable hides the file's values.
  if (ip.empty() && port.empty()) {
    ip = algoutils::EnvFileVariable("STRANDIX_IP");
    port = algoutils::EnvFileVariable("STRANDIX_PORT");
  }
  return envipport_list(ip, port);
}

void writeoutport(const std::string& host, int port) {
  int fd = ::open("strandix.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    logging::error("writeoutport Cannot create nolva.txt");
    return;
  }
  // Written as "host,port" with no newline; a short or failed write is ignored.
  const std::string text = host + "," + std::to_string(port);
  [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

HostPort settle_host_port(const SettleInput& in, const std::function<HostPort()>& free_address,
                          const std::function<int(const std::string&)>& spec_check) {
  HostPort out{in.host, in.port};
  // In Kubernetes mode the argument address is replaced first; a free address with an empty host
  // then makes free_address run a second time.
  if (in.kubernetes) out = free_address();
  if (out.host.empty() || out.host == "localhost") out = free_address();

  if (in.env) {
    const std::string& ip = (*in.env)[1];
    const std::string& port_text = (*in.env)[2];
    if (ip.empty() || ip == "localhost") return free_address();
    // For "*" with STRANDIX_PORT "9000": the result is 9000 if it probes free, else the
    // kernel-chosen port, on the free host.
    if (ip == "*") {
      const HostPort free = free_address();
      const int checked = spec_check(port_text);
      return {free.host, checked == -1 ? free.port : checked};
    }
    if (port_text == "*") return {ip, free_address().port};
    return {ip, spec_check(port_text)};
  }

  if (out.host.empty() || out.host == "localhost") return free_address();
  if (out.host == "*") {
    const HostPort free = free_address();
    if (in.port_arg) {
      const int checked = spec_check(*in.port_arg);
      if (checked != -1) return {free.host, checked};
    }
    return free;
  }
  // A port argument like "8000:8010" becomes the first free port in range or -1; without one the
  // argument port is kept unchecked.
  if (in.port_arg) out.port = spec_check(*in.port_arg);
  return out;
}

}  // namespace startup
