#pragma once
#include <string>
#include <string_view>

namespace nolvadb {

// Keeps a credential in the registry: stores a real value, and answers the
// stored value when the settings file holds only a mask (registry operation 30
// on "nolva.db" in the working directory). Empty when the registry fails.
std::string checkdbsecret(std::string_view key, std::string_view value);

// The payload checkdbsecret hands to operation 30: the `Nolvacompany` record
// {"Key","Value"} as indented JSON, one blank per level.
std::string secret_payload(std::string_view key, std::string_view value);

}  // namespace nolvadb
