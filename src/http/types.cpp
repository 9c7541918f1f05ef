/*
 * Builds the response shape that route handlers share and sets their CORS headers.
 */
#include "http/types.hpp"

namespace http {

// Copies the request's version and keep-alive; prepare_payload sets Content-Length from the
// moved-in body, so a caller that later empties the body must set the length again.
Response make_response(const Request& req, bhttp::status status, std::string body, std::string_view content_type) {
  Response res{status, req.version()};
  res.set(bhttp::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

void setCors(Response& res) {
  res.set("Access-Control-Allow-Origin", "*");
  res.set("Access-Control-Allow-Credentials", "true");
  res.set("Access-Control-Allow-Methods", "GET,HEAD,OPTIONS,POST,PUT");
  res.set("Access-Control-Allow-Headers",
          "Access-Control-Allow-Headers, Access-Control-Allow-Origin,Accept, X-Requested-With, Content-Type, "
          "Access-Control-Request-Method, Access-Control-Request-Headers");
}

}  // namespace http
