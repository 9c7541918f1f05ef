#pragma once
// The security side of the client settings: TLS files, SASL, compression and
// the two configuration variants (0 plain, 1 secured), plus the dialer
// settings used where consumer groups are created.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kafka/config.hpp"

namespace kafka {

inline constexpr std::string_view kClientId = "tavro-nolva";
// Kafka protocol version the clients assume when a broker cannot tell its own.
inline constexpr std::string_view kProtocolVersion = "1.0.0";
inline constexpr std::chrono::seconds kConnectionSetupTimeout{30};
inline constexpr int kDefaultMaxOpenRequests = 5;

// TLS settings as files; empty names mean "not installed". With no CA file the
// brokers are verified against the system's trusted roots.
struct TlsConfig {
  std::string client_cert_file;
  std::string client_key_file;
  std::string ca_file;

  Properties properties() const;  // the ssl.* properties
  bool operator==(const TlsConfig&) const = default;
};

struct TlsResult {
  TlsConfig tls;
  std::string error;  // empty on success
};

// Checks that the client certificate and key load (and belong together) and
// that the CA file can be read, with the console lines of each outcome. On a
// certificate failure the result holds no files; on a CA failure it holds the
// client certificate without a CA file.
TlsResult NewTLSConfig(const std::string& clientCertFile, const std::string& clientKeyFile,
                       const std::string& caCertFile);

// The start settings that shape a client configuration.
struct ClientSettings {
  std::string onprem;
  std::string cloud_username;
  std::string cloud_password;
  std::string saslmechanism;
  std::string compressiontype;
  std::string maxopenrequests;

  static ClientSettings from_globals();
};

struct Compression {
  std::string_view codec;      // librdkafka's compression.codec value
  std::string_view canonical;  // "NONE", "SNAPPY", "LZ4" or "GZIP"
};
// none/snappy/lz4/gzip in any case; anything else means no compression.
Compression compression_for(std::string_view setting);

// The setting as a number, 5 when empty (a text that is not a number counts as 0).
int max_open_requests(std::string_view setting);

// "PLAIN" → PLAIN, "SCRAM512" → SCRAM-SHA-512, "SCRAM256" → SCRAM-SHA-256, else PLAIN.
std::string_view sasl_mechanism_for(std::string_view setting);

// Which security applies: SASL (and, for variant 1, TLS) only when ONPREM is
// exactly "0" and both cloud credentials are set.
struct SecurityDecision {
  bool credentials_set = false;      // both CLOUD_USERNAME and CLOUD_PASSWORD non-empty
  bool onprem_zero = false;          // ONPREM is exactly "0"
  bool saslenable = false;           // both of the above
  bool tls_disabled_notice = false;  // ONPREM "0" with both credentials empty
  bool on_premise = false;           // neither credentials nor ONPREM "0"
};
SecurityDecision decide_security(const ClientSettings& settings);

// The property set of variant `enabletls`, as a pure function of the settings
// and the TLS configuration (used by variant 1 only).
struct SecurityPlan {
  SecurityDecision decision;
  Compression compression;
  Properties properties;
};
SecurityPlan plan_kafka_config(const ClientSettings& settings, int enabletls, const TlsConfig& tls);

// Builds variant `enabletls` (0 or 1) from the start settings with its console
// lines, and rewrites settings::COMPRESSIONTYPE to the canonical name chosen.
std::shared_ptr<Config> getkafkasaslconfig(int enabletls);

// Connection-level settings for the client that creates consumer groups.
struct Dialer {
  std::chrono::seconds timeout{60};
  bool dual_stack = true;
  TlsConfig tls;
  bool sasl_enabled = false;
  std::string sasl_mechanism;  // "PLAIN" when enabled
  std::string sasl_username;
  std::string sasl_password;

  // The same settings as librdkafka properties.
  Properties properties() const;
};

// Nothing when a certificate setting is empty or the TLS files do not load.
std::optional<Dialer> getDialer(int enabletls);

}  // namespace kafka
