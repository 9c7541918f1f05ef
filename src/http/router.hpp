#pragma once
// The one route table that the HTTP and the HTTPS listeners share. Paths match
// exactly; "/" is the catch-all that serves static files.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/types.hpp"

namespace http {

// Takes over a connection whose request asks for a WebSocket upgrade.
struct UpgradeHandler {
  std::function<void(boost::beast::tcp_stream, Request)> plain;
  std::function<void(boost::beast::ssl_stream<boost::beast::tcp_stream>, Request)> tls;
};

class Router {
 public:
  void add(std::string path, Handler handler);
  void add_upgrade(std::string path, UpgradeHandler handler);

  // The handler for a request target (query string ignored): an exact route,
  // else the "/" route, else nothing.
  const Handler* find(std::string_view target) const;
  const UpgradeHandler* find_upgrade(std::string_view target) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> routes_;
  std::map<std::string, std::shared_ptr<UpgradeHandler>, std::less<>> upgrades_;
};

// The path part of a request target, without query string.
std::string_view target_path(std::string_view target);

// The process-wide default route table.
Router& default_router();

}  // namespace http
