#pragma once
// Notifications: HTML e-mail over SMTP (alert tables and data-file attachments)
// and incident posts to a ServiceNow form endpoint. The mail server and form
// settings are read from the settings at every call; the credentials below are
// filled once by start-up. Every call builds its own connection, so calls from
// several tasks may run at once.
#include <optional>
#include <string>
#include <vector>

namespace algoutils {
class EnvFile;
}

namespace mainemail {

// Credentials, assigned by start-up only when the settings give a non-empty value;
// read-only once tasks run. They never reach a log line.
inline std::string SMTP_USERNAME;
inline std::string SMTP_PASSWORD;
inline std::string SERVICE_USERNAME;
inline std::string SERVICE_PASSWORD;

// Mail on this port is sent over implicit TLS; other ports use STARTTLS when offered.
inline constexpr long long kImplicitTlsPort = 465;

// No value when the call went through; otherwise the error text.
using Error = std::optional<std::string>;

// One mail to every plausible address of `sendto` (split at ","): the alert table
// of constructmsgbody, or, when `attachfile` is non-empty, that file attached
// under a short body with the dashboard link. Missing mail settings give an
// ERROR line and no error.
Error SendEmail(const std::string& sendto, const std::vector<std::string>& msgbody, const std::string& header,
                const std::string& subject, const std::string& columns, const std::string& cats,
                const std::string& types, const std::string& attachfile, const std::string& dashurl);

// One mail from SMTP_USERNAME to the single address `sendto` with `body` as its
// HTML and `attachfile`, when non-empty, attached. `header` is not used.
Error SendEmailSimple(const std::string& sendto, const std::string& body, const std::string& header,
                      const std::string& subject, const std::string& attachfile);

// The HTML alert body: the header, a table with one bold heading row from
// `columns` and one row per text of `msg` (cells split at ","), the re-activation
// list for the auto-disable types and the dashboard link. Every inserted value is
// HTML-escaped. `subject` is not used.
std::string constructmsgbody(const std::vector<std::string>& msg, const std::string& header,
                             const std::string& subject, const std::string& columns, const std::string& types,
                             const std::string& cats, const std::string& dashurl);

struct ServicenowResult {
  Error error;
  std::string reply;  // the server's reply body when the post went through
};

// Logs in with SERVICE_USERNAME/SERVICE_PASSWORD, then posts one incident form
// built from SERVICE_FORM_FIELDS and the alert text `msg` to `snurl`, with the
// login's cookies. `types` is "consumer" or "producer"; `dashurl` is not used.
ServicenowResult Servicenowpost(const std::string& snurl, const std::string& msg, const std::string& types,
                                const std::string& dashurl);

// The same calls with their live settings read from `settings`; the entry points
// above pass the process-wide reader of nolva.env.
Error SendEmail(algoutils::EnvFile& settings, const std::string& sendto, const std::vector<std::string>& msgbody,
                const std::string& header, const std::string& subject, const std::string& columns,
                const std::string& cats, const std::string& types, const std::string& attachfile,
                const std::string& dashurl);
Error SendEmailSimple(algoutils::EnvFile& settings, const std::string& sendto, const std::string& body,
                      const std::string& header, const std::string& subject, const std::string& attachfile);
ServicenowResult Servicenowpost(algoutils::EnvFile& settings, const std::string& snurl, const std::string& msg,
                                const std::string& types, const std::string& dashurl);

}  // namespace mainemail
