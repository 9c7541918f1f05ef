/*
 * Accepts a dashboard page's WebSocket upgrade on a plain or TLS stream and ties the connection to
 * a PageSession. Reads, writes and closes are posted to the stream's executor, while each received
 * record is handed to the blocking thread pool, where the session may take locks and sleep. The
 * next read starts only after a record has been handled, so one page's records are processed in
 * order, one at a time. send_text blocks its caller until the write completes, and close waits for
 * an ongoing write before sending the close frame.
 */
#include "hub/websocket.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>

#include "hub/session.hpp"
#include "logging/log.hpp"

namespace hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

template <class NextLayer>
class WsConnection : public Connection, public std::enable_shared_from_this<WsConnection<NextLayer>> {
 public:
  WsConnection(NextLayer&& stream, asio::thread_pool& pool) : ws_(std::move(stream)), pool_(pool) {}

  void start(http::Request req) {
    // X-Forwarded-For, when present, is taken verbatim as the address, possibly a list of hops;
    // otherwise the peer's ip:port, or empty when the endpoint cannot be read.
    const auto forwarded = req["X-Forwarded-For"];
    if (!forwarded.empty()) {
      address_ = std::string(forwarded);
    } else {
      beast::error_code ec;
      const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
      if (!ec) address_ = peer.address().to_string() + ":" + std::to_string(peer.port());
    }
    // Beast's own defaults: no handshake time-out and no compression.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      http::Response cors;
      http::setCors(cors);
      // Copies the CORS headers http::setCors sets on a response into the handshake response.
      for (const auto& field : cors) res.set(field.name_string(), field.value());
    }));
    // Drops the stream's timer so idle pages are never timed out.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) {
        logging::error("handleConnections Cannot upgrade websocket: " + ec.message());
        return;
      }
      // The session is built on the pool because its constructor waits for the hub's shared lock.
      asio::post(self->pool_, [self] {
        self->session_.emplace(self);
        self->read_next();
      });
    });
  }

  std::string send_text(const std::string& text) override {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    // text is captured by reference: the caller stays blocked in result.get() until the promise is
    // set, so the string outlives the lambda.
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), &text, done] {
      if (self->closing_) {
        done->set_value("websocket: close sent");
        return;
      }
      self->writing_ = true;
      self->ws_.text(true);
      // Copied into a shared string held by the completion handler, since async_write needs the
      // buffer alive until it completes.
      auto frame = std::make_shared<std::string>(text);
      self->ws_.async_write(asio::buffer(*frame), [self, done, frame](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              done->set_value(ec ? ec.message() : std::string());
                              // A close requested during this write is carried out here, once the
                              // write has finished.
                              if (self->close_pending_) self->do_close();
                            });
    });
    return result.get();
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      // Beast allows one write at a time and the close frame is a write, so a close during a write
      // waits for its completion handler.
      if (self->writing_) {
        self->close_pending_ = true;
      } else {
        self->do_close();
      }
    });
  }

  const std::string& client_address() const override { return address_; }

 private:
  void read_next() {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      // Clearing drops the previous message so each read yields exactly one record.
      self->buffer_.clear();
      self->ws_.async_read(self->buffer_, [self](beast::error_code ec, std::size_t) { self->on_read(ec); });
    });
  }

  // Runs on the strand; the record is handled on the blocking pool.
  void on_read(beast::error_code ec) {
    auto self = this->shared_from_this();
    if (ec) {
      // Ends the session unless it has already ended, then destroys it, releasing the connection
      // reference the session holds.
      asio::post(pool_, [self, error = ec.message()] {
        if (!self->ended_) self->session_->end(error);
        self->session_.reset();
      });
      return;
    }
    // The text is copied out before posting because the next read reuses buffer_.
    asio::post(pool_, [self, text = beast::buffers_to_string(buffer_.data())] {
      if (self->ended_) return;
      if (self->session_->handle_record(text)) {
        self->read_next();
      } else {
        // ended_ stops any later record or read error from reaching the finished session.
        self->ended_ = true;
        self->close();
      }
    });
  }

  void do_close() {
    // closing_ makes repeated calls harmless; after the close handshake the socket is closed
    // whatever the outcome.
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  websocket::stream<NextLayer> ws_;
  asio::thread_pool& pool_;
  beast::flat_buffer buffer_;
  std::string address_;
  std::optional<PageSession> session_;  // used only on the pool, one record at a time
  bool ended_ = false;                  // likewise
  bool writing_ = false;                // strand only
  bool close_pending_ = false;          // strand only
  bool closing_ = false;                // strand only
};

}  // namespace

http::UpgradeHandler handleConnections(asio::thread_pool& pool) {
  http::UpgradeHandler handler;
  // The pool is captured by reference, so it must outlive every connection these handlers create.
  handler.plain = [&pool](beast::tcp_stream stream, http::Request req) {
    std::make_shared<WsConnection<beast::tcp_stream>>(std::move(stream), pool)->start(std::move(req));
  };
  handler.tls = [&pool](beast::ssl_stream<beast::tcp_stream> stream, http::Request req) {
    std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(std::move(stream), pool)
        ->start(std::move(req));
  };
  return handler;
}

}  // namespace hub
