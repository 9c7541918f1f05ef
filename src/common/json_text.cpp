/*
 * Builds JSON by appending to a string. Escaping copies every byte except quotes, backslashes and
 * control characters. JsonWriter keeps one flag telling whether the last thing written was a
 * complete value, so the next value, key or opened container gets a comma before it. Keys and
 * opened containers leave that flag clear, so the value after a key and the first element of a
 * container take no comma.
 */
#include "common/json_text.hpp"

#include <fmt/format.h>

namespace common {

void append_json_escaped(std::string& out, std::string_view value) {
  // Most values hold nothing to escape: append the clean prefix in one piece.
  std::size_t clean = 0;
  while (clean < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[clean]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++clean;
  }
  out.append(value.substr(0, clean));
  for (unsigned char c : value.substr(clean)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          // Bytes from 0x80 up are copied unchanged, so UTF-8 text passes as it is.
          out += static_cast<char>(c);
        }
    }
  }
}

std::string json_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  append_json_escaped(out, value);
  out += '"';
  return out;
}

void JsonWriter::separate() {
  if (need_comma_) *out_ += ',';
  need_comma_ = false;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  *out_ += '{';
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  *out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  *out_ += '[';
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  *out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  *out_ += '"';
  append_json_escaped(*out_, name);
  *out_ += "\":";
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  separate();
  *out_ += '"';
  append_json_escaped(*out_, value);
  *out_ += '"';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  separate();
  *out_ += std::to_string(value);
  need_comma_ = true;
  return *this;
}

// Like key, it leaves the flag clear, so the value call that follows joins without a comma.
JsonWriter& JsonWriter::key_text(std::string_view text) {
  separate();
  *out_ += text;
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  *out_ += json;
  need_comma_ = true;
  return *this;
}

}  // namespace common
