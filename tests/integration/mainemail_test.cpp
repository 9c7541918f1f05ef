// Mail and incident posts against real peers on loopback: an aiosmtpd server
// (plain, STARTTLS, implicit TLS on port 465) and a recording form endpoint.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "algoutils/env_file.hpp"
#include "mainemail/mainemail.hpp"
#include "support/certificate.hpp"
#include "support/form_peer.hpp"
#include "support/process.hpp"
#include "support/smtp_sink.hpp"

namespace {

using testsupport::SmtpSink;

// curl_global_init and curl_global_cleanup act on the whole process, so this environment runs each
// exactly once: before the first test and after the last, not around every request.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
// AddGlobalTestEnvironment takes ownership of the object. Running it in a namespace-scope
// initializer registers it before the tests start. The returned pointer is never read.
[[maybe_unused]] auto* const curl_environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Both passwords are distinctive strings, so the tests can search captured output and returned
// errors for them to prove they never leak.
constexpr const char* kSmtpPassword = "mail-Pa55-secret";
// The '&' and the space make the login form encoding visible: the expected login body carries this
// as p%26ss+w0rd-sn-secret.
constexpr const char* kServicePassword = "p&ss w0rd-sn-secret";

// Plain substring test; an empty part is always found, because find("") returns 0.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test works in its own folder with its own nolva.env; the process
// environment is left out so that settings of the machine do not leak in. The
// credential globals are set per test and restored afterwards.
class Notifications : public ::testing::Test {
 protected:
  // Takes a snapshot of the four credential globals before the test body assigns them, in the
  // order TearDown reads back by index.
  void SetUp() override {
    folder_ = testsupport::make_temp_dir("strandix-mail-test");
    saved_ = {mainemail::SMTP_USERNAME, mainemail::SMTP_PASSWORD, mainemail::SERVICE_USERNAME,
              mainemail::SERVICE_PASSWORD};
  }
  // The error_code overload keeps a failed removal of the folder from throwing out of TearDown.
  // The indices 0 to 3 must match the order used in SetUp.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    mainemail::SMTP_USERNAME = saved_[0];
    mainemail::SMTP_PASSWORD = saved_[1];
    mainemail::SERVICE_USERNAME = saved_[2];
    mainemail::SERVICE_PASSWORD = saved_[3];
  }

  // Writes nolva.env and returns a fresh reader of it.
  algoutils::EnvFile& settings(const std::string& env_text) {
    // Each call overwrites the same nolva.env and replaces settings_, which destroys the previous
    // reader. A returned reference is only good until the next call. The lambda answers every
    // fallback lookup with std::nullopt, so only the file's lines count.
    testsupport::write_file(folder_ + "/nolva.env", env_text);
    settings_ = std::make_unique<algoutils::EnvFile>(folder_ + "/nolva.env",
                                                     [](const std::string&) { return std::nullopt; });
    return *settings_;
  }

  static std::string mail_env(int port, const std::string& ca_file) {
    std::string text = "MAILSERVER=127.0.0.1\nMAILPORT=" + std::to_string(port) + "\nFROMADDR=alerts@strandix.test\n";
    if (!ca_file.empty()) text += "MAIL_CA_FILE=" + ca_file + "\n";
    return text;
  }

  // The certificate and key are written inside folder_, so TearDown removes them with everything
  // else.
  testsupport::CertificateFiles certificate() { return testsupport::make_loopback_certificate(folder_); }

  // Per-test temporary folder that holds nolva.env, certificates and attachments.
  std::string folder_;
  // Owns the reader handed out by settings(); kept alive because the mail calls take it by
  // reference.
  std::unique_ptr<algoutils::EnvFile> settings_;
  // The four credential globals as they were before the test, in SetUp's order.
  std::vector<std::string> saved_;
};

TEST_F(Notifications, AlertMailArrivesOverStartTlsWithLoginAndEscapedTable) {
  const auto cert = certificate();
  // The sink is built from security mode, port (0 for any free port), certificate, key, then the
  // login name and password it requires.
  SmtpSink sink({SmtpSink::Security::StartTls, 0, cert.cert_file, cert.key_file, "mailer", kSmtpPassword});
  mainemail::SMTP_USERNAME = "mailer";
  mainemail::SMTP_PASSWORD = kSmtpPassword;
  auto& env = settings(mail_env(sink.port(), cert.cert_file));

  // The rows carry a script tag, an ampersand and double quotes, so the table cells show whether
  // HTML escaping is applied per field.
  const std::vector<std::string> rows = {
      "2024-01-01,KXQ-a,orders,<script>alert(1)</script>",
      "2024-01-02,KXQ-b,pay&ments,ok",
      "2024-01-03,KXQ-c,refunds,\"quoted\"",
  };
  const std::string header = "The Following 3 Consumers Have Not Consumed Topics for More Than 5 Days";
  const std::string subject = "Lumo INFO: 3 CONSUMER ALERTS FOUND";
  const std::string columns = "LastReadofTopic,Consumerid,Topic,Description";
  // The URL already contains &amp;. The later check finds it unchanged, so the dashboard link is
  // inserted as given, not escaped again.
  const std::string dashurl = "http://127.0.0.1:8000/dash?a=1&amp;origin=email";
  // There are two good addresses, one bare phrase, and one entry that tries to smuggle a Bcc
  // header through CR LF, plus a trailing comma. Only the first two must become RCPT TO
  // recipients. The injected entry is rejected as a whole, and the log shows its CR LF as a single
  // space.
  const std::string sendto =
      "ops@example.com, team@example.org,not an address,evil@example.com\r\nBcc: spy@example.net,";

  // SendEmail reports through stdout. Every CaptureStdout must be paired with GetCapturedStdout
  // before the next capture begins.
  testing::internal::CaptureStdout();
  const auto error = mainemail::SendEmail(env, sendto, rows, header, subject, columns, "", "consumersendemail", "",
                                          dashurl);
  const std::string out = testing::internal::GetCapturedStdout();

  // An empty optional means success. The streamed *error is only evaluated when the assertion
  // fails, so it never dereferences an empty optional.
  ASSERT_FALSE(error) << *error << "\n" << out;
  // The sink records messages on its own, so the test waits up to ten seconds before reading them.
  ASSERT_TRUE(sink.wait_for_messages(1, std::chrono::seconds(10)));
  const auto mails = sink.messages();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.tls);
  EXPECT_EQ(mail.login, "mailer");
  EXPECT_EQ(mail.mail_from, "alerts@strandix.test");
  // The trailing comma's empty entry adds no recipient, and neither rejected entry shows up in the
  // envelope.
  EXPECT_EQ(mail.rcpt_tos, (std::vector<std::string>{"ops@example.com", "team@example.org"}));
  EXPECT_EQ(mail.header("From"), "alerts@strandix.test");
  EXPECT_EQ(mail.header("To"), "ops@example.com, team@example.org");
  EXPECT_EQ(mail.header("Subject"), subject);
  // Scans every raw header line rather than parsed headers, so an injected Bcc line would be
  // caught even if the parser folded it away.
  for (const std::string& line : mail.raw_header_lines()) {
    EXPECT_FALSE(line.starts_with("Bcc")) << line;
    EXPECT_FALSE(contains(line, "spy@")) << line;
  }

  ASSERT_EQ(mail.parts.size(), 1u);
  EXPECT_EQ(mail.parts[0].content_type, "text/html");
  const std::string& html = mail.parts[0].data;
  // The HTML part must equal constructmsgbody's output for the same arguments byte for byte, so
  // SendEmail adds nothing around that body.
  EXPECT_EQ(html, mainemail::constructmsgbody(rows, header, subject, columns, "consumersendemail", "", dashurl));
  EXPECT_TRUE(contains(html, "<tr><td><b>LastReadofTopic</b></td><td><b>Consumerid</b></td><td><b>Topic</b></td>"
                             "<td><b>Description</b></td></tr>"));
  EXPECT_TRUE(contains(html, "<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
  EXPECT_TRUE(contains(html, "<td>pay&amp;ments</td>"));
  EXPECT_FALSE(contains(html, "<script>"));
  EXPECT_TRUE(contains(html, "NOLVA DASHBOARD URL: http://127.0.0.1:8000/dash?a=1&amp;origin=email<p>"));

  EXPECT_TRUE(contains(out, "ERROR [SendEmail Skipping recipient that is not a plausible address: not an address]"));
  EXPECT_TRUE(contains(out, "ERROR [SendEmail Skipping recipient that is not a plausible address: evil@example.com "
                            "Bcc: spy@example.net]"));
  EXPECT_TRUE(contains(out, "INFO [SendEmail Email successfully sent to: ops@example.com, team@example.org,not an "
                            "address,evil@example.com Bcc: spy@example.net,]"));
  // The SMTP password must never appear in the log, even on the success path.
  EXPECT_FALSE(contains(out, kSmtpPassword));
}

// The data-file mail over each kind of connection: implicit TLS on 465, STARTTLS
// when the server offers it, and plain when it offers nothing.
struct ConnectionCase {
  // Used as the instance name by the instantiation's name generator and by PrintTo.
  const char* name;
  SmtpSink::Security security;
  int port;  // 0: any free port
  // Whether the sink must report the session as encrypted.
  bool expect_tls;
};

// gtest finds this overload through argument-dependent lookup and prints the case name in failure
// messages, instead of the struct's raw bytes.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture's folder and settings handling with one ConnectionCase per instance.
class DataFileMail : public Notifications, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(DataFileMail, AttachmentArrivesIntactFromTheSmtpUser) {
  const ConnectionCase c = GetParam();
  const auto cert = certificate();
  // Both StartTls and ImplicitTls count as TLS here; only Plain does not.
  const bool with_tls = c.security != SmtpSink::Security::Plain;
  // The sink offers login only on encrypted connections; it demands it whenever it offers TLS.
  SmtpSink sink({c.security, c.port, cert.cert_file, cert.key_file, with_tls ? "mailer@strandix.test" : "",
                 with_tls ? kSmtpPassword : ""});
  // Without TLS there is no login: a password never travels in clear.
  mainemail::SMTP_USERNAME = with_tls ? "mailer@strandix.test" : "";
  // In the plain case both credentials are empty, so the client has no login that it would have to
  // refuse to send.
  mainemail::SMTP_PASSWORD = with_tls ? kSmtpPassword : "";
  // A CA file is only written for TLS cases; the plain case has no certificate to trust.
  auto& env = settings(mail_env(sink.port(), with_tls ? cert.cert_file : ""));

  // Every byte value, CR LF and lines far over the SMTP line limit.
  std::string content = "Topic,Offset,Value\r\n";
  // Every value from 0 to 255 is written, including NUL and a lone CR. The attachment check at the
  // end compares these bytes exactly.
  for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
  // A single 5000-byte line, so the attachment must survive lines much longer than a mail
  // transport allows.
  content += "\n" + std::string(5000, 'x') + "\n";
  const std::string attachment = folder_ + "/orders-8001.csv";
  testsupport::write_file(attachment, content);
  // A non-ASCII subject with an embedded newline. The expected Subject header has the newline
  // turned into one space, so a subject cannot start a new header line.
  const std::string subject = "Donn\xC3\xA9" "es orders \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC "
                              "with a long tail that needs several encoded words\nsecond line";

  testing::internal::CaptureStdout();
  const auto error =
      mainemail::SendEmailSimple(env, "ops@example.com", "<p>Saved rows of orders</p>", "Vexo", subject, attachment);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(error) << *error << "\n" << out;

  ASSERT_TRUE(sink.wait_for_messages(1, std::chrono::seconds(10)));
  const auto mail = sink.messages().at(0);
  EXPECT_EQ(mail.tls, c.expect_tls);
  EXPECT_EQ(mail.login, with_tls ? "mailer@strandix.test" : "");
  // With a login, both the From header and the envelope sender are the SMTP user rather than
  // FROMADDR. The plain case leaves these unchecked.
  if (with_tls) {
    EXPECT_EQ(mail.header("From"), "mailer@strandix.test");
    EXPECT_EQ(mail.mail_from, "mailer@strandix.test");
  }
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(mail.header("Subject"),
            "Donn\xC3\xA9" "es orders \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC "
            "with a long tail that needs several encoded words second line");
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[0].content_type, "text/html");
  EXPECT_EQ(mail.parts[0].data, "<p>Saved rows of orders</p>");
  // Only the base name of the attachment path is sent as the filename; the folder part is dropped.
  EXPECT_EQ(mail.parts[1].filename, "orders-8001.csv");
  EXPECT_EQ(mail.parts[1].data, content);
  EXPECT_FALSE(contains(out, "SendEmailSimple"));  // nothing is printed on success
  EXPECT_FALSE(contains(out, kSmtpPassword));
}

// The lambda turns each param.name into the instance's test name suffix, for example
// Connections/DataFileMail.AttachmentArrivesIntactFromTheSmtpUser/StartTls.
INSTANTIATE_TEST_SUITE_P(Connections, DataFileMail,
                         ::testing::Values(ConnectionCase{"ImplicitTlsOn465", SmtpSink::Security::ImplicitTls, 465, true},
                                           ConnectionCase{"StartTls", SmtpSink::Security::StartTls, 0, true},
                                           ConnectionCase{"PlainWhenNoTlsOffered", SmtpSink::Security::Plain, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With an attachment, the rows, header and columns do not reach the body. The HTML part is a fixed
// short text followed by the dashboard URL.
TEST_F(Notifications, AlertMailWithAttachmentUsesTheShortBodyWithTheDashboardLink) {
  SmtpSink sink({});
  auto& env = settings(mail_env(sink.port(), ""));
  const std::string attachment = folder_ + "/rows.csv";
  testsupport::write_file(attachment, "a,b\n1,2\n");

  ASSERT_FALSE(mainemail::SendEmail(env, "ops@example.com", {"ignored,row"}, "h", "Saved file", "a,b", "",
                                    "consumersendemail", attachment, "http://127.0.0.1/d?x=1&amp;y=2"));
  ASSERT_TRUE(sink.wait_for_messages(1, std::chrono::seconds(10)));
  const auto mail = sink.messages().at(0);
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[0].data, "Auto-Generated Excel by Lumo (Lumo).  NOLVA DASHBOARD URL: http://127.0.0.1/d?x=1&amp;y=2");
  EXPECT_EQ(mail.parts[1].filename, "rows.csv");
  EXPECT_EQ(mail.parts[1].data, "a,b\n1,2\n");
}

// One pass per TLS mode. In both, the sink requires no login, so the only possible obstacle is
// certificate verification.
TEST_F(Notifications, ServerCertificatesAreVerified) {
  // Without MAIL_CA_FILE the throw-away certificate is not trusted: no mail goes out.
  const auto cert = certificate();
  for (const auto& [security, port] : {std::pair{SmtpSink::Security::StartTls, 0},
                                       std::pair{SmtpSink::Security::ImplicitTls, 465}}) {
    // A fresh sink for each mode; the previous one is destroyed at the end of the loop body.
    SmtpSink sink({security, port, cert.cert_file, cert.key_file, "", ""});
    auto& env = settings(mail_env(sink.port(), ""));
    testing::internal::CaptureStdout();
    const auto error = mainemail::SendEmail(env, "ops@example.com", {"a"}, "h", "s", "c", "", "consumersendemail",
                                            "", "");
    const std::string out = testing::internal::GetCapturedStdout();
    // The returned error is repeated inside the logged ERROR line and must mention the
    // certificate.
    ASSERT_TRUE(error) << "port " << sink.port();
    EXPECT_TRUE(contains(out, "ERROR [SendEmail Cannot connect to mailserver - " + *error + "]")) << out;
    EXPECT_TRUE(contains(*error, "certificate")) << *error;
    // At least one connection reached the sink, so the failure came after connecting, during the
    // TLS handshake, not from an unreachable port.
    EXPECT_GE(sink.connections(), 1);
    EXPECT_TRUE(sink.messages().empty());
  }
}

TEST_F(Notifications, LoginIsNeverSentOverAPlainConnection) {
  // The server offers no TLS and accepts any mail; a configured login must not go out in clear.
  SmtpSink sink({SmtpSink::Security::Plain, 0, "", "", "", ""});
  // A login is configured, but the plain sink offers no TLS. The client must then fail rather than
  // send without the login or send the login in clear.
  mainemail::SMTP_USERNAME = "mailer@strandix.test";
  mainemail::SMTP_PASSWORD = kSmtpPassword;
  auto& env = settings(mail_env(sink.port(), ""));

  testing::internal::CaptureStdout();
  const auto error = mainemail::SendEmailSimple(env, "ops@example.com", "b", "Vexo", "s", "");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(error) << "the mail went out without TLS although a login was configured";
  EXPECT_TRUE(contains(out, "ERROR [SendEmailSimple Cannot connect to mailserver - ")) << out;
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(Notifications, RefusedLoginIsAnErrorAndThePasswordIsNeverLogged) {
  const auto cert = certificate();
  // The sink expects "the-right-one" while the client sends kSmtpPassword, so the login is refused
  // after STARTTLS.
  SmtpSink sink({SmtpSink::Security::StartTls, 0, cert.cert_file, cert.key_file, "mailer", "the-right-one"});
  mainemail::SMTP_USERNAME = "mailer";
  mainemail::SMTP_PASSWORD = kSmtpPassword;
  // The password also sits in the settings file, whose reads are logged.
  auto& env = settings(mail_env(sink.port(), cert.cert_file) + "SMTP_PASSWORD=" + kSmtpPassword + "\n");

  testing::internal::CaptureStdout();
  const auto error = mainemail::SendEmailSimple(env, "ops@example.com", "b", "Vexo", "s", "");
  // Reads the password setting explicitly inside the capture so the reader's logging of that key
  // is included. The expected log line shows the value as asterisks.
  algoutils::EnvFileVariable(env, "SMTP_PASSWORD");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(error);
  EXPECT_TRUE(contains(out, "ERROR [SendEmailSimple Cannot connect to mailserver - " + *error + "]")) << out;
  EXPECT_TRUE(contains(out, "key=SMTP_PASSWORD and value=********************")) << out;
  EXPECT_FALSE(contains(out, kSmtpPassword)) << out;
  // Neither the log nor the returned error may contain the password the client tried.
  EXPECT_FALSE(contains(*error, kSmtpPassword));
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(Notifications, MissingMailSettingsGiveTheErrorLineAndNoConnection) {
  // The sink is started only so its port can appear in the settings and its connection count can
  // be checked at the end.
  SmtpSink sink({});
  const std::string port = std::to_string(sink.port());
  struct Case {
    bool simple;
    std::string env;
    const char* line;
  };
  // The expected lines differ: the SendEmailSimple line has two spaces after the function name,
  // and the checks compare the exact text.
  const std::string kSendEmailLine =
      "ERROR [SendEmail Cannot connect to mailserver. Enter value for mailserver and mailport and fromaddr in NOLVA.ENV]";
  const std::string kSimpleLine =
      "ERROR [SendEmailSimple  Cannot connect to mailserver. Enter value for mailserver and mailport and fromaddr in "
      "NOLVA.ENV]";
  // The cases are, in turn: an empty server, a missing port, a missing sender address, and for
  // SendEmailSimple a missing server. Each line pointer refers to one of the two strings above,
  // which outlive the array.
  const Case cases[] = {
      {false, "MAILSERVER=\nMAILPORT=" + port + "\nFROMADDR=a@strandix.test\n", kSendEmailLine.c_str()},
      {false, "MAILSERVER=127.0.0.1\nFROMADDR=a@strandix.test\n", kSendEmailLine.c_str()},
      {false, "MAILSERVER=127.0.0.1\nMAILPORT=" + port + "\n", kSendEmailLine.c_str()},
      {true, "MAILPORT=" + port + "\nFROMADDR=a@strandix.test\n", kSimpleLine.c_str()},
  };
  for (const Case& c : cases) {
    auto& env = settings(c.env);
    testing::internal::CaptureStdout();
    const auto error = c.simple ? mainemail::SendEmailSimple(env, "ops@example.com", "b", "Vexo", "s", "")
                                : mainemail::SendEmail(env, "ops@example.com", {"a"}, "h", "s", "c", "",
                                                       "consumersendemail", "", "");
    const std::string out = testing::internal::GetCapturedStdout();
    // Missing settings are reported only in the log line; the call still returns no error.
    EXPECT_FALSE(error) << c.env;
    EXPECT_TRUE(contains(out, c.line)) << c.env << "\n" << out;
  }
  // A complete configuration afterwards reaches the sink on its first connection,
  // so the calls above opened none.
  ASSERT_FALSE(mainemail::SendEmail(settings(mail_env(sink.port(), "")), "ops@example.com", {"a"}, "h", "s", "c", "",
                                    "consumersendemail", "", ""));
  ASSERT_TRUE(sink.wait_for_messages(1, std::chrono::seconds(10)));
  EXPECT_EQ(sink.connections(), 1);
}

// Each case fails before any connection is opened, and the reason comes back in the returned error
// as well as the log.
TEST_F(Notifications, NothingToSendIsAnErrorWithoutConnecting) {
  SmtpSink sink({});
  auto& env = settings(mail_env(sink.port(), ""));
  struct Case {
    const char* sendto;
    std::string attachfile;
    const char* error_part;
  };
  // The cases are, in turn: all entries implausible or empty, an empty recipient list, and a good
  // recipient with an attachment that does not exist, whose error names the file.
  const Case cases[] = {
      {"not an address, ,also@bad@example.com", "", "no plausible recipient"},
      {"", "", "no plausible recipient"},
      {"ops@example.com", folder_ + "/missing.csv", "missing.csv"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const auto error = mainemail::SendEmail(env, c.sendto, {"a"}, "h", "s", "c", "", "consumersendemail",
                                            c.attachfile, "");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(error) << c.sendto;
    EXPECT_TRUE(contains(*error, c.error_part)) << *error;
    EXPECT_TRUE(contains(out, "ERROR [SendEmail Cannot connect to mailserver - " + *error + "]")) << out;
  }
  // Checked once after all three cases: none of them reached the sink.
  EXPECT_EQ(sink.connections(), 0);
}

// ServiceNow: the login form, then the incident form with the login's cookie.
struct IncidentCase {
  // Used as the instance name and printed by PrintTo.
  const char* name;
  // Passed as the row type ("consumer" or "producer"); it decides which column names the row's
  // fields stand for.
  const char* types;
  const char* msg;
  // Value written to SERVICE_CONTENTTYPE; empty in the first case.
  const char* content_type_setting;
  // Content-Type header expected on the incident request.
  const char* declared_content_type;
  // Exact expected incident body: form-encoded, with keys in sorted order.
  const char* expected_form;
};

void PrintTo(const IncidentCase& c, std::ostream* os) { *os << c.name; }

class IncidentPost : public Notifications, public ::testing::WithParamInterface<IncidentCase> {};

TEST_P(IncidentPost, LoginThenSortedFormWithTheSessionCookie) {
  const IncidentCase c = GetParam();
  // The peer sets this cookie on its replies and answers with this body.
  testsupport::FormPeer peer("session=peer-session-1", "{\"result\":\"INC0010001\"}");
  // The space in the username and the '&' in the password check form encoding of the login body.
  mainemail::SERVICE_USERNAME = "sn user";
  mainemail::SERVICE_PASSWORD = kServicePassword;
  // The JSON maps form field names to column names. "count" has a number and "other" names an
  // unknown column; neither appears in either expected body. Urgency is Low in both cases, and
  // assigned_to comes from SERVICE_ASSIGNEE.
  auto& env = settings(
      std::string("SERVICE_FORM_FIELDS='{\"z_topic\":\"Topic\",\"assigned_to\":\"Assignedto\",\"caller\":\"Consumerid\","
                  "\"producer\":\"Producerid\",\"lastread\":\"LastReadofTopic\",\"lastwrite\":\"LastWritetoTopic\","
                  "\"short_description\":\"Description\",\"urgency\":\"Priority\",\"count\":5,\"other\":\"Nothing\"}'\n"
                  "SERVICE_ASSIGNEE=ops team\n"
                  "SERVICE_CONTENTTYPE=") +
      c.content_type_setting + "\n");

  testing::internal::CaptureStdout();
  // The arguments are the incident URL, the CSV row, the row type and a dashboard URL. The result
  // holds an optional error and the server's reply.
  const auto result = mainemail::Servicenowpost(env, peer.url("/api/incident"), c.msg, c.types, "http://dash");
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(result.error) << *result.error << "\n" << out;
  EXPECT_EQ(result.reply, "{\"result\":\"INC0010001\"}");
  EXPECT_TRUE(contains(out, "INFO [servicenowpost Success posting form server response - {\"result\":\"INC0010001\"}]"));
  EXPECT_FALSE(contains(out, kServicePassword));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/incident");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  // The login body also has its keys sorted: password comes before username, with the space sent
  // as '+' and the '&' as %26.
  EXPECT_EQ(requests[0].body, "password=p%26ss+w0rd-sn-secret&username=sn+user");
  // The login carries no cookie. The incident request below must carry the one the peer set in its
  // login reply.
  EXPECT_EQ(requests[0].header("cookie"), "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/api/incident");
  EXPECT_EQ(requests[1].header("cookie"), "session=peer-session-1");
  // The declared type follows SERVICE_CONTENTTYPE, and is application/json when that is empty,
  // while the body is form-encoded in both cases.
  EXPECT_EQ(requests[1].header("content-type"), c.declared_content_type);
  EXPECT_EQ(requests[1].body, c.expected_form);
}

// For the consumer row, caller is the second field, z_topic the third, producer the eleventh, and
// short_description the ninth, encoded as Orders+feed+%26+more. The three-field producer row
// leaves short_description empty, and neither row produces a caller/lastwrite or lastread pair for
// the other type.
INSTANTIATE_TEST_SUITE_P(
    Alerts, IncidentPost,
    ::testing::Values(
        IncidentCase{"ConsumerRowDeclaringJsonByDefault", "consumer",
                     "2024-01-01,KXQ-c1,orders,broker1,9092,Acme,ops@example.com,Ann,Orders feed & more,Berlin,KXQ-p1,12",
                     "", "application/json",
                     "assigned_to=ops+team&caller=KXQ-c1&lastread=2024-01-01&producer=KXQ-p1"
                     "&short_description=Orders+feed+%26+more&urgency=Low&z_topic=orders"},
        IncidentCase{"ShortProducerRowWithItsContentType", "producer", "2024-02-02,KXQ-p9,payments",
                     "application/x-www-form-urlencoded", "application/x-www-form-urlencoded",
                     "assigned_to=ops+team&lastwrite=2024-02-02&producer=KXQ-p9&short_description="
                     "&urgency=Low&z_topic=payments"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Notifications, IncidentLoginThatCannotBeMadeIsReported) {
  // No peer listens on this port, so the login request cannot connect at all.
  const int closed_port = testsupport::free_loopback_port();
  auto& env = settings("SERVICE_FORM_FIELDS='{\"t\":\"Topic\"}'\n");
  testing::internal::CaptureStdout();
  const auto result =
      mainemail::Servicenowpost(env, "http://127.0.0.1:" + std::to_string(closed_port) + "/", "a,b,c", "consumer", "");
  const std::string out = testing::internal::GetCapturedStdout();
  // A failed login is reported as this fixed text, both as the result's error and in the log.
  EXPECT_EQ(result.error, "Cannot authenticate login");
  EXPECT_TRUE(contains(out, "ERROR [servicenowpost Cannot authenticate login]")) << out;
}

TEST_F(Notifications, IncidentFormFieldsThatAreNotAnObjectStopAfterTheLogin) {
  testsupport::FormPeer peer;
  // The field map is a JSON array instead of an object, so building the incident form fails.
  auto& env = settings("SERVICE_FORM_FIELDS='[\"Topic\"]'\n");
  testing::internal::CaptureStdout();
  const auto result = mainemail::Servicenowpost(env, peer.url(), "a,b,c", "producer", "");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(contains(out, "ERROR [servicenowpost - " + *result.error + "]")) << out;
  // The login is still sent first; the failure stops the call before the incident request.
  EXPECT_EQ(peer.requests().size(), 1u);  // the login only
}

TEST_F(Notifications, IncidentReplyCutShortIsAReadError) {
  // The login's reply is cut short as well; the login only needs an answer.
  testsupport::FormPeer peer("session=peer-session-1", "partial reply", /*truncate=*/true);
  auto& env = settings("SERVICE_FORM_FIELDS='{\"t\":\"Topic\"}'\n");
  testing::internal::CaptureStdout();
  const auto result = mainemail::Servicenowpost(env, peer.url(), "a,b,orders", "consumer", "");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(contains(out, "ERROR [servicenowpost Cannot read website response - " + *result.error + "]")) << out;
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("cookie"), "session=peer-session-1");
  // "t" maps to Topic, which is the third field of a consumer row, so the body is t=orders.
  EXPECT_EQ(requests[1].body, "t=orders");
}

}  // namespace
