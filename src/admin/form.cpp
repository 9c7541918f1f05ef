/*
 * Decodes an admin request's URL query and URL-encoded body into a Form of name/value lists, and
 * reads typed fields from it. parse_form runs each source through parse_urlencoded, which splits
 * the pairs, unescapes them and calls Form::add. FormReader then pulls fields through Form::first
 * until a number fails parse_whole_number. FormRequest parses once at construction, and its CORS
 * choice and all its replies rest on that result.
 */
#include "admin/form.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace admin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a blank and "%XX" a byte; a "%" without two hex digits is an error.
bool unescape(std::string_view text, std::string& out, std::string& error) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Each digit is bounds-checked on its own, so a "%" at the end, or with only one character
      // after it, gets -1 and the error; substr(i, 3) then clips the quoted escape, e.g. "%4".
      const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        error = "invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"";
        return false;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

bool is_urlencoded_body(const http::Request& request) {
  const auto method = request.method();
  if (method != http::bhttp::verb::post && method != http::bhttp::verb::put && method != http::bhttp::verb::patch) {
    return false;
  }
  std::string_view type = request[http::bhttp::field::content_type];
  // Parameters after ';' and outer blanks are dropped, and request characters are lowercased
  // against the lowercase constant: "Application/X-WWW-Form-Urlencoded; charset=utf-8" matches,
  // while an empty type does not.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
  return std::ranges::equal(type, kUrlEncoded, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

std::optional<std::string_view> Form::first(std::string_view name) const {
  // The transparent std::less<> lets a string_view do the lookup without building a std::string;
  // the returned view points into the Form's own storage.
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

void Form::add(std::string name, std::string value) { values_[std::move(name)].push_back(std::move(value)); }

std::string parse_urlencoded(std::string_view text, Form& form) {
  std::string error;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name;
    std::string value;
    if (!unescape(pair.substr(0, eq), name, error)) return error;
    // A pair without '=' is stored with an empty value ("flag" gives flag=""), and "=x" is stored
    // under an empty name; on error, the pairs before it stay in the form.
    if (eq != std::string_view::npos && !unescape(pair.substr(eq + 1), value, error)) return error;
    form.add(std::move(name), std::move(value));
  }
  return {};
}

ParsedForm parse_form(const http::Request& request) {
  ParsedForm parsed;
  if (is_urlencoded_body(request)) {
    // A bad body returns before the query is read; the form keeps only the body pairs decoded
    // before the error.
    if (std::string error = parse_urlencoded(request.body(), parsed.form); !error.empty()) {
      parsed.error = "malformed form body: " + error;
      return parsed;
    }
  }
  const std::string_view target = request.target();
  if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
    // A bad query keeps the body values and the earlier query pairs, but parsed() is then false.
    if (std::string error = parse_urlencoded(target.substr(q + 1), parsed.form); !error.empty()) {
      parsed.error = "malformed query: " + error;
    }
  }
  return parsed;
}

NumberResult parse_whole_number(std::string_view field, std::string_view text) {
  NumberResult result;
  std::string_view digits = text;
  // Only '-' marks negative. A lone sign, or any blank, leaves nothing or a non-digit, and either
  // is rejected.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) {
    result.error = "form field " + std::string(field) + ": \"" + std::string(text) + "\" is not a whole number";
    return result;
  }
  // Accumulate towards the sign so that the most negative value fits too.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Both tests reject value*10±d before it can overflow. Positive: at 922337203685477580 with
    // d=8, (kMax-8)/10 is 922337203685477579, which is exceeded, so ...808 fails while ...807
    // gives kMax. Negative: (kMin+8)/10 is -922337203685477580, which is not undercut, so
    // "-9223372036854775808" gives kMin.
    if (negative ? value < (kMin + d) / 10 : value > (kMax - d) / 10) {
      result.error = "form field " + std::string(field) + ": \"" + std::string(text) +
                     "\" is out of range for a 64-bit whole number";
      return result;
    }
    value = negative ? value * 10 - d : value * 10 + d;
  }
  result.value = value;
  return result;
}

FormReader& FormReader::text(std::string_view name, std::string& field) {
  // Once an error is set, every later call is a no-op, so fields read after it keep their
  // defaults.
  if (!ok()) return *this;
  if (const auto value = form_.first(name); value && !value->empty()) field = std::string(*value);
  return *this;
}

FormReader& FormReader::number(std::string_view name, std::int64_t& field) {
  if (!ok()) return *this;
  const auto value = form_.first(name);
  if (!value || value->empty()) return *this;
  NumberResult converted = parse_whole_number(name, *value);
  if (!converted.error.empty()) {
    error_ = std::move(converted.error);
  } else {
    field = converted.value;
  }
  return *this;
}

// cors_ is declared after parsed_, so parsed() here already sees the parse result; with
// AfterParse, a failed parse leaves cors_ false and parse_failure replies without CORS headers.
FormRequest::FormRequest(const http::Request& request, CorsOrder cors)
    : request_(request), parsed_(parse_form(request)), cors_(cors == CorsOrder::BeforeParse || parsed()) {}

http::Response FormRequest::respond(http::bhttp::status status, std::string body) const {
  http::Response res = http::make_response(request_, status, std::move(body));
  if (cors_) http::setCors(res);
  return res;
}

http::Response FormRequest::bad_request(std::string text) const {
  return respond(http::bhttp::status::bad_request, std::move(text));
}

http::Response FormRequest::reply(std::string body) const { return respond(http::bhttp::status::ok, std::move(body)); }

void log_line(logging::Level level, std::string_view text, LogTo where) {
  const std::string line = logging::console_line(level, text);
  switch (where) {
    case LogTo::Console: logging::print_line(line); break;
    case LogTo::File: logging::writenolvalogs(line); break;
    case LogTo::ConsoleThenFile:
      logging::print_line(line);
      logging::writenolvalogs(line);
      break;
    case LogTo::FileThenConsole:
      logging::writenolvalogs(line);
      logging::print_line(line);
      break;
  }
}

}  // namespace admin
