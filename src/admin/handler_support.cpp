/*
 * Shared reply builders, the TLS settings check and small string helpers for the admin handlers.
 * The JSON replies go through common::JsonWriter, except the TLS reply, which quotes the fixed
 * text.
 */
#include "admin/handler_support.hpp"

#include <cstdint>

#include "algoutils/settings.hpp"
#include "common/json_text.hpp"

namespace admin {

std::string tls_missing_reply() { return "{\"ERROR\": " + common::json_quote(kTlsMissingText) + "}"; }

bool tls_settings_missing(std::int64_t enabletls) {
  // Only enabletls == 1 asks for TLS; values such as 2 or -1 pass the check whatever the settings
  // hold.
  return enabletls == 1 && (settings::SSL_CLIENT_CERT_FILE.empty() || settings::SSL_CLIENT_KEY_FILE.empty() ||
                            settings::SSL_SERVER_CERT_FILE.empty());
}

std::string error_reply(std::string_view text) {
  common::JsonWriter w;
  w.begin_object().key("ERROR").string(text).end_object();
  return w.take();
}

std::string error_colon_reply(std::string_view text) {
  common::JsonWriter w;
  w.begin_object().key("ERROR:").string(text).end_object();
  return w.take();
}

std::string topic_producer_reply(std::string_view topic, std::string_view producer_id) {
  common::JsonWriter w;
  w.begin_object().key("Topic").string(topic).key("ProducerId").string(producer_id).end_object();
  return w.take();
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  // A trailing separator yields a final empty piece: "a," gives a and the empty text.
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

void strip_quotes(std::string& value) {
  // Only the first character is tested; the last character is dropped whatever it is.
  if (value.empty() || value.front() != '"') return;
  value = value.size() < 2 ? std::string() : value.substr(1, value.size() - 2);
}

}  // namespace admin
