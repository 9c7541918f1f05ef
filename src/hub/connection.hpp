#pragma once
// A connected dashboard page as the hub sees it, whatever the transport.
#include <memory>
#include <string>

namespace hub {

class Connection {
 public:
  virtual ~Connection() = default;

  // Sends one text message on the page's strand and waits for the result.
  // Returns the error text, empty on success.
  virtual std::string send_text(const std::string& text) = 0;
  // Closes the connection; the page's read then fails and its session ends.
  virtual void close() = 0;
  // The address shown in log lines: X-FORWARDED-FOR when present, else the peer.
  virtual const std::string& client_address() const = 0;
};

using ConnPtr = std::shared_ptr<Connection>;

}  // namespace hub
