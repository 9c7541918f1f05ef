/*
 * A blocking WebSocket client for tests, built on a private io_context that runs only inside the
 * calling method. The constructor connects and does the handshake synchronously. send_text, read,
 * wait_closed and close each start asynchronous work, then pump handlers through run_until until a
 * condition holds or a deadline passes. Only one read is in flight at a time. Its completion
 * queues the message and rearms itself, so frames that arrive between calls are kept. A read error
 * marks the connection ended and records the error text as the reason.
 */
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <stdexcept>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
// Also serves as the deadline for each send_text, not only for the connection setup.
constexpr std::chrono::seconds kConnectTimeout{10};
// Upper bound on how long close waits for both its own close frame and the server's answer.
constexpr std::chrono::seconds kCloseTimeout{2};
}  // namespace

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<std::string> messages;
  // Guards against starting a second async_read, since the stream allows only one read in flight.
  bool reading = false;
  // Set once by a failed or closed read and never cleared; after that, start_read does nothing and
  // reason holds the error text.
  bool ended = false;
  std::string reason;

  void start_read() {
    // Lets read, wait_closed and close all call this freely: a pending read is reused instead of
    // duplicated.
    if (reading || ended) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        ended = true;
        reason = ec.message();
        return;
      }
      // The buffer holds exactly one message here; consume empties it so the next message is not
      // appended to this one.
      messages.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      // Rearms at once, so messages keep queueing whenever later calls run handlers.
      start_read();
    });
  }

  // Runs handlers until `done` holds or the time is up.
  template <class Done>
  void run_until(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      // Once the context runs out of work it stops, and later run calls return at once; restart
      // clears that before each attempt.
      ioc.restart();
      // Runs at most one handler, waiting no longer than the time left, so done is checked again
      // after every handler.
      ioc.run_one_for(deadline - now);
    }
  }
};

WsClient::WsClient(int port, const std::string& path, const Headers& headers) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  auto& stream = beast::get_lowest_layer(impl_->ws);
  stream.expires_after(kConnectTimeout);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) throw std::runtime_error("WebSocket connect: " + ec.message());
  // The decorator copies headers, so it stays valid after the constructor returns, and sets each
  // pair on the upgrade request.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  // The Host value names the loopback address with the port.
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), path, ec);
  if (ec) throw std::runtime_error("WebSocket handshake: " + ec.message());
  // Clears the setup deadline so later asynchronous reads and writes are not cut off by it; their
  // waits are bounded by run_until instead.
  stream.expires_never();
}

WsClient::~WsClient() {
  beast::error_code ignored;
  // Closes the socket directly, without a WebSocket close handshake; any error is dropped.
  beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

void WsClient::send_text(const std::string& text) {
  bool done = false;
  beast::error_code result;
  // Marks outgoing frames as text rather than binary.
  impl_->ws.text(true);
  impl_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  impl_->run_until([&] { return done; }, std::chrono::steady_clock::now() + kConnectTimeout);
  // Checked before result, because result is meaningful only after the handler ran.
  if (!done) throw std::runtime_error("WebSocket write timed out");
  if (result) throw std::runtime_error("WebSocket write: " + result.message());
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  impl_->start_read();
  impl_->run_until([&] { return !impl_->messages.empty() || impl_->ended; },
                   std::chrono::steady_clock::now() + timeout);
  // An empty queue means the time ran out or the connection ended; in the timeout case the read
  // stays in flight for the next call.
  if (impl_->messages.empty()) return std::nullopt;
  std::string message = std::move(impl_->messages.front());
  impl_->messages.pop_front();
  return message;
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
  impl_->start_read();
  impl_->run_until([&] { return impl_->ended; }, std::chrono::steady_clock::now() + timeout);
  // Reports ended even when the deadline passed, so a close seen in the last handler still counts.
  return impl_->ended;
}

std::string WsClient::end_reason() const { return impl_->reason; }

void WsClient::close() {
  // A connection that has already ended gets no close frame.
  if (impl_->ended) return;
  bool done = false;
  impl_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  // Running handlers also drives the close write, so both finish within the same loop.
  impl_->start_read();  // the server's close frame completes the pending read
  // Needs both the close completion and the read's end; returns silently after kCloseTimeout if
  // either is still missing.
  impl_->run_until([&] { return done && impl_->ended; }, std::chrono::steady_clock::now() + kCloseTimeout);
}

}  // namespace testsupport
