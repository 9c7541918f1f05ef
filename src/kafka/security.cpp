/*
 * Turns the process settings into librdkafka property sets. NewTLSConfig reads the client
 * certificate and key into memory, has OpenSSL check that they parse and match, and checks that
 * the CA file can be read; its result holds file names only, because librdkafka is given file
 * locations. decide_security and plan_kafka_config depend only on their arguments.
 * getkafkasaslconfig wraps them with the console lines and writes the canonical compression name
 * back to the global settings, while getDialer builds separate dialer settings from the same
 * globals.
 */
#include "kafka/security.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "logging/log.hpp"

namespace kafka {
namespace {

using BioPtr = common::CPtr<BIO, BIO_free_all>;
using X509Ptr = common::CPtr<X509, X509_free>;
using KeyPtr = common::CPtr<EVP_PKEY, EVP_PKEY_free>;

// Reads a whole file; the error reads like "open PATH: reason".
std::string read_whole_file(const std::string& path, std::string& out) {
  // Cleared first so that a failure the stream reports without errno falls back to ENOENT or EIO
  // rather than a stale value.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "open " + path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
  // Reads bytes unchanged up to end of file.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
  return {};
}

// A key protected by a pass phrase is refused instead of prompting on the terminal.
int no_pass_phrase(char*, int, int, void*) { return 0; }

// Loads the certificate and its private key and checks that they belong together.
std::string check_key_pair(const std::string& cert_file, const std::string& key_file) {
  std::string cert_pem;
  std::string key_pem;
  if (auto err = read_whole_file(cert_file, cert_pem); !err.empty()) return err;
  if (auto err = read_whole_file(key_file, key_pem); !err.empty()) return err;

  // Parsing from memory buffers keeps file errors, reported above, apart from parse errors.
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  // Only the first PEM certificate in the file is read, so a chain file is checked by its leading
  // certificate.
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, no_pass_phrase, nullptr));
  if (!cert) return "no PEM certificate found in " + cert_file;

  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_pass_phrase, nullptr));
  if (!key) return "no usable PEM private key found in " + key_file;

  // Returns 1 only when the key matches the public key in the certificate.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return "private key in " + key_file + " does not match the certificate in " + cert_file;
  }
  return {};
}

// Folds ASCII letters only and does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Each file becomes a property only when it is named, so an empty TlsConfig yields no properties
// and librdkafka keeps its own defaults.
Properties TlsConfig::properties() const {
  Properties out;
  if (!client_cert_file.empty()) out.emplace_back("ssl.certificate.location", client_cert_file);
  if (!client_key_file.empty()) out.emplace_back("ssl.key.location", client_key_file);
  if (!ca_file.empty()) out.emplace_back("ssl.ca.location", ca_file);
  return out;
}

TlsResult NewTLSConfig(const std::string& clientCertFile, const std::string& clientKeyFile,
                       const std::string& caCertFile) {
  logging::info("NewTLSConfig Generating TLS configurations");
  TlsResult result;
  std::string error = check_key_pair(clientCertFile, clientKeyFile);
  ERR_clear_error();  // leave no OpenSSL errors behind for the next user of this thread
  if (!error.empty()) {
    logging::error("NewTLSConfig Cannot config TLS - " + error);
    result.error = error;
    return result;
  }
  result.tls.client_cert_file = clientCertFile;
  result.tls.client_key_file = clientKeyFile;

  // The CA contents are read only to prove the file is readable, then discarded.
  std::string ca_pem;
  error = read_whole_file(caCertFile, ca_pem);
  if (!error.empty()) {
    logging::error("NewTLSConfig Cannot cannot read cert file- " + error);
    result.error = error;
    return result;
  }
  result.tls.ca_file = caCertFile;
  return result;
}

ClientSettings ClientSettings::from_globals() {
  return ClientSettings{settings::ONPREM,        settings::CLOUD_USERNAME,  settings::CLOUD_PASSWORD,
                        settings::SASLMECHANISM, settings::COMPRESSIONTYPE, settings::MAXOPENREQUESTS};
}

// Case is ignored, so "Snappy" gives codec "snappy" and canonical "SNAPPY". An empty or unknown
// setting, and "none" itself, reaches the final return.
Compression compression_for(std::string_view setting) {
  static constexpr Compression kKnown[] = {
      {"snappy", "SNAPPY"},
      {"lz4", "LZ4"},
      {"gzip", "GZIP"},
  };
  for (const auto& c : kKnown) {
    if (equals_ignoring_case(setting, c.codec)) return c;
  }
  return {"none", "NONE"};
}

int max_open_requests(std::string_view setting) {
  if (setting.empty()) return kDefaultMaxOpenRequests;
  return static_cast<int>(algoutils::to_number(setting));
}

// The comparison is exact and case-sensitive, so "scram512" gives PLAIN.
std::string_view sasl_mechanism_for(std::string_view setting) {
  if (setting == "SCRAM512") return "SCRAM-SHA-512";
  if (setting == "SCRAM256") return "SCRAM-SHA-256";
  return "PLAIN";
}

// The flags do not cover every case. Credentials with ONPREM "1" leave both saslenable and
// on_premise false, giving plaintext with no on-premise line. ONPREM "0" with only a username sets
// none of the three outcome flags.
SecurityDecision decide_security(const ClientSettings& s) {
  SecurityDecision d;
  d.credentials_set = !s.cloud_username.empty() && !s.cloud_password.empty();
  d.onprem_zero = s.onprem == "0";
  d.saslenable = d.credentials_set && d.onprem_zero;
  d.tls_disabled_notice = d.onprem_zero && s.cloud_username.empty() && s.cloud_password.empty();
  d.on_premise = !d.credentials_set && !d.onprem_zero;
  return d;
}

SecurityPlan plan_kafka_config(const ClientSettings& s, int enabletls, const TlsConfig& tls) {
  SecurityPlan plan;
  plan.decision = decide_security(s);
  plan.compression = compression_for(s.compressiontype);
  const bool saslenable = plan.decision.saslenable;

  Properties& p = plan.properties;
  p.emplace_back("client.id", kClientId);
  p.emplace_back("socket.connection.setup.timeout.ms",
                 std::to_string(std::chrono::milliseconds(kConnectionSetupTimeout).count()));
  // TLS needs both variant 1 and SASL, so variant 1 without credentials still yields plaintext and
  // ignores tls.
  const bool tls_enabled = enabletls == 1 && saslenable;
  if (saslenable) {
    p.emplace_back("security.protocol", tls_enabled ? "sasl_ssl" : "sasl_plaintext");
    p.emplace_back("sasl.mechanisms", sasl_mechanism_for(s.saslmechanism));
    p.emplace_back("sasl.username", s.cloud_username);
    p.emplace_back("sasl.password", s.cloud_password);
    if (tls_enabled) {
      for (auto& prop : tls.properties()) p.push_back(std::move(prop));
    }
  } else {
    p.emplace_back("security.protocol", "plaintext");
  }
  // Ask brokers for their versions, and assume this one when they cannot answer.
  p.emplace_back("api.version.request", "true");
  p.emplace_back("broker.version.fallback", kProtocolVersion);
  // An empty setting gives "5"; "10" gives "10".
  p.emplace_back("max.in.flight.requests.per.connection", std::to_string(max_open_requests(s.maxopenrequests)));
  p.emplace_back("compression.codec", plan.compression.codec);
  return plan;
}

std::shared_ptr<Config> getkafkasaslconfig(int enabletls) {
  logging::info("getkafkasaslconfig ENABLETLS=" + std::to_string(enabletls));
  const ClientSettings s = ClientSettings::from_globals();
  const SecurityDecision decision = decide_security(s);
  if (decision.tls_disabled_notice) logging::info("getkafkasaslconfig TLS DISABLED");
  // Variant 1 checks its TLS files whatever the settings, so empty file
  // settings show up as an ERROR line at start-up.
  TlsConfig tls;
  // The check's error is dropped here. A failed check leaves tls holding only what loaded, and
  // plan_kafka_config emits ssl properties only for the files that are set.
  if (enabletls == 1) {
    tls = NewTLSConfig(settings::SSL_CLIENT_CERT_FILE, settings::SSL_CLIENT_KEY_FILE, settings::SSL_SERVER_CERT_FILE)
              .tls;
  }
  if (decision.on_premise) {
    logging::info(
        "getkafkasaslconfig You seem to be running an ON-PREM version of Kafka.  Use HTTP in your browser when "
        "connecting to STRANDIX. Make sure to set SECURE=0 in your URL.");
    // The on-premise variant 1 checks the files a second time; TLS stays off
    // in this case, so only the check's lines matter.
    if (enabletls == 1) {
      NewTLSConfig(settings::SSL_CLIENT_CERT_FILE, settings::SSL_CLIENT_KEY_FILE, settings::SSL_SERVER_CERT_FILE);
    }
  } else if (enabletls == 0) {
    logging::info(
        "getkafkasaslconfig You have specified CLOUD_USERNAME and CLOUD_PASSWORD therefore security is enabled.  "
        "Use HTTPS in your browser when connecting to STRANDIX.");
  }
  // The plan recomputes the same decision from s, so the console lines above and the properties
  // agree.
  SecurityPlan plan = plan_kafka_config(s, enabletls, tls);
  // After this call the global holds the canonical name, for example "LZ4" for a start value of
  // "lz4", or "NONE" for an unknown codec.
  settings::COMPRESSIONTYPE = std::string(plan.compression.canonical);
  // Each call makes a new Config with its own id and generation.
  return std::make_shared<Config>(std::move(plan.properties));
}

Properties Dialer::properties() const {
  Properties p;
  // The default 60 s timeout becomes "60000".
  p.emplace_back("socket.connection.setup.timeout.ms", std::to_string(std::chrono::milliseconds(timeout).count()));
  p.emplace_back("broker.address.family", dual_stack ? "any" : "v4");
  // The dialer always uses TLS: "ssl" without SASL and "sasl_ssl" with it. An empty tls adds no
  // ssl properties, so the library defaults apply.
  p.emplace_back("security.protocol", sasl_enabled ? "sasl_ssl" : "ssl");
  for (auto& prop : tls.properties()) p.push_back(std::move(prop));
  if (sasl_enabled) {
    p.emplace_back("sasl.mechanisms", sasl_mechanism);
    p.emplace_back("sasl.username", sasl_username);
    p.emplace_back("sasl.password", sasl_password);
  }
  return p;
}

std::optional<Dialer> getDialer(int enabletls) {
  logging::info("getDialer TLS generating dialer");
  // Checked before any file is opened, so an empty setting gives a warning rather than an error
  // line.
  if (settings::SSL_CLIENT_CERT_FILE.empty() || settings::SSL_CLIENT_KEY_FILE.empty() ||
      settings::SSL_SERVER_CERT_FILE.empty()) {
    logging::warn("getDialer Missing security certificates");
    return std::nullopt;
  }
  TlsResult t = NewTLSConfig(settings::SSL_CLIENT_CERT_FILE, settings::SSL_CLIENT_KEY_FILE,
                             settings::SSL_SERVER_CERT_FILE);
  if (!t.error.empty()) {
    logging::error("getDialer TLS generating dialer - " + t.error);
    return std::nullopt;
  }
  Dialer dialer;
  if (!settings::CLOUD_USERNAME.empty() && !settings::CLOUD_PASSWORD.empty()) {
    dialer.sasl_enabled = true;
    dialer.sasl_mechanism = "PLAIN";
    dialer.sasl_username = settings::CLOUD_USERNAME;
    dialer.sasl_password = settings::CLOUD_PASSWORD;
    if (enabletls == 1) {
      logging::info("getDialer Logging in to CLOUD");
      dialer.tls = t.tls;
    }
    // Variant 0 keeps an empty TLS configuration: no client certificate, and
    // the brokers are verified against the system's trusted roots.
  } else {
    // Without both credentials the loaded TLS files are used whatever enabletls is.
    dialer.tls = t.tls;
  }
  return dialer;
}

}  // namespace kafka
