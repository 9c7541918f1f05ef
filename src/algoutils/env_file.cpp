/*
 * Reads KEY=value settings from a shell-like file, with the process environment taking precedence
 * over the file. parse_env_text splits the text into trimmed key/value pairs, skipping blank
 * lines, comment lines and lines without "=". EnvFile::read rereads the whole file on every call
 * and merges newly seen keys into a cache held under a mutex. EnvFileVariable wraps read with
 * logging and masks the values of the three password keys.
 */
#include "algoutils/env_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "logging/log.hpp"

namespace algoutils {
namespace {

// Trims spaces, tabs and carriage returns from both ends; an all-blank input gives the empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::string unquote_double(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      char n = body[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += n;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string parse_value(std::string_view raw) {
  std::string_view v = trim(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) {
    const char quote = v.front();
    // The closing quote is the last matching quote on the line; anything after it is a comment.
    const auto close = v.rfind(quote);
    // A value with only an opening quote has close 0, falls through to the unquoted path, and
    // keeps its quote, so 'abc stays 'abc.
    if (close > 0) {
      std::string_view body = v.substr(1, close - 1);
      // Single-quoted bodies keep their backslashes exactly as written.
      return quote == '"' ? unquote_double(body) : std::string(body);
    }
  }
  // An unquoted comment must start with " #", so "a#b" stays whole while "a #b" becomes "a".
  const auto comment = v.find(" #");
  if (comment != std::string_view::npos) v = trim(v.substr(0, comment));
  return std::string(v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A final line without a newline is still parsed, after which text becomes empty and the loop
    // ends.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Strips "export " or "export" plus a tab (seven characters) before the key.
    if (line.starts_with("export ") || line.starts_with("export\t")) line = trim(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    // Duplicate keys are all kept in order; read caches only the first.
    out.emplace_back(std::string(key), parse_value(line.substr(eq + 1)));
  }
  return out;
}

EnvFile::EnvFile(std::string path, EnvLookup environment) : path_(std::move(path)), environment_(std::move(environment)) {
  if (!environment_) {
    // By default, the environment is looked up with std::getenv, and an unset variable gives
    // nothing.
    environment_ = [](const std::string& key) -> std::optional<std::string> {
      if (const char* v = std::getenv(key.c_str())) return std::string(v);
      return std::nullopt;
    };
  }
}

EnvFile::Read EnvFile::read(const std::string& key) {
  Read result;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // On failure, file_ok stays false and the message carries errno's text.
    result.error = "open " + path_ + ": " + std::strerror(errno);
    return result;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  result.file_ok = true;

  std::lock_guard lock(mutex_);
  for (auto& [k, v] : parse_env_text(buffer.str())) {
    // A key already cached keeps its first value, so a later edit to that key in the file is not
    // picked up; keys present in the environment are never cached.
    if (from_file_.contains(k) || environment_(k)) continue;
    from_file_.emplace(std::move(k), std::move(v));
  }
  // The environment wins over the file; a key found in neither gives an empty value with file_ok
  // still true.
  if (auto env = environment_(key)) {
    result.value = std::move(*env);
  } else if (auto it = from_file_.find(key); it != from_file_.end()) {
    result.value = it->second;
  }
  return result;
}

EnvFile& settings_file() {
  static EnvFile file("nolva.env");
  return file;
}

bool is_secret_key(std::string_view key) {
  return key == "CLOUD_PASSWORD" || key == "SMTP_PASSWORD" || key == "SERVICE_PASSWORD";
}

std::string EnvFileVariable(const std::string& key) { return EnvFileVariable(settings_file(), key); }

std::string EnvFileVariable(EnvFile& file, const std::string& key) {
  logging::info("EnvFileVariable - reading nolva.env");
  EnvFile::Read r = file.read(key);
  if (!r.file_ok) {
    logging::error("EnvFileVariable - " + r.error);
    return {};
  }
  // Only the log line shows kSecretMask; the caller still receives the real value.
  const std::string_view shown = is_secret_key(key) ? kSecretMask : std::string_view(r.value);
  logging::info("EnvFileVariable - reading nolva.env for key=" + key + " and value=" + std::string(shown));
  return r.value;
}

long long to_number(std::string_view text) {
  long long n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Empty input, any trailing non-digit, or overflow gives 0, so "12a" and "" both return 0, while
  // "-5" returns -5.
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return n;
}

}  // namespace algoutils
