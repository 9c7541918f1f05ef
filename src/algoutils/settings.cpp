/*
 * Reports the build's operating-system and architecture labels, chosen by compiler macros at build
 * time, and keeps the published STRANDIX host and port in one file-local value behind a mutex, so
 * each read copies both fields under the same lock.
 */
#include "algoutils/settings.hpp"

#include <mutex>

namespace settings {
namespace {
std::mutex address_mutex;
Address address;
}  // namespace

const char* build_os_label() {
#if defined(__linux__)
  return "Linux";
#elif defined(__APPLE__)
  return "Darwin";
#elif defined(_WIN32)
  return "Windows";
#else
  return "Unix";
#endif
}

const char* build_arch_label() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

Address strandix_address() {
  std::lock_guard lock(address_mutex);
  return address;
}

void publish_strandix_address(std::string host, int port) {
  std::lock_guard lock(address_mutex);
  address.host = std::move(host);
  address.port = port;
}

}  // namespace settings
