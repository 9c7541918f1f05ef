/*
 * Decodes the payload JSON once, at parse time, and reads single fields on demand. Malformed JSON,
 * an empty string or any value that is not an object leaves fields_ empty. Then present() is false
 * and every reader answers empty text, zero or nothing.
 */
#include "nolvadb/payload.hpp"

#include <limits>

namespace nolvadb {

Payload Payload::parse(std::string_view alginfo) {
  Payload p;
  if (alginfo.empty()) return p;
  nlohmann::json doc = nlohmann::json::parse(alginfo.begin(), alginfo.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) p.fields_ = std::move(doc);
  return p;
}

const nlohmann::json* Payload::find(std::string_view field) const {
  if (!fields_) return nullptr;
  auto it = fields_->find(field);
  if (it == fields_->end()) return nullptr;
  return &*it;
}

std::string Payload::text(std::string_view field) const {
  const nlohmann::json* v = find(field);
  if (v == nullptr || !v->is_string()) return {};
  return v->get<std::string>();
}

std::optional<std::int64_t> Payload::whole_or_null(std::string_view field) const {
  const nlohmann::json* v = find(field);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // An unsigned value above INT64_MAX does not fit and counts as absent rather than wrapping to
    // a negative number. For example, 9223372036854775808 gives nothing.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t Payload::whole(std::string_view field) const { return whole_or_null(field).value_or(0); }

}  // namespace nolvadb
