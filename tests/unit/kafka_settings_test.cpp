// Client settings of the two Kafka variants: compression, in-flight requests,
// the SASL/TLS truth table, the TLS file checks and the dialer settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "algoutils/settings.hpp"
#include "kafka/config.hpp"
#include "kafka/connection.hpp"
#include "kafka/security.hpp"
#include "kafka/shared.hpp"
#include "support/console_lines.hpp"
#include "support/process.hpp"
#include "support/throwaway_cert.hpp"

namespace {

using kafka::find_property;
using testsupport::console_lines_without_time;
using Lines = std::vector<std::string>;

// Restores the start settings a test changes.
class StartSettings : public ::testing::Test {
 protected:
  // Saves the nine start settings in a fixed order, then clears them. Each test starts with empty
  // values and COMPRESSIONTYPE set to "NONE".
  void SetUp() override {
    saved_ = {settings::ONPREM,          settings::SASLMECHANISM,       settings::COMPRESSIONTYPE,
              settings::MAXOPENREQUESTS, settings::CLOUD_USERNAME,      settings::CLOUD_PASSWORD,
              settings::SSL_CLIENT_CERT_FILE, settings::SSL_CLIENT_KEY_FILE, settings::SSL_SERVER_CERT_FILE};
    settings::ONPREM.clear();
    settings::SASLMECHANISM.clear();
    settings::COMPRESSIONTYPE = "NONE";
    settings::MAXOPENREQUESTS.clear();
    settings::CLOUD_USERNAME.clear();
    settings::CLOUD_PASSWORD.clear();
    settings::SSL_CLIENT_CERT_FILE.clear();
    settings::SSL_CLIENT_KEY_FILE.clear();
    settings::SSL_SERVER_CERT_FILE.clear();
    // Each test gets its own temporary directory for generated certificates and PEM files.
    // TearDown removes it with everything in it.
    dir_ = testsupport::make_temp_dir("strandix-kafka-unit");
  }
  void TearDown() override {
    std::string* targets[] = {&settings::ONPREM,          &settings::SASLMECHANISM,       &settings::COMPRESSIONTYPE,
                              &settings::MAXOPENREQUESTS, &settings::CLOUD_USERNAME,      &settings::CLOUD_PASSWORD,
                              &settings::SSL_CLIENT_CERT_FILE, &settings::SSL_CLIENT_KEY_FILE,
                              &settings::SSL_SERVER_CERT_FILE};
    // saved_[i] goes back to targets[i] only because both lists follow the SetUp order. A setting
    // added to one list must be added to the other at the same position.
    for (std::size_t i = 0; i < saved_.size(); ++i) *targets[i] = saved_[i];
    std::filesystem::remove_all(dir_);
  }

  // Runs `fn` and returns its console lines without time stamps.
  static Lines lines_of(const std::function<void()>& fn) {
    // Captures stdout only while fn runs; GetCapturedStdout ends the capture. The lines come back
    // without time stamps so they can be compared exactly.
    testing::internal::CaptureStdout();
    fn();
    return console_lines_without_time(testing::internal::GetCapturedStdout());
  }

  // Installs a valid certificate, key and CA file in the settings.
  testsupport::CertFiles install_good_tls_files() {
    auto files = testsupport::make_throwaway_cert(dir_);
    settings::SSL_CLIENT_CERT_FILE = files.cert;
    settings::SSL_CLIENT_KEY_FILE = files.key;
    // The certificate file also serves as the server CA file, so tests expect ssl.ca.location to
    // equal the certificate path.
    settings::SSL_SERVER_CERT_FILE = files.cert;
    return files;
  }

  // Setting values in the SetUp order, written back by TearDown.
  std::vector<std::string> saved_;
  std::string dir_;
};

// compression_for matches none, snappy, lz4 and gzip in any letter case. Anything else, such as
// zstd, an empty value, a trailing space or a prefix like "snapp", falls back to codec "none" and
// name "NONE".
TEST(KafkaCompression, NamesMapToCodecAndCanonicalName) {
  struct Case {
    const char* setting;
    const char* codec;
    const char* canonical;
  };
  const Case cases[] = {
      {"none", "none", "NONE"},     {"NONE", "none", "NONE"},   {"snappy", "snappy", "SNAPPY"},
      {"Snappy", "snappy", "SNAPPY"}, {"LZ4", "lz4", "LZ4"},    {"lz4", "lz4", "LZ4"},
      {"gzip", "gzip", "GZIP"},     {"GZip", "gzip", "GZIP"},   {"zstd", "none", "NONE"},
      {"", "none", "NONE"},         {"gzip ", "none", "NONE"},  {"snapp", "none", "NONE"},
  };
  for (const auto& c : cases) {
    const auto compression = kafka::compression_for(c.setting);
    EXPECT_EQ(compression.codec, c.codec) << c.setting;
    EXPECT_EQ(compression.canonical, c.canonical) << c.setting;
  }
}

// Building a configuration through getkafkasaslconfig also rewrites settings::COMPRESSIONTYPE to
// the canonical name, and its compression.codec follows the same mapping. Here lines_of only keeps
// the log output off the console.
TEST_F(StartSettings, CompressionSettingIsRewrittenToCanonicalName) {
  struct Case {
    const char* setting;
    const char* codec;
    const char* canonical;
  };
  const Case cases[] = {{"Snappy", "snappy", "SNAPPY"}, {"zstd", "none", "NONE"}, {"gZiP", "gzip", "GZIP"}};
  for (const auto& c : cases) {
    settings::COMPRESSIONTYPE = c.setting;
    std::shared_ptr<kafka::Config> config;
    lines_of([&] { config = kafka::getkafkasaslconfig(0); });
    EXPECT_EQ(settings::COMPRESSIONTYPE, c.canonical) << c.setting;
    EXPECT_EQ(config->get("compression.codec"), c.codec) << c.setting;
  }
}

// Empty text means the default of five; otherwise the text is parsed. Text that is no number gives
// 0, for example "abc" gives 0.
TEST(KafkaMaxOpenRequests, EmptyMeansFiveAndNumbersAreTaken) {
  const std::pair<const char*, int> cases[] = {{"", 5}, {"1", 1}, {"12", 12}, {"abc", 0}};
  for (const auto& [setting, expected] : cases) EXPECT_EQ(kafka::max_open_requests(setting), expected) << setting;
}

TEST(KafkaMaxOpenRequests, ValueThatIsNoNumberIsRefusedWhenAClientIsMade) {
  kafka::ClientSettings s;
  s.maxopenrequests = "many";
  const auto plan = kafka::plan_kafka_config(s, 0, {});
  EXPECT_EQ(find_property(plan.properties, "max.in.flight.requests.per.connection"), "0");
  const auto built = kafka::Config(plan.properties).make_conf();
  EXPECT_FALSE(built.conf);
  EXPECT_NE(built.error.find("max.in.flight"), std::string::npos) << built.error;
}

// Only the exact names PLAIN, SCRAM512 and SCRAM256 are recognised. Any other text, including
// lower case, GSSAPI or empty, falls back to PLAIN.
TEST(KafkaSaslMechanism, SettingNamesMapToMechanisms) {
  const std::pair<const char*, const char*> cases[] = {{"PLAIN", "PLAIN"},
                                                       {"SCRAM512", "SCRAM-SHA-512"},
                                                       {"SCRAM256", "SCRAM-SHA-256"},
                                                       {"scram512", "PLAIN"},
                                                       {"GSSAPI", "PLAIN"},
                                                       {"", "PLAIN"}};
  for (const auto& [setting, mechanism] : cases) EXPECT_EQ(kafka::sasl_mechanism_for(setting), mechanism) << setting;
}

// ONPREM × credentials × variant: SASL only with ONPREM exactly "0" and both
// credentials; TLS only for variant 1 in that case.
TEST(KafkaSecurityTruthTable, SaslAndTlsOnlyWithOnpremZeroAndBothCredentials) {
  // One row: the ONPREM value, the two credentials and the variant, then the expected
  // security.protocol and the two flags plan_kafka_config reports in its decision.
  struct Case {
    const char* onprem;
    const char* user;
    const char* password;
    int variant;
    const char* protocol;
    bool tls_disabled_notice;
    bool on_premise;
  };
  // Only empty or "1" ONPREM without credentials counts as on premise. The TLS-disabled notice
  // comes only with ONPREM "0" and both credentials empty, not when just one of them is missing.
  const Case cases[] = {
      {"", "u", "p", 0, "plaintext", false, false},
      {"", "u", "p", 1, "plaintext", false, false},
      {"", "", "", 0, "plaintext", false, true},
      {"", "", "", 1, "plaintext", false, true},
      {"0", "u", "p", 0, "sasl_plaintext", false, false},
      {"0", "u", "p", 1, "sasl_ssl", false, false},
      {"0", "", "", 0, "plaintext", true, false},
      {"0", "", "", 1, "plaintext", true, false},
      {"0", "u", "", 1, "plaintext", false, false},
      {"0", "", "p", 0, "plaintext", false, false},
      {"1", "u", "p", 0, "plaintext", false, false},
      {"1", "u", "p", 1, "plaintext", false, false},
      {"1", "", "", 0, "plaintext", false, true},
      {"1", "", "", 1, "plaintext", false, true},
  };
  // These paths need not exist: the rows only plan properties and build a configuration, which
  // succeeds without opening the files.
  const kafka::TlsConfig tls{"/tls/client.crt", "/tls/client.key", "/tls/ca.crt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ONPREM=") + c.onprem + " user=" + c.user + " password=" + c.password +
                 " variant=" + std::to_string(c.variant));
    kafka::ClientSettings s;
    s.onprem = c.onprem;
    s.cloud_username = c.user;
    s.cloud_password = c.password;
    s.saslmechanism = "SCRAM512";
    // Every row asks for SCRAM512, so sasl.mechanisms, when present, must read SCRAM-SHA-512.
    const auto plan = kafka::plan_kafka_config(s, c.variant, tls);
    const auto& p = plan.properties;
    // Whether SASL is expected comes from the protocol text. sasl_plaintext and sasl_ssl rows
    // carry mechanism, username and password; the plaintext rows carry none of them.
    const bool sasl = std::string(c.protocol).starts_with("sasl");
    EXPECT_EQ(plan.decision.saslenable, sasl);
    EXPECT_EQ(plan.decision.tls_disabled_notice, c.tls_disabled_notice);
    EXPECT_EQ(plan.decision.on_premise, c.on_premise);
    EXPECT_EQ(find_property(p, "security.protocol"), c.protocol);
    EXPECT_EQ(find_property(p, "sasl.mechanisms"), sasl ? std::optional<std::string>("SCRAM-SHA-512") : std::nullopt);
    EXPECT_EQ(find_property(p, "sasl.username"), sasl ? std::optional<std::string>(c.user) : std::nullopt);
    EXPECT_EQ(find_property(p, "sasl.password"), sasl ? std::optional<std::string>(c.password) : std::nullopt);
    // Only sasl_ssl rows, that is variant 1 with ONPREM "0" and both credentials, carry the three
    // ssl file locations, copied from tls.
    const bool tls_on = std::string(c.protocol) == "sasl_ssl";
    EXPECT_EQ(find_property(p, "ssl.certificate.location"), tls_on ? std::optional(tls.client_cert_file) : std::nullopt);
    EXPECT_EQ(find_property(p, "ssl.key.location"), tls_on ? std::optional(tls.client_key_file) : std::nullopt);
    EXPECT_EQ(find_property(p, "ssl.ca.location"), tls_on ? std::optional(tls.ca_file) : std::nullopt);
    // Every row also carries the common client settings, and librdkafka takes them all.
    EXPECT_EQ(find_property(p, "client.id"), "tavro-nolva");
    EXPECT_EQ(find_property(p, "socket.connection.setup.timeout.ms"), "30000");
    EXPECT_EQ(find_property(p, "broker.version.fallback"), "1.0.0");
    EXPECT_EQ(find_property(p, "max.in.flight.requests.per.connection"), "5");
    EXPECT_EQ(find_property(p, "compression.codec"), "none");
    // make_conf must accept the property list of every row, whatever security it chose.
    const auto built = kafka::Config(p).make_conf();
    EXPECT_TRUE(built.conf) << built.error;
  }
}

// With ONPREM "1", variant 1 runs NewTLSConfig, prints the on-premise notice, then runs
// NewTLSConfig again. With empty file settings both checks fail on an empty path, so nothing
// stands between "open" and the colon.
TEST_F(StartSettings, OnPremiseVariantOneChecksTlsFilesTwiceAroundTheNotice) {
  settings::ONPREM = "1";
  const Lines lines = lines_of([] { kafka::getkafkasaslconfig(1); });
  const Lines expected = {
      "INFO [getkafkasaslconfig ENABLETLS=1]",
      "INFO [NewTLSConfig Generating TLS configurations]",
      "ERROR [NewTLSConfig Cannot config TLS - open : No such file or directory]",
      "INFO [getkafkasaslconfig You seem to be running an ON-PREM version of Kafka.  Use HTTP in your browser when "
      "connecting to STRANDIX. Make sure to set SECURE=0 in your URL.]",
      "INFO [NewTLSConfig Generating TLS configurations]",
      "ERROR [NewTLSConfig Cannot config TLS - open : No such file or directory]",
  };
  EXPECT_EQ(lines, expected);
}

// Variant 0 never runs NewTLSConfig. Without credentials it logs TLS DISABLED, still prints the
// credentials notice, and leaves the protocol at plaintext.
TEST_F(StartSettings, OnpremZeroWithoutCredentialsSaysTlsDisabledAndSecurityNotice) {
  settings::ONPREM = "0";
  std::shared_ptr<kafka::Config> config;
  const Lines lines = lines_of([&] { config = kafka::getkafkasaslconfig(0); });
  const Lines expected = {
      "INFO [getkafkasaslconfig ENABLETLS=0]",
      "INFO [getkafkasaslconfig TLS DISABLED]",
      "INFO [getkafkasaslconfig You have specified CLOUD_USERNAME and CLOUD_PASSWORD therefore security is enabled.  "
      "Use HTTPS in your browser when connecting to STRANDIX.]",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(config->get("security.protocol"), "plaintext");
}

// Builds variant 1 and then variant 0 in one capture, so both logs appear in order and can be
// checked for the password together.
TEST_F(StartSettings, SecuredVariantUsesScramOverTlsWithClientCertificateAndHidesThePassword) {
  const auto files = install_good_tls_files();
  settings::ONPREM = "0";
  settings::CLOUD_USERNAME = "cloud-user";
  settings::CLOUD_PASSWORD = "s3cret-Passw0rd";
  settings::SASLMECHANISM = "SCRAM256";
  std::shared_ptr<kafka::Config> config1;
  std::shared_ptr<kafka::Config> config0;
  // Captured directly rather than through lines_of, because the raw output is needed to search for
  // the password.
  testing::internal::CaptureStdout();
  config1 = kafka::getkafkasaslconfig(1);
  config0 = kafka::getkafkasaslconfig(0);
  const std::string output = testing::internal::GetCapturedStdout();
  const Lines expected = {
      "INFO [getkafkasaslconfig ENABLETLS=1]",
      "INFO [NewTLSConfig Generating TLS configurations]",
      "INFO [getkafkasaslconfig ENABLETLS=0]",
      "INFO [getkafkasaslconfig You have specified CLOUD_USERNAME and CLOUD_PASSWORD therefore security is enabled.  "
      "Use HTTPS in your browser when connecting to STRANDIX.]",
  };
  EXPECT_EQ(console_lines_without_time(output), expected);
  EXPECT_EQ(output.find("s3cret-Passw0rd"), std::string::npos);

  // Variant 1 gives sasl_ssl with the client certificate, the key and the same certificate as CA.
  // Variant 0 gives sasl_plaintext with no ssl locations. Both map SCRAM256 to SCRAM-SHA-256.
  EXPECT_EQ(config1->get("security.protocol"), "sasl_ssl");
  EXPECT_EQ(config1->get("sasl.mechanisms"), "SCRAM-SHA-256");
  EXPECT_EQ(config1->get("ssl.certificate.location"), files.cert);
  EXPECT_EQ(config1->get("ssl.key.location"), files.key);
  EXPECT_EQ(config1->get("ssl.ca.location"), files.cert);
  EXPECT_EQ(config0->get("security.protocol"), "sasl_plaintext");
  EXPECT_EQ(config0->get("sasl.mechanisms"), "SCRAM-SHA-256");
  EXPECT_EQ(config0->get("ssl.certificate.location"), std::nullopt);

  // librdkafka loads the certificate, key and CA when the client is made.
  auto created = kafka::Connection::create(kafka::HandleKind::Client, *config1, "127.0.0.1:1");
  EXPECT_TRUE(created.connection) << created.error;
}

// Two separate throwaway certificates provide a key that belongs to a different certificate, and a
// plain text file provides a file with no PEM in it.
TEST_F(StartSettings, NewTLSConfigReportsEachFileProblem) {
  const auto good = testsupport::make_throwaway_cert(dir_, "good");
  const auto other = testsupport::make_throwaway_cert(dir_, "other");
  const std::string not_pem = dir_ + "/not.pem";
  testsupport::write_file(not_pem, "this is no certificate\n");
  const std::string missing = dir_ + "/missing.pem";

  struct Case {
    std::string cert, key, ca;
    std::string error_line;  // empty: no ERROR line
    kafka::TlsConfig tls;
  };
  // Errors are checked for the certificate, then the key, then the key–certificate match, then the
  // CA. An unreadable CA still returns the certificate and key with an empty CA path, and a CA
  // from another certificate is accepted without any error.
  const Case cases[] = {
      {missing, good.key, good.cert,
       "ERROR [NewTLSConfig Cannot config TLS - open " + missing + ": No such file or directory]", {}},
      {good.cert, missing, good.cert,
       "ERROR [NewTLSConfig Cannot config TLS - open " + missing + ": No such file or directory]", {}},
      {not_pem, good.key, good.cert, "ERROR [NewTLSConfig Cannot config TLS - no PEM certificate found in " + not_pem + "]",
       {}},
      {good.cert, not_pem, good.cert,
       "ERROR [NewTLSConfig Cannot config TLS - no usable PEM private key found in " + not_pem + "]", {}},
      {good.cert, other.key, good.cert,
       "ERROR [NewTLSConfig Cannot config TLS - private key in " + other.key + " does not match the certificate in " +
           good.cert + "]",
       {}},
      {good.cert, good.key, missing,
       "ERROR [NewTLSConfig Cannot cannot read cert file- open " + missing + ": No such file or directory]",
       {good.cert, good.key, ""}},
      {good.cert, good.key, other.cert, "", {good.cert, good.key, other.cert}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.key + " " + c.ca);
    kafka::TlsResult result;
    const Lines lines = lines_of([&] { result = kafka::NewTLSConfig(c.cert, c.key, c.ca); });
    Lines expected = {"INFO [NewTLSConfig Generating TLS configurations]"};
    if (!c.error_line.empty()) expected.push_back(c.error_line);
    EXPECT_EQ(lines, expected);
    // result.error is set exactly when an ERROR line is logged, including the CA row where tls is
    // still partly filled.
    EXPECT_EQ(result.error.empty(), c.error_line.empty());
    EXPECT_EQ(result.tls, c.tls);
  }
}

// getDialer for each variant and credential mix. SASL needs both credentials, and the "Logging in"
// line also needs variant 1.
TEST_F(StartSettings, DialerSettingsFollowCredentialsAndVariant) {
  struct Case {
    const char* user;
    const char* password;
    int variant;
    bool logs_in;
    bool sasl;
    bool client_tls;  // the checked TLS files, or an empty TLS configuration
  };
  // Variant 0 with both credentials is the only row whose dialer keeps an empty TLS configuration;
  // all others carry the checked files. With SASLMECHANISM left empty, the SASL mechanism reads
  // PLAIN.
  const Case cases[] = {
      {"u", "p", 1, true, true, true},
      {"u", "p", 0, false, true, false},
      {"", "", 1, false, false, true},
      {"", "", 0, false, false, true},
      {"u", "", 1, false, false, true},
  };
  const auto files = install_good_tls_files();
  // The CA entry is the certificate file, as install_good_tls_files sets it.
  const kafka::TlsConfig checked{files.cert, files.key, files.cert};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("user=") + c.user + " password=" + c.password + " variant=" + std::to_string(c.variant));
    settings::CLOUD_USERNAME = c.user;
    settings::CLOUD_PASSWORD = c.password;
    std::optional<kafka::Dialer> dialer;
    const Lines lines = lines_of([&] { dialer = kafka::getDialer(c.variant); });
    Lines expected = {"INFO [getDialer TLS generating dialer]", "INFO [NewTLSConfig Generating TLS configurations]"};
    if (c.logs_in) expected.push_back("INFO [getDialer Logging in to CLOUD]");
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(dialer.has_value());
    // Every dialer has a 60 s timeout and dual stack, and its properties show that timeout as
    // 60000 ms.
    EXPECT_EQ(dialer->timeout, std::chrono::seconds(60));
    EXPECT_TRUE(dialer->dual_stack);
    EXPECT_EQ(dialer->sasl_enabled, c.sasl);
    EXPECT_EQ(dialer->sasl_mechanism, c.sasl ? "PLAIN" : "");
    EXPECT_EQ(dialer->sasl_username, c.sasl ? c.user : "");
    EXPECT_EQ(dialer->tls, c.client_tls ? checked : kafka::TlsConfig{});
    const auto props = dialer->properties();
    // The protocol is sasl_ssl with SASL and ssl without it, even for the variant 0 row whose TLS
    // configuration is empty.
    EXPECT_EQ(find_property(props, "security.protocol"), c.sasl ? "sasl_ssl" : "ssl");
    EXPECT_EQ(find_property(props, "socket.connection.setup.timeout.ms"), "60000");
    const auto built = kafka::Config(props).make_conf();
    EXPECT_TRUE(built.conf) << built.error;
  }
}

// A dialer needs all three certificate settings and files that load. Either failure leaves the
// optional empty.
TEST_F(StartSettings, NoDialerWithoutCertificateSettingsOrWithBadFiles) {
  const auto files = install_good_tls_files();
  // One empty setting of the three: a WARN line and no dialer.
  settings::SSL_SERVER_CERT_FILE.clear();
  std::optional<kafka::Dialer> dialer;
  Lines lines = lines_of([&] { dialer = kafka::getDialer(1); });
  EXPECT_EQ(lines, (Lines{"INFO [getDialer TLS generating dialer]", "WARN [getDialer Missing security certificates]"}));
  EXPECT_FALSE(dialer.has_value());

  // Files that do not load: the check's ERROR line, then the dialer's.
  const std::string missing = dir_ + "/gone.crt";
  settings::SSL_SERVER_CERT_FILE = files.cert;
  settings::SSL_CLIENT_CERT_FILE = missing;
  lines = lines_of([&] { dialer = kafka::getDialer(0); });
  // The same reason text appears in NewTLSConfig's error and again in getDialer's, so both
  // expected lines are built from it.
  const std::string reason = "open " + missing + ": No such file or directory";
  EXPECT_EQ(lines, (Lines{"INFO [getDialer TLS generating dialer]", "INFO [NewTLSConfig Generating TLS configurations]",
                          "ERROR [NewTLSConfig Cannot config TLS - " + reason + "]",
                          "ERROR [getDialer TLS generating dialer - " + reason + "]"}));
  EXPECT_FALSE(dialer.has_value());
}

// With everything empty, two dialer attempts are refused for missing certificates. Then the
// variant 1 configuration is built, then the variant 0 one.
TEST_F(StartSettings, StartupBuildsDialersThenConfigurationsSecuredVariantFirst) {
  // Default settings: no certificates, no credentials, ONPREM empty.
  const Lines lines = lines_of([] { kafka::build_client_configurations(); });
  const std::string no_file = "open : No such file or directory";
  const std::string on_prem =
      "INFO [getkafkasaslconfig You seem to be running an ON-PREM version of Kafka.  Use HTTP in your browser when "
      "connecting to STRANDIX. Make sure to set SECURE=0 in your URL.]";
  const Lines expected = {
      "INFO [getDialer TLS generating dialer]",
      "WARN [getDialer Missing security certificates]",
      "INFO [getDialer TLS generating dialer]",
      "WARN [getDialer Missing security certificates]",
      "INFO [getkafkasaslconfig ENABLETLS=1]",
      "INFO [NewTLSConfig Generating TLS configurations]",
      "ERROR [NewTLSConfig Cannot config TLS - " + no_file + "]",
      on_prem,
      "INFO [NewTLSConfig Generating TLS configurations]",
      "ERROR [NewTLSConfig Cannot config TLS - " + no_file + "]",
      "INFO [getkafkasaslconfig ENABLETLS=0]",
      on_prem,
  };
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(kafka::dialer0.has_value());
  EXPECT_FALSE(kafka::dialer1.has_value());
  ASSERT_TRUE(kafka::kafkaconfig0 && kafka::kafkaconfig1);
  // The two globals must be separate Config objects, not one shared object.
  EXPECT_NE(kafka::kafkaconfig0, kafka::kafkaconfig1);
  EXPECT_EQ(kafka::kafkaconfig1->get("security.protocol"), "plaintext");
  // Both configurations are globals, so they are cleared here to keep them out of later tests.
  kafka::kafkaconfig0.reset();
  kafka::kafkaconfig1.reset();
}

// Config keeps its properties in insertion order and counts changes in a generation number.
// Setting a key to its current value leaves the count alone, while new keys or new values raise
// it.
TEST(KafkaConfig, ExtendsInPlaceAndCountsOnlyRealChanges) {
  kafka::Config config({{"client.id", "tavro-nolva"}, {"compression.codec", "none"}});
  const auto start = config.generation();
  config.set("compression.codec", "none");
  EXPECT_EQ(config.generation(), start);
  // consumer_additions appends its two keys after the existing ones.
  config.set_all(kafka::consumer_additions());
  EXPECT_GT(config.generation(), start);
  EXPECT_EQ(config.properties(),
            (kafka::Properties{{"client.id", "tavro-nolva"},
                               {"compression.codec", "none"},
                               {"enable.auto.commit", "false"},
                               {"auto.offset.reset", "earliest"}}));
  config.set("compression.codec", "lz4");
  // A changed key keeps its position; compression.codec stays second.
  EXPECT_EQ(config.properties()[1], (kafka::Property{"compression.codec", "lz4"}));
  const auto built = config.make_conf();
  ASSERT_TRUE(built.conf) << built.error;
  // The built configuration carries the generation it was made from, which matches the current one
  // because nothing changed after the build.
  EXPECT_EQ(built.generation, config.generation());
  char value[64];
  size_t size = sizeof value;
  // Reads the value back from librdkafka itself. size starts as the buffer length, as
  // rd_kafka_conf_get expects.
  ASSERT_EQ(rd_kafka_conf_get(built.conf.get(), "compression.codec", value, &size), RD_KAFKA_CONF_OK);
  EXPECT_STREQ(value, "lz4");
}

// split_servers splits at commas. An empty list gives no entries at all rather than one empty
// string.
TEST(KafkaServers, ListIsSplitAtCommas) {
  EXPECT_EQ(kafka::split_servers("a:1,b:2,c:3"), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
  EXPECT_EQ(kafka::split_servers("a:1"), (std::vector<std::string>{"a:1"}));
  EXPECT_TRUE(kafka::split_servers("").empty());
}

}  // namespace
