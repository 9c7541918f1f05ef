#pragma once
// Small pieces the topic, consumer and group handlers share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// Registry operation codes the handlers use.
namespace op {
inline constexpr int kSubscribeConsumer = 5;
inline constexpr int kSetConsumerActive = 6;
inline constexpr int kDeactivate = 11;
inline constexpr int kActivate = 14;
inline constexpr int kModifyTopic = 15;
inline constexpr int kModifyConsumer = 16;
inline constexpr int kCheckTopicExists = 18;
inline constexpr int kCreateGroup = 19;
inline constexpr int kCheckGroupExists = 20;
inline constexpr int kFindGroupByName = 23;
inline constexpr int kGetGroupIdByName = 231;
inline constexpr int kGetGroupTopic = 241;
inline constexpr int kGetTopicProducerId = 242;
inline constexpr int kActivateConsumer = 34;
inline constexpr int kActivateTopic = 36;
inline constexpr int kCreateTopic = 51;
inline constexpr int kGetTopicProducer = 511;
}  // namespace op

// Texts of the TLS check of topic and group creation.
inline constexpr std::string_view kTlsMissingText =
    "You have enabled TLS (enabletls=1) yet some or all of the security configurations: SSL_CLIENT_CERT_FILE, "
    "SSL_CLIENT_KEY_FILE, SSL_SERVER_CERT_FILE in NOLVA.ENV are empty.  If using TLS then these keys must be filled "
    "in with proper certificates/key store files";
// The reply has a blank after the colon and no closing full stop.
std::string tls_missing_reply();

// True when enabletls asks for TLS and a certificate setting is empty.
bool tls_settings_missing(std::int64_t enabletls);

// {"ERROR":"<text>"} and {"ERROR:":"<text>"} (the key of cluster failures
// holds the colon), text escaped.
std::string error_reply(std::string_view text);
std::string error_colon_reply(std::string_view text);

// {"Topic":"<topic>","ProducerId":"<id>"}
std::string topic_producer_reply(std::string_view topic, std::string_view producer_id);

// Splits at every `separator`; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator);

// Drops the first and the last character of a value that begins with a double
// quote ("\"Acme\"" gives Acme; a lone quote gives the empty text).
void strip_quotes(std::string& value);

}  // namespace admin
