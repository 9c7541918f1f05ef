// SMTP delivery with libcurl: one connection per mail, certificates verified.
#include <curl/curl.h>

#include <optional>
#include <string_view>
#include <vector>

#include "algoutils/env_file.hpp"
#include "logging/log.hpp"
#include "mainemail/curl_handles.hpp"
#include "mainemail/mail_text.hpp"
#include "mainemail/mainemail.hpp"

namespace mainemail {
namespace {

// The whole body of a mail that carries a file; dashboard_link is appended right after its final
// blank.
constexpr std::string_view kAttachmentBody = "Auto-Generated Excel by Lumo (Lumo).  NOLVA DASHBOARD URL: ";
constexpr std::string_view kMakerLine = "<p>Strandix - https://strandix.example - support@strandix.example";

// The live mail settings of one send.
struct MailServer {
  std::string host;
  long long port = 0;
  std::string from;     // FROMADDR
  std::string ca_file;  // MAIL_CA_FILE; empty: the system's trusted roots
};

// One message ready for deliver: recipients are already checked addresses, html_body is the full
// HTML, and attachfile is a path, or empty for no attachment.
struct OutgoingMail {
  std::string from_header;
  std::vector<std::string> recipients;
  std::string subject;
  std::string html_body;
  std::string attachfile;
};

// Nothing when MAILSERVER, MAILPORT or FROMADDR is empty.
std::optional<MailServer> read_mail_server(algoutils::EnvFile& settings) {
  MailServer server;
  server.host = algoutils::EnvFileVariable(settings, "MAILSERVER");
  const std::string port = algoutils::EnvFileVariable(settings, "MAILPORT");
  server.from = algoutils::EnvFileVariable(settings, "FROMADDR");
  if (server.host.empty() || port.empty() || server.from.empty()) return std::nullopt;
  server.port = algoutils::to_number(port);
  server.ca_file = algoutils::EnvFileVariable(settings, "MAIL_CA_FILE");
  return server;
}

// The plausible addresses of the list; others are left out with an ERROR line.
std::vector<std::string> plausible_recipients(std::string_view log_name, const std::vector<std::string>& addresses) {
  std::vector<std::string> recipients;
  for (const std::string& raw : addresses) {
    const auto first = raw.find_first_not_of(" \t");
    if (first == std::string::npos) continue;  // an empty piece, as after a trailing comma
    const std::string address = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
    if (is_plausible_address(address)) {
      recipients.push_back(address);
    } else {
      // one_line keeps a rejected address with line breaks from splitting the log line.
      logging::error(std::string(log_name) + " Skipping recipient that is not a plausible address: " + one_line(address));
    }
  }
  return recipients;
}

std::string smtp_url(const MailServer& server) {
  const bool ipv6_literal = server.host.find(':') != std::string::npos && server.host.front() != '[';
  const std::string host = ipv6_literal ? "[" + server.host + "]" : server.host;
  return (server.port == kImplicitTlsPort ? "smtps://" : "smtp://") + host + ":" + std::to_string(server.port);
}

Error deliver(const MailServer& server, const OutgoingMail& mail) {
  // Checked before any curl work, so a list without a valid address fails without connecting.
  if (mail.recipients.empty()) return "no plausible recipient address";
  CurlHandle curl(curl_easy_init());
  if (!curl) return "cannot create a mail client";
  // curl writes its detailed message into this buffer, which lives until the function returns and
  // so outlasts curl_easy_perform.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();

  const std::string url = smtp_url(server);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps curl from using signals, which matters because several tasks may send mail at the same
  // time.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // STARTTLS when the server offers it; a login, though, is only ever sent
  // encrypted, so with a user set a server without TLS is refused.
  if (server.port != kImplicitTlsPort) {
    const long use_ssl = SMTP_USERNAME.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL;
    curl_easy_setopt(h, CURLOPT_USE_SSL, use_ssl);
  }
  // Both the peer certificate and the host name are checked; 2 is the value that enables host name
  // matching.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, server.ca_file.c_str());
  if (!SMTP_USERNAME.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, SMTP_USERNAME.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, SMTP_PASSWORD.c_str());
  }

  // The envelope sender is the address inside the <...> of the From text, or the whole text, put
  // on one line.
  const std::string envelope_from = "<" + one_line(envelope_address(mail.from_header)) + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, envelope_from.c_str());
  CurlList recipients;
  std::string to_header;
  for (const std::string& address : mail.recipients) {
    // Each recipient is added twice: in angle brackets to the SMTP RCPT list, and bare to the
    // comma-joined To header.
    append_line(recipients, "<" + address + ">");
    to_header += (to_header.empty() ? "" : ", ") + address;
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

  CurlList headers;
  append_line(headers, "From: " + one_line(mail.from_header));
  append_line(headers, "To: " + to_header);
  // A non-ASCII subject is sent as encoded words; an ASCII subject only loses its control
  // characters.
  append_line(headers, "Subject: " + encode_header_value(mail.subject));
  // For SMTP, curl sends the CURLOPT_HTTPHEADER entries as the mail's header lines.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // mime is declared after curl, so it is destroyed first; the header and recipient lists and the
  // strings given to curl also outlive the perform call.
  CurlMime mime(curl_mime_init(h));
  if (!mime) return "cannot build the mail message";
  curl_mimepart* body = curl_mime_addpart(mime.get());
  curl_mime_data(body, mail.html_body.data(), mail.html_body.size());
  curl_mime_type(body, "text/html; charset=UTF-8");
  // Quoted-printable keeps the one-line HTML table under the SMTP line limit.
  curl_mime_encoder(body, "quoted-printable");
  // A failure from curl_mime_filedata returns at once, with the path added to curl's error text.
  if (!mail.attachfile.empty()) {
    curl_mimepart* file = curl_mime_addpart(mime.get());
    if (CURLcode rc = curl_mime_filedata(file, mail.attachfile.c_str()); rc != CURLE_OK)
      return curl_error_text(rc, "") + " (" + mail.attachfile + ")";
    curl_mime_encoder(file, "base64");
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

  // The whole SMTP exchange happens in this one call; the error buffer's detail is added when curl
  // filled it.
  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) return curl_error_text(rc, detail);
  return std::nullopt;
}

// The dashboard link with its character references resolved, safe inside HTML.
std::string dashboard_link(const std::string& dashurl) { return html_escape(html_unescape(dashurl)); }

}  // namespace

// Cells are split at ',' with no quoting, so a value holding a comma spreads over two cells, and a
// row may have more or fewer cells than the heading.
std::string constructmsgbody(const std::vector<std::string>& msg, const std::string& header, const std::string&,
                             const std::string& columns, const std::string& types, const std::string& cats,
                             const std::string& dashurl) {
  std::string body = "<b><font color=red>" + html_escape(header) + "</font></b><p><table border=1>";
  body += "<tr>";
  for (const std::string& name : split_text(columns, ',')) body += "<td><b>" + html_escape(name) + "</b></td>";
  body += "</tr>";
  for (const std::string& row : msg) {
    body += "<tr>";
    for (const std::string& value : split_text(row, ',')) body += "<td>" + html_escape(value) + "</td>";
    body += "</tr>";
  }
  body += "</table>";
  // Only these two exact types add the re-activation list; any other value, including an empty
  // one, goes straight to the dashboard link.
  if (types == "consumerautodisable") {
    body += "<p>If you want to ACTIVATE consumers again -  you can copy/paste this list in Lumo For Batch Activation:<br>" +
            html_escape(cats);
  } else if (types == "producerautodisable") {
    body += "<p>If you want to ACTIVATE topics again -  you can copy/paste this list in Lumo For Batch Activation:<br>" +
            html_escape(cats);
  }
  // dashurl may already hold character references; unescaping before escaping keeps "&amp;" from
  // turning into "&amp;amp;".
  body += "<p>NOLVA DASHBOARD URL: " + dashboard_link(dashurl);
  body += "<p>If you are the incorrect recipient of this email - then please notify the sender of this email.";
  body += kMakerLine;
  return body;
}

Error SendEmail(algoutils::EnvFile& settings, const std::string& sendto, const std::vector<std::string>& msgbody,
                const std::string& header, const std::string& subject, const std::string& columns,
                const std::string& cats, const std::string& types, const std::string& attachfile,
                const std::string& dashurl) {
  const auto server = read_mail_server(settings);
  if (!server) {
    logging::error("SendEmail Cannot connect to mailserver. Enter value for mailserver and mailport and fromaddr in NOLVA.ENV");
    return std::nullopt;
  }
  OutgoingMail mail;
  mail.from_header = server->from;
  mail.recipients = plausible_recipients("SendEmail", split_text(sendto, ','));
  mail.subject = subject;
  mail.attachfile = attachfile;
  // With an attachment, the table arguments are ignored and the body is the fixed text plus the
  // link.
  mail.html_body = attachfile.empty() ? constructmsgbody(msgbody, header, subject, columns, types, cats, dashurl)
                                      : std::string(kAttachmentBody) + dashboard_link(dashurl);
  if (Error error = deliver(*server, mail)) {
    logging::error("SendEmail Cannot connect to mailserver - " + *error);
    return error;
  }
  // The whole sendto text is logged, including addresses that failed the check.
  logging::info("SendEmail Email successfully sent to: " + one_line(sendto));
  return std::nullopt;
}

Error SendEmailSimple(algoutils::EnvFile& settings, const std::string& sendto, const std::string& body,
                      const std::string&, const std::string& subject, const std::string& attachfile) {
  const auto server = read_mail_server(settings);
  if (!server) {
    logging::error(
        "SendEmailSimple  Cannot connect to mailserver. Enter value for mailserver and mailport and fromaddr in NOLVA.ENV");
    return std::nullopt;
  }
  OutgoingMail mail;
  // The sender here is the SMTP login name, not FROMADDR, although read_mail_server still requires
  // FROMADDR.
  mail.from_header = SMTP_USERNAME;
  mail.recipients = plausible_recipients("SendEmailSimple", {sendto});
  mail.subject = subject;
  mail.html_body = body;
  mail.attachfile = attachfile;
  if (Error error = deliver(*server, mail)) {
    logging::error("SendEmailSimple Cannot connect to mailserver - " + *error);
    return error;
  }
  // Unlike SendEmail, success prints no INFO line.
  return std::nullopt;
}

Error SendEmail(const std::string& sendto, const std::vector<std::string>& msgbody, const std::string& header,
                const std::string& subject, const std::string& columns, const std::string& cats,
                const std::string& types, const std::string& attachfile, const std::string& dashurl) {
  return SendEmail(algoutils::settings_file(), sendto, msgbody, header, subject, columns, cats, types, attachfile,
                   dashurl);
}

Error SendEmailSimple(const std::string& sendto, const std::string& body, const std::string& header,
                      const std::string& subject, const std::string& attachfile) {
  return SendEmailSimple(algoutils::settings_file(), sendto, body, header, subject, attachfile);
}

}  // namespace mainemail
