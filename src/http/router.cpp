/*
 * Keeps route handlers in shared_ptrs inside maps keyed by path, with one mutex guarding both
 * maps; the std::less<> comparator lets a string_view path be looked up without building a string.
 */
#include "http/router.hpp"

namespace http {

std::string_view target_path(std::string_view target) {
  // Without a '?', find returns npos and substr keeps the whole target; "/a?x=1" gives "/a".
  return target.substr(0, target.find('?'));
}

void Router::add(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Adding a path that is already present replaces its handler.
  routes_[std::move(path)] = std::make_shared<Handler>(std::move(handler));
}

void Router::add_upgrade(std::string path, UpgradeHandler handler) {
  std::lock_guard lock(mutex_);
  upgrades_[std::move(path)] = std::make_shared<UpgradeHandler>(std::move(handler));
}

// Routes are only added during start-up; the shared_ptrs keep a found handler
// alive without holding the lock while it runs.
const Handler* Router::find(std::string_view target) const {
  std::lock_guard lock(mutex_);
  const auto path = target_path(target);
  if (auto it = routes_.find(path); it != routes_.end()) return it->second.get();
  if (auto it = routes_.find("/"); it != routes_.end()) return it->second.get();
  return nullptr;
}

const UpgradeHandler* Router::find_upgrade(std::string_view target) const {
  std::lock_guard lock(mutex_);
  if (auto it = upgrades_.find(target_path(target)); it != upgrades_.end()) return it->second.get();
  return nullptr;
}

Router& default_router() {
  // A function-local static is constructed once, on the first call, even when several threads call
  // at the same time.
  static Router router;
  return router;
}

}  // namespace http
