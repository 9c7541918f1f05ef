#pragma once
// Text pieces of the registry listings, exposed for unit tests.
#include <optional>
#include <string>
#include <string_view>

namespace nolvadb {

// The mask that listings show instead of a stored token (the settings mask).
inline constexpr std::string_view kTokenMask = "********************";

// Quote stripping: a value that begins with a double quote loses its first and
// last characters; a lone double quote becomes empty.
std::string_view strip_quotes(std::string_view value);

// True when `text` is a JSON number as written (RFC 8259 grammar).
bool is_json_number(std::string_view text);

// A bare member's value: the stored text when it is a JSON number, otherwise
// the text as a quoted JSON string (so the listing stays readable).
std::string bare_value(std::string_view value);

// A byte counter read as a floating-point number; absent or unreadable is 0.
double counter_value(std::optional<std::string_view> stored);

}  // namespace nolvadb
