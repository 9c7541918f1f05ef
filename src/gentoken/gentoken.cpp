/*
 * Fills a buffer from getrandom, retrying after signals and continuing after short reads, then
 * maps each byte onto the alphabet to build identifiers.
 */
#include "gentoken/gentoken.hpp"

#include <sys/random.h>

#include <cerrno>

namespace gentoken {

std::optional<std::string> GenerateRandomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ssize_t got = ::getrandom(bytes.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string GenerateRandomStringConsumer(std::size_t n) {
  auto bytes = GenerateRandomBytes(n);
  // A failed source yields an empty string rather than a shorter identifier.
  if (!bytes) return {};
  std::string out = "KXQ-";
  out.reserve(n + 4);
  for (unsigned char b : *bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

}  // namespace gentoken
