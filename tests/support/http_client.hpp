#pragma once
// Test support: plain HTTP(S) requests to a server on loopback.
#include <map>
#include <string>

namespace testsupport {

struct HttpReply {
  long status = 0;       // 0 when the request failed
  std::string error;     // curl's text when it failed
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpOptions {
  std::string method = "GET";
  std::string body;                  // sent when non-empty
  std::string content_type;          // of the body; empty: application/x-www-form-urlencoded
  std::string ca_file;               // verify the server against this CA (HTTPS)
  bool path_as_is = true;            // send ".." and escapes unchanged
  long timeout_seconds = 30;
};

HttpReply http_request(const std::string& url, const HttpOptions& options = {});

}  // namespace testsupport
