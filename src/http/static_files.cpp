/*
 * Maps a request's URL path onto files below one root folder and answers with a file's bytes and a
 * type chosen by its extension, a folder's index.html or a generated listing, a redirect, a 400 or
 * a 404. serve decodes the path and checks it twice. First it checks it as text, segment by
 * segment. Then it checks it again after fs::canonical has resolved symbolic links. Both checks
 * refuse paths that leave the root or enter kPasswordFolder in any letter case. The helpers in the
 * unnamed namespace escape names, look up types and build responses for serve.
 */
#include "http/static_files.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "http/router.hpp"

namespace http {
namespace fs = std::filesystem;

namespace {

// Returns the value of one hex digit in either case, or -1 for any other character, which
// percent_decode_path treats as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Casting to unsigned char keeps bytes above 127 out of tolower's undefined negative range; the
  // password-folder and extension comparisons rely on this lowercase form.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_password_folder(std::string_view segment) { return lower(segment) == kPasswordFolder; }

std::string_view content_type_for(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".csv", "text/csv; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".ico", "image/x-icon"},
      {".webp", "image/webp"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},   {".pdf", "application/pdf"},
  };
  // The extension keeps its dot and is lowercased, so "a.PNG" matches ".png"; a name without an
  // extension gives an empty text, which matches no entry and ends in application/octet-stream.
  const std::string ext = lower(file.extension().string());
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_escape_name(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Any byte other than a letter, digit or -._~ becomes %XX in uppercase hex, so the folder marker
  // '/' also does: "a b/" gives "a%20b%2F", which serve decodes back to "a b/" with its trailing
  // slash.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Response not_found(const Request& req) {
  return make_response(req, bhttp::status::not_found, "404 page not found\n");
}

Response redirect(const Request& req, std::string location) {
  Response res = make_response(req, bhttp::status::moved_permanently, "");
  res.set(bhttp::field::location, location);
  return res;
}

std::optional<std::string> read_whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

Response file_response(const Request& req, const fs::path& file) {
  auto body = read_whole_file(file);
  if (!body) return not_found(req);
  Response res = make_response(req, bhttp::status::ok, std::move(*body), content_type_for(file));
  // HEAD gets the headers of the full answer: the body is dropped after prepare_payload, and
  // Content-Length is set back to its size, e.g. 5120 for a 5120-byte file.
  if (req.method() == bhttp::verb::head) {
    const auto size = res.body().size();
    res.body().clear();
    res.content_length(size);
  }
  return res;
}

Response listing_response(const Request& req, const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // The password folder is left out of listings in any letter case, just as serve refuses to
    // open it.
    if (is_password_folder(name)) continue;
    if (entry.is_directory(ec)) name += '/';
    names.push_back(std::move(name));
  }
  // An error left in ec by the iteration or the folder check gives 500 instead of a partial
  // listing.
  if (ec) return make_response(req, bhttp::status::internal_server_error, "Error reading directory\n");
  std::ranges::sort(names);
  std::string body = "<pre>\n";
  for (const auto& n : names) body += "<a href=\"" + url_escape_name(n) + "\">" + html_escape(n) + "</a>\n";
  body += "</pre>\n";
  return make_response(req, bhttp::status::ok, std::move(body), "text/html; charset=utf-8");
}

// True when `inner` is `outer` or lies below it (both canonical).
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Compares whole path elements, not characters: with outer /srv/www, the path /srv/www/a is
  // within it, /srv/wwwx is not because "wwwx" differs from "www", and outer itself counts as
  // within.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::optional<std::string> percent_decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%') {
      // An escape needs two more characters: in "/a%4" the % at index 2 has only one after it, so
      // decoding fails and serve answers 400.
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const char c = static_cast<char>(hi * 16 + lo);
      // A decoded NUL is refused, since file names handed to the system cannot hold it.
      if (c == '\0') return std::nullopt;
      out += c;
      // Skips the two hex digits; "/a%20b" decodes to "/a b". An encoded %2F becomes a real '/',
      // so segments are split only after decoding and no escape can hide a "..".
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

StaticFileServer::StaticFileServer(fs::path root) : root_(std::move(root)) {}

Response StaticFileServer::serve(const Request& req) const {
  const auto raw_path = target_path(req.target());
  auto decoded = percent_decode_path(raw_path);
  // An undecodable path, an empty one or one not starting with '/' gets 400 before the file system
  // is touched.
  if (!decoded || decoded->empty() || decoded->front() != '/') {
    return make_response(req, bhttp::status::bad_request, "400 Bad Request\n");
  }

  // Walk the segments: no parent steps, no password folder in any case.
  fs::path relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Empty segments from doubled or trailing slashes add nothing, and neither does ".", so
    // "/a//./b" becomes a/b.
    if (segment.empty() || segment == ".") continue;
    // ".." is refused rather than resolved, and so is any segment that contains a backslash.
    if (segment == ".." || segment.find('\\') != std::string_view::npos) return not_found(req);
    if (is_password_folder(segment)) return not_found(req);
    relative /= std::string(segment);
  }

  std::error_code ec;
  // Root and target are both canonicalised, so the prefix test compares resolved paths; canonical
  // fails for a path that does not exist, which gives 404.
  const fs::path root = fs::canonical(root_, ec);
  if (ec) return not_found(req);
  const fs::path target = fs::canonical(root / relative, ec);
  if (ec) return not_found(req);
  // A symbolic link must not lead out of the root or into the password folder.
  if (!is_within(target, root)) return not_found(req);
  // The resolved relative path lists the real folders below the root, so a symbolic link that
  // resolves into the password folder is caught; a target equal to the root gives ".", which
  // passes.
  for (const auto& part : fs::relative(target, root)) {
    if (is_password_folder(part.string())) return not_found(req);
  }

  const bool ends_with_slash = decoded->back() == '/';
  if (fs::is_directory(target, ec)) {
    if (!ends_with_slash) {
      // A folder asked for without its trailing slash gets a relative Location built from the
      // still-encoded last segment: "/docs" gives "docs/", which the client resolves to "/docs/".
      const auto last_slash = raw_path.rfind('/');
      return redirect(req, std::string(raw_path.substr(last_slash + 1)) + "/");
    }
    const fs::path index = target / "index.html";
    if (fs::is_regular_file(index, ec)) return file_response(req, index);
    return listing_response(req, target);
  }
  if (!fs::is_regular_file(target, ec)) return not_found(req);
  // A file named with a trailing slash, such as "/a.txt/", counts as missing.
  if (ends_with_slash) return not_found(req);
  return file_response(req, target);
}

}  // namespace http
