#pragma once
// The HTTP and HTTPS listeners. I/O runs on a few threads of one io_context;
// every route handler runs on a separate blocking pool and its response is
// posted back to the connection's strand.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace http {

inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

class Server {
 public:
  Server(Router& router, unsigned io_threads, unsigned blocking_threads);
  ~Server();

  // Binds and listens on host:port. The error text reads like
  // "listen tcp 127.0.0.1:80: bind: Address already in use"; empty on success.
  std::string listen_plain(const std::string& host, int port);
  std::string listen_tls(const std::string& host, int port, const std::string& cert_file, const std::string& key_file);

  // Runs the I/O threads; the calling thread becomes one of them. Returns when stopped.
  void run();
  void stop();

  boost::asio::io_context& io_context() { return ioc_; }
  boost::asio::thread_pool& blocking_pool() { return pool_; }

 private:
  std::string listen(const std::string& host, int port, std::shared_ptr<boost::asio::ssl::context> tls);

  Router& router_;
  unsigned io_threads_;
  boost::asio::io_context ioc_;
  boost::asio::thread_pool pool_;
};

}  // namespace http
