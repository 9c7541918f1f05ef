#pragma once
#include <boost/beast/http.hpp>
#include <functional>

namespace http {

namespace bhttp = boost::beast::http;

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// A route handler. It runs on the blocking pool, never on an I/O thread, so it
// may call the registry, Kafka, curl or the file system.
using Handler = std::function<Response(const Request&)>;

// A response with the request's version and keep-alive, the given status and body.
Response make_response(const Request& req, bhttp::status status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");

// The four CORS headers every handler but the static file server sets.
void setCors(Response& res);

}  // namespace http
