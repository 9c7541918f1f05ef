// ServiceNow incidents: a login form, then the incident form, on one curl handle
// whose cookie engine carries the login's session to the second request.
#include <curl/curl.h>

#include "algoutils/env_file.hpp"
#include "logging/log.hpp"
#include "mainemail/curl_handles.hpp"
#include "mainemail/mail_text.hpp"
#include "mainemail/mainemail.hpp"

namespace mainemail {
namespace {

// libcurl write callback: it appends each chunk to the std::string given as WRITEDATA and reports
// every byte as taken, because a shorter count makes libcurl abort the transfer.
size_t collect_reply(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

// Outcome of one request. When code is CURLE_OK, got_response and error keep their defaults, so
// callers test code first.
struct Transfer {
  CURLcode code = CURLE_OK;
  bool got_response = false;  // the server answered with a status line
  std::string error;
};

// Sends form as the POST body to the handle's current URL with its current options. The reply is
// emptied first so it holds only this request's body. COPYPOSTFIELDS makes libcurl keep its own
// copy of the form and switches the handle to POST.
Transfer post_form(CURL* h, const std::string& form, std::string& reply, const char* detail) {
  reply.clear();
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, form.c_str());
  Transfer t;
  t.code = curl_easy_perform(h);
  if (t.code != CURLE_OK) {
    long status = 0;
    // For example, a transfer cut off while reading the body still has the status it received.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.got_response = status != 0;
    t.error = curl_error_text(t.code, detail);
  }
  return t;
}

}  // namespace

ServicenowResult Servicenowpost(algoutils::EnvFile& settings, const std::string& snurl, const std::string& msg,
                                const std::string& types, const std::string&) {
  // A failed handle init is reported with the same text as a failed login.
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    logging::error("servicenowpost Cannot authenticate login");
    return {"Cannot authenticate login", {}};
  }
  CURL* h = curl.get();
  char detail[CURL_ERROR_SIZE] = {};
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, snurl.c_str());
  // Both the first request and any redirect are limited to http and https, with at most 10
  // redirects followed.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded from disk
  // NOSIGNAL keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_reply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  // The login's reply is not examined, only its cookies matter: the login fails
  // only when no answer came back at all.
  const std::string login_form = form_encode({{"password", SERVICE_PASSWORD}, {"username", SERVICE_USERNAME}});
  // No FAILONERROR is set, so an HTTP error status still yields CURLE_OK and passes this check.
  if (const Transfer login = post_form(h, login_form, reply, detail); login.code != CURLE_OK && !login.got_response) {
    logging::error("servicenowpost Cannot authenticate login");
    return {"Cannot authenticate login", {}};
  }

  const std::string form_fields = algoutils::EnvFileVariable(settings, "SERVICE_FORM_FIELDS");
  const std::string assignee = algoutils::EnvFileVariable(settings, "SERVICE_ASSIGNEE");
  IncidentFields incident = build_incident_fields(form_fields, msg, types, assignee);
  if (incident.error) {
    logging::error("servicenowpost - " + *incident.error);
    return {incident.error, {}};
  }

  std::string content_type = algoutils::EnvFileVariable(settings, "SERVICE_CONTENTTYPE");
  if (content_type.empty()) content_type = "application/json";
  CurlList headers;
  append_line(headers, "Content-Type: " + one_line(content_type));
  append_line(headers, "Expect:");  // send the form at once, without waiting for "100 Continue"
  // Headers are set only after the login, so the login form goes without them. The list must
  // outlive the second perform, which it does as a local of this function.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const Transfer post = post_form(h, form_encode(incident.fields), reply, detail);
  if (post.code != CURLE_OK && !post.got_response) {
    logging::error("servicenowpost Cannot post form");
    return {"Cannot post form", {}};
  }
  // A status line came back but the transfer still failed, so the caller receives libcurl's
  // message text.
  if (post.code != CURLE_OK) {
    logging::error("servicenowpost Cannot read website response - " + post.error);
    return {post.error, {}};
  }
  logging::info("servicenowpost Success posting form server response - " + reply);
  return {std::nullopt, reply};
}

// Same call, with the settings read from algoutils::settings_file().
ServicenowResult Servicenowpost(const std::string& snurl, const std::string& msg, const std::string& types,
                                const std::string& dashurl) {
  return Servicenowpost(algoutils::settings_file(), snurl, msg, types, dashurl);
}

}  // namespace mainemail
