/*
 * Runs HTTP and HTTPS listeners on Boost.Asio. Each Listener accepts connections and gives every
 * socket a strand of its own. A session reads one request and hands a WebSocket upgrade to its
 * upgrade route. Any other request runs its route's handler on the blocking thread pool, and the
 * response is then posted back to the connection's strand for writing. A session stays alive only
 * through the shared_ptr copies held by its pending operations and posted tasks. listen queues
 * each listener's first accept, and run drives all I/O on the calling thread plus io_threads minus
 * one extra threads.
 */
#include "http/server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One HTTP connection, plain or TLS. Reads a request, hands it to its route on
// the blocking pool, writes the response on the strand, and repeats while the
// connection is kept alive.
template <class Derived>
class HttpSession {
 public:
  HttpSession(Router& router, asio::thread_pool& pool) : router_(router), pool_(pool) {}

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void do_read() {
    // A fresh parser for each request, so no limit or state from the previous request on a
    // kept-alive connection carries over.
    parser_.emplace();
    // A larger body ends the read with an error, and the session is then released without a
    // response.
    parser_->body_limit(kBodyLimit);
    // The shared_ptr bound into the handler keeps the session alive until the read completes.
    bhttp::async_read(derived().stream(), buffer_, *parser_,
                      beast::bind_front_handler(&HttpSession::on_read, derived().shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    // end_of_stream means the client closed cleanly between requests, so the session shuts its
    // side down.
    if (ec == bhttp::error::end_of_stream) return derived().do_eof();
    // Any other error returns with nothing queued, so the last shared_ptr goes and the session and
    // its socket are destroyed.
    if (ec) return;
    Request req = parser_->release();

    // An upgrade request with no upgrade route falls through to the normal routes.
    if (beast::websocket::is_upgrade(req)) {
      if (const UpgradeHandler* up = router_.find_upgrade(req.target())) {
        // hand_over moves the stream out and no further read is started, so the session is
        // released once this call returns.
        derived().hand_over(*up, std::move(req));
        return;
      }
    }

    const Handler* handler = router_.find(req.target());
    auto self = derived().shared_from_this();
    // The request moves into a shared_ptr so the posted task can carry it to the pool thread.
    auto request = std::make_shared<Request>(std::move(req));
    // Handlers run on the blocking pool, so a slow handler never stalls the io_context threads.
    asio::post(pool_, [self, request, handler] {
      Response res = handler != nullptr
                         ? (*handler)(*request)
                         : make_response(*request, bhttp::status::not_found, "404 page not found\n");
      // The stream's executor is the connection's strand, so the write runs in order with the
      // session's other operations.
      asio::post(self->derived().stream().get_executor(),
                 [self, res = std::make_shared<Response>(std::move(res))]() mutable { self->do_write(std::move(res)); });
    });
  }

  void do_write(std::shared_ptr<Response> res) {
    // response_ keeps the message alive for the asynchronous write, which only refers to it.
    response_ = std::move(res);
    bhttp::async_write(derived().stream(), *response_,
                       beast::bind_front_handler(&HttpSession::on_write, derived().shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) return;
    // need_eof is true when the exchange requires closing, for example "Connection: close" or
    // HTTP/1.0 without keep-alive.
    const bool close = response_->need_eof();
    response_.reset();
    if (close) return derived().do_eof();
    // Keep-alive: read the next request through the same buffer, which may already hold its bytes.
    do_read();
  }

  Router& router_;
  asio::thread_pool& pool_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Response> response_;
};

class PlainSession : public HttpSession<PlainSession>, public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(tcp::socket&& socket, Router& router, asio::thread_pool& pool)
      : HttpSession(router, pool), stream_(std::move(socket)) {}

  void start() {
    // dispatch makes the first read run on the connection's strand.
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&PlainSession::do_read, shared_from_this()));
  }
  beast::tcp_stream& stream() { return stream_; }
  void do_eof() {
    beast::error_code ec;
    // Only the send side is shut, and the error is ignored because the session ends here either
    // way.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
  void hand_over(const UpgradeHandler& up, Request req) {
    if (up.plain) up.plain(std::move(stream_), std::move(req));
  }

 private:
  friend class HttpSession<PlainSession>;
  beast::tcp_stream stream_;
};

class TlsSession : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket&& socket, asio::ssl::context& ctx, Router& router, asio::thread_pool& pool)
      : HttpSession(router, pool), stream_(std::move(socket), ctx) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // The TLS handshake must finish before the first HTTP read; a failed handshake ends the
      // session.
      self->stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self](beast::error_code ec) {
                                      if (!ec) self->do_read();
                                    });
    });
  }
  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  void do_eof() {
    // The captured pointer keeps the session alive until the TLS shutdown exchange completes.
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }
  void hand_over(const UpgradeHandler& up, Request req) {
    if (up.tls) up.tls(std::move(stream_), std::move(req));
  }

 private:
  friend class HttpSession<TlsSession>;
  beast::ssl_stream<beast::tcp_stream> stream_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, Router& router, asio::thread_pool& pool, std::shared_ptr<asio::ssl::context> tls)
      : ioc_(ioc), acceptor_(asio::make_strand(ioc)), router_(router), pool_(pool), tls_(std::move(tls)) {}

  // step names the stage that failed for the error text; an open or set_option failure reports as
  // "listen".
  beast::error_code open(const tcp::endpoint& endpoint, std::string& step) {
    beast::error_code ec;
    step = "listen";
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return ec;
    // reuse_address lets a restarted process bind a port whose old connections still linger in
    // TIME_WAIT.
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return ec;
    step = "bind";
    acceptor_.bind(endpoint, ec);
    if (ec) return ec;
    step = "listen";
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  void accept() {
    // Each accepted socket gets a new strand, so one connection's handlers never run concurrently.
    acceptor_.async_accept(asio::make_strand(ioc_), beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      if (tls_) {
        std::make_shared<TlsSession>(std::move(socket), *tls_, router_, pool_)->start();
      } else {
        std::make_shared<PlainSession>(std::move(socket), router_, pool_)->start();
      }
    }
    // Accepting again even after an error keeps the listener going; the listener lives through the
    // shared_ptr held by this pending accept.
    accept();
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  Router& router_;
  asio::thread_pool& pool_;
  std::shared_ptr<asio::ssl::context> tls_;
};

}  // namespace

// Thread counts of zero are raised to 1, and the io_context receives its thread count as a
// concurrency hint.
Server::Server(Router& router, unsigned io_threads, unsigned blocking_threads)
    : router_(router), io_threads_(std::max(1u, io_threads)), ioc_(static_cast<int>(io_threads_)),
      pool_(std::max(1u, blocking_threads)) {}

// The pool's stop drops queued tasks and join waits for the running ones, so no pool thread
// outlives the server.
Server::~Server() {
  ioc_.stop();
  pool_.stop();
  pool_.join();
}

std::string Server::listen(const std::string& host, int port, std::shared_ptr<asio::ssl::context> tls) {
  const std::string address = host + ":" + std::to_string(port);
  // The port range is checked before resolving; 70000 gives the "invalid port" message.
  if (port < 0 || port > 65535) return "listen tcp: address " + std::to_string(port) + ": invalid port";
  beast::error_code ec;
  tcp::resolver resolver(ioc_);
  // Passive resolution gives addresses fit for binding; only the first result is used below.
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || results.empty()) return "listen tcp " + address + ": lookup " + host + ": " + ec.message();
  auto listener = std::make_shared<Listener>(ioc_, router_, pool_, std::move(tls));
  std::string step;
  ec = listener->open(*results.begin(), step);
  if (ec) return "listen tcp " + address + ": " + step + ": " + ec.message();
  listener->accept();
  return {};
}

std::string Server::listen_plain(const std::string& host, int port) { return listen(host, port, nullptr); }

std::string Server::listen_tls(const std::string& host, int port, const std::string& cert_file,
                               const std::string& key_file) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  beast::error_code ec;
  // This leaves only TLS 1.2 and later enabled.
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  // Certificate and key are loaded before any socket opens, so a bad file leaves nothing
  // listening.
  ctx->use_certificate_chain_file(cert_file, ec);
  if (ec) return "tls: " + ec.message();
  ctx->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return "tls: " + ec.message();
  return listen(host, port, std::move(ctx));
}

void Server::run() {
  std::vector<std::jthread> threads;
  // Counting starts at 1 because the calling thread is the last runner. The jthreads join when run
  // returns, so run blocks until the io_context stops.
  for (unsigned i = 1; i < io_threads_; ++i) threads.emplace_back([this] { ioc_.run(); });
  ioc_.run();
}

// stop makes every run call return, and handlers still queued are left unrun.
void Server::stop() { ioc_.stop(); }

}  // namespace http
