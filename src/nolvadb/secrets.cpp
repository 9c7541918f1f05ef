/*
 * Builds the {"Key","Value"} payload with both strings JSON-quoted, sends it to Opendb as
 * operation 30 on nolva.db, and returns only the result's bytes.
 */
#include "nolvadb/secrets.hpp"

#include "common/json_text.hpp"
#include "nolvadb/nolvadb.hpp"

namespace nolvadb {

std::string secret_payload(std::string_view key, std::string_view value) {
  std::string out = "{\n \"Key\": ";
  out += common::json_quote(key);
  out += ",\n \"Value\": ";
  out += common::json_quote(value);
  out += "\n}";
  return out;
}

std::string checkdbsecret(std::string_view key, std::string_view value) {
  return Opendb("nolva.db", key, 30, secret_payload(key, value)).bytes;
}

}  // namespace nolvadb
