/*
 * Keeps one mutex per normalized absolute path in a map guarded by its own mutex; entries are
 * never removed, so returned references stay valid.
 */
#include "common/path_lock.hpp"

#include <map>
#include <memory>
#include <string>

namespace common {

std::mutex& path_lock(const std::filesystem::path& path) {
  static std::mutex locks_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ignored;
  // "a/../b" and "./b" give the same key, because normalization is lexical and symbolic links are
  // not followed.
  const std::string key = std::filesystem::absolute(path, ignored).lexically_normal().string();
  std::lock_guard guard(locks_mutex);
  auto& lock = locks[key];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

}  // namespace common
