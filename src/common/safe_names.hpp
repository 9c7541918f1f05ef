#pragma once
#include <string_view>

namespace common {

// A name that may become part of a file name: Kafka's topic alphabet
// [A-Za-z0-9._-], not empty, not "." or "..".
bool is_plain_name(std::string_view name);

}  // namespace common
