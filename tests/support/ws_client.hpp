#pragma once
// Test support: a small WebSocket client on loopback. Reads wait at most a
// given time; a read that times out stays pending, so no frame is lost.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class WsClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects to ws://127.0.0.1:PORT + path; throws std::runtime_error on failure.
  explicit WsClient(int port, const std::string& path = "/ws", const Headers& headers = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Sends one text message; throws std::runtime_error on failure.
  void send_text(const std::string& text);

  // The next text message, or nothing when none came within `timeout` or the
  // connection has ended.
  std::optional<std::string> read(std::chrono::milliseconds timeout);

  // True once the server closed the connection (or the connection failed),
  // waiting at most `timeout` for that to happen.
  bool wait_closed(std::chrono::milliseconds timeout);

  // Why the connection ended, empty while it is open.
  std::string end_reason() const;

  // Sends a close frame and waits briefly for the server's answer.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
