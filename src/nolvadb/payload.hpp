#pragma once
// The request payload of a registry operation: a JSON object read as a map
// from field name to raw JSON value, each field decoded on demand. A field of
// the wrong JSON type decodes to the empty text or zero; a payload that is
// not a JSON object (or empty) is no payload at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nolvadb {

class Payload {
 public:
  static Payload parse(std::string_view alginfo);

  bool present() const { return fields_.has_value(); }

  // A JSON string's text; empty when absent or not a string.
  std::string text(std::string_view field) const;
  // A JSON integer (within 64 bits); 0 when absent, null, fractional or not a number.
  std::int64_t whole(std::string_view field) const;
  // The integer when the field holds one; nothing for null, absent or another type.
  std::optional<std::int64_t> whole_or_null(std::string_view field) const;

 private:
  const nlohmann::json* find(std::string_view field) const;
  std::optional<nlohmann::json> fields_;
};

}  // namespace nolvadb
