#pragma once
// A small HTTP form endpoint on loopback (tests/support/form_peer.py) that
// records every request and gives callers without a cookie a session cookie.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/script_peer.hpp"

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const;  // empty when absent
};

class FormPeer {
 public:
  // `cookie` is "name=value", set on replies to requests that carry no cookie;
  // every reply has `reply` as its body, cut short when `truncate` is set.
  explicit FormPeer(std::string cookie = "session=peer-session-1", std::string reply = "ok", bool truncate = false);
  ~FormPeer();
  FormPeer(const FormPeer&) = delete;
  FormPeer& operator=(const FormPeer&) = delete;

  int port() const { return peer_->port(); }
  std::string url(const std::string& path = "/") const;
  std::vector<RecordedRequest> requests() const;

 private:
  std::string folder_;
  std::unique_ptr<ScriptPeer> peer_;
};

}  // namespace testsupport
