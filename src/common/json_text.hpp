#pragma once
// Builds JSON text piece by piece in an exact member order. Every string value
// that is inserted is escaped; texts that are JSON already go in unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Appends `value` to `out` with JSON string escapes (no surrounding quotes).
void append_json_escaped(std::string& out, std::string_view value);

// `value` as a quoted JSON string.
std::string json_quote(std::string_view value);

class JsonWriter {
 public:
  // Writes into a buffer of its own.
  JsonWriter() = default;
  // Appends to the caller's buffer (large texts: the caller reserves room once).
  explicit JsonWriter(std::string& out) : out_(&out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Member name; the next value call supplies its value.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& number(std::int64_t value);
  // A text that is JSON already (a record, a number text, a document).
  JsonWriter& raw(std::string_view json);
  // A member name written exactly as given, quotes and colon included.
  JsonWriter& key_text(std::string_view text);

  const std::string& str() const { return *out_; }
  std::string take() { return std::move(*out_); }

 private:
  void separate();
  std::string own_;
  std::string* out_ = &own_;
  bool need_comma_ = false;
};

}  // namespace common
