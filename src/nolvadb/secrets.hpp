#pragma once
#include <string>
#include <string_view>

namespace nolvadb {

// Keeps a credential in the registry: stores a real value, and answers the
// stored value when the settings file holds only a mask (registry operation 30).
std::string checkdbsecret(std::string_view key, std::string_view value);

}  // namespace nolvadb
