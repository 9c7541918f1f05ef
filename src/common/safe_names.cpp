/*
 * Accepts a name only when it is not empty, "." or "..", and every character is an ASCII letter,
 * digit, dot, underscore or dash.
 */
#include "common/safe_names.hpp"

namespace common {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace common
