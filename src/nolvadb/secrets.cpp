#include "nolvadb/secrets.hpp"

namespace nolvadb {

// Placeholder until the registry lands: the settings file's value is used as it is.
std::string checkdbsecret(std::string_view, std::string_view value) { return std::string(value); }

}  // namespace nolvadb
