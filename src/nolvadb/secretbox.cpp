/*
 * Seals and opens stored values with libsodium's crypto_secretbox and manages the 32-byte key they
 * need. load_or_create_key first turns the path into a canonical name and returns any key already
 * held in a process-wide cache under a mutex. Otherwise it reads the key file, or creates it
 * atomically when allowed, and caches the key it gets. seal puts the marker and a random nonce in
 * front of the ciphertext, and open reverses this only for values that carry the marker.
 */
#include "nolvadb/secretbox.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "algoutils/env_file.hpp"

namespace nolvadb::secretbox {
namespace {

// The marker starts with a zero byte. The explicit length of 5 keeps that byte, because the view
// would otherwise stop at it.
constexpr std::string_view kMarker{"\0NSB1", 5};
constexpr std::string_view kKeyFileName = "nolva.key";

struct KeyCache {
  std::mutex mutex;
  std::map<std::string, Key, std::less<>> keys;
};

KeyCache& key_cache() {
  static KeyCache* c = new KeyCache;
  return *c;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal is retried. A short write continues with the bytes still
      // pending.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the key file: 64 hexadecimal digits (surrounding blanks and line
// breaks ignored) or exactly 32 raw bytes.
std::optional<Key> read_key_file(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno_text("open", path);
    return std::nullopt;
  }
  std::string content;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // Reading stops once the content passes 4096 bytes, so a large file is not read whole and
    // fails as an invalid key.
    if (content.size() > 4096) break;
  }
  ::close(fd);
  Key key{};
  if (content.size() == key.size()) {
    std::memcpy(key.data(), content.data(), key.size());
    sodium_memzero(content.data(), content.size());
    return key;
  }
  std::size_t bin_len = 0;
  const char* end = nullptr;
  int rc = sodium_hex2bin(key.data(), key.size(), content.data(), content.size(), " \t\r\n", &bin_len, &end);
  // sodium_hex2bin stops at the first character it cannot use. The key is accepted only when
  // exactly 32 bytes were decoded and everything after the stop point is blank. So 64 digits plus
  // a newline pass, and 66 digits fail.
  bool rest_blank = end != nullptr && std::string_view(end, content.data() + content.size() - end)
                                              .find_first_not_of(" \t\r\n") == std::string_view::npos;
  sodium_memzero(content.data(), content.size());
  if (rc != 0 || bin_len != key.size() || !rest_blank) {
    error = "key file " + path + " does not hold a 32-byte key";
    return std::nullopt;
  }
  return key;
}

// Creates the key file atomically: a private temporary file is written and
// synced, then linked to the final name, which fails when another process or
// thread made it first (its key is then read instead).
std::optional<Key> create_key_file(const std::string& path, std::string& error) {
  Key key{};
  // The key is drawn first and written as 64 lowercase hex digits and a newline, the form that
  // read_key_file accepts.
  randombytes_buf(key.data(), key.size());
  char hex[2 * 32 + 1];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  std::string text(hex, 64);
  text += '\n';
  sodium_memzero(hex, sizeof hex);

  std::string tmp = path + ".XXXXXX";
  // mkstemp replaces the six X's with a unique suffix, so concurrent creators write separate
  // temporary files.
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) {
    error = errno_text("create", path);
    return std::nullopt;
  }
  ::fchmod(fd, 0600);
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  sodium_memzero(text.data(), text.size());
  ::close(fd);
  if (!written) {
    error = errno_text("write", path);
    ::unlink(tmp.c_str());
    return std::nullopt;
  }
  // link never replaces an existing name, so the first creator's key wins and any later creator
  // reads that key instead. errno is saved before unlink can change it.
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return read_key_file(path, error);
    errno = link_errno;
    error = errno_text("create", path);
    return std::nullopt;
  }
  // Make the new directory entry durable too.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string dir = parent.empty() ? std::string(".") : parent.string();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return key;
}

}  // namespace

std::string key_file_path(std::string_view dbname) {
  std::string configured = algoutils::EnvFileVariable("NOLVA_KEY_FILE");
  if (!configured.empty()) return configured;
  std::filesystem::path db{std::string(dbname)};
  return (db.parent_path() / kKeyFileName).string();
}

std::optional<Key> load_or_create_key(const std::string& path, std::string& error, bool create) {
  if (!sodium_ready()) {
    error = "libsodium cannot be initialised";
    return std::nullopt;
  }
  std::error_code ec;
  // Both calls report into ec. Any failure, or an empty result, falls back to the path as given,
  // and that path then keys the cache.
  std::string name = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (ec || name.empty()) name = path;

  KeyCache& c = key_cache();
  std::lock_guard lock(c.mutex);
  if (auto it = c.keys.find(name); it != c.keys.end()) return it->second;
  std::optional<Key> key;
  struct stat st {};
  // A file that exists is always read and never replaced. Only a missing file (ENOENT) with create
  // set leads to creation, and any other stat failure is reported.
  if (::stat(path.c_str(), &st) == 0) {
    key = read_key_file(path, error);
  } else if (errno == ENOENT && create) {
    key = create_key_file(path, error);
  } else {
    error = errno_text("stat", path);
  }
  // Failures are not cached, so a later call tries the file again.
  if (key) c.keys.emplace(name, *key);
  return key;
}

std::string seal(const Key& key, std::string_view clear) {
  if (clear.empty()) return {};
  sodium_ready();
  std::string out(kMarker);
  const std::size_t head = out.size();
  // The sealed value holds 5 marker bytes, 24 nonce bytes, 16 tag bytes and the text. For example,
  // a 10-byte value seals to 55 bytes.
  out.resize(head + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + head);
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
  crypto_secretbox_easy(cipher, reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        key.data());
  return out;
}

bool is_sealed(std::string_view stored) { return stored.starts_with(kMarker); }

std::optional<std::string> open(const Key& key, std::string_view stored) {
  if (!is_sealed(stored)) return std::string(stored);
  stored.remove_prefix(kMarker.size());
  // A sealed value shorter than the nonce plus the tag (40 bytes after the marker) yields nothing.
  // This keeps the length arithmetic below from wrapping.
  if (stored.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  sodium_ready();
  const auto* nonce = reinterpret_cast<const unsigned char*>(stored.data());
  const auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t cipher_len = stored.size() - crypto_secretbox_NONCEBYTES;
  std::string clear(cipher_len - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), cipher, cipher_len, nonce,
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return clear;
}

bool is_masked(std::string_view value) {
  return value == algoutils::kSecretMask || value.find("********") != std::string_view::npos;
}

}  // namespace nolvadb::secretbox
