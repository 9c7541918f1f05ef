#pragma once
// An SMTP server on loopback (tests/support/smtp_sink.py on python3-aiosmtpd)
// that keeps every message it receives, for tests that send mail.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/script_peer.hpp"

namespace testsupport {

struct ReceivedMail {
  struct Part {
    std::string content_type;  // e.g. "text/html"
    std::string filename;      // empty for a body part
    std::string data;          // decoded content
  };
  std::string mail_from;                                     // envelope sender
  std::vector<std::string> rcpt_tos;                         // envelope recipients
  std::vector<std::pair<std::string, std::string>> headers;  // top-level headers, encoded words decoded
  std::string raw;                                           // the message as it arrived
  bool tls = false;                                          // the message travelled encrypted
  std::string login;                                         // user name of the client's login; empty without
  std::vector<Part> parts;                                   // leaf parts in order

  // The first header of that name (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // Every header block line of the raw message (up to the first empty line).
  std::vector<std::string> raw_header_lines() const;
};

class SmtpSink {
 public:
  enum class Security { Plain, StartTls, ImplicitTls };
  struct Options {
    Security security = Security::Plain;
    // 0: any free port. A fixed port (465 for implicit TLS) is held under a lock
    // file, so test processes that want the same port take turns.
    int port = 0;
    std::string cert_file, key_file;  // for StartTls and ImplicitTls
    std::string username, password;   // when set, the sink demands this login
  };

  explicit SmtpSink(Options options);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return peer_->port(); }
  std::vector<ReceivedMail> messages() const;
  bool wait_for_messages(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  int connections() const;

 private:
  std::string folder_;
  int port_lock_fd_ = -1;
  std::unique_ptr<ScriptPeer> peer_;
};

}  // namespace testsupport
