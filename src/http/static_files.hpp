#pragma once
// Serves the static web site below one root folder. A folder answers with its
// index.html or a listing. Nothing outside the root and nothing inside the
// dashboard password folder is ever served, whatever the case or encoding of
// the path, and symbolic links that lead there are refused too.
#include <filesystem>
#include <optional>
#include <string>

#include "http/types.hpp"

namespace http {

inline constexpr std::string_view kPasswordFolder = "externaldashboardpasswords_for_nginx";

// Decodes %XX escapes of a URL path; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode_path(std::string_view path);

class StaticFileServer {
 public:
  explicit StaticFileServer(std::filesystem::path root);
  Response serve(const Request& req) const;

 private:
  std::filesystem::path root_;
};

}  // namespace http
