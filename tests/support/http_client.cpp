/*
 * Performs one blocking libcurl easy request built from HttpOptions and collects the status, body,
 * lower-cased headers or curl's error text into an HttpReply. Two callbacks append body bytes and
 * parse header lines into the reply. CPtr frees the handle and header list when the function
 * returns.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "common/cptr.hpp"

namespace testsupport {
namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Lines without a colon, such as the status line and the blank end, are skipped. A repeated header
// keeps its last value, so of two Set-Cookie lines only the second stays.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    // "Name:   v\r\n" becomes "v", with leading spaces and the line end removed.
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  // Returning any other count makes curl abort the transfer.
  return size * count;
}

}  // namespace

HttpReply http_request(const std::string& url, const HttpOptions& options) {
  HttpReply reply;
  common::CPtr<CURL, curl_easy_cleanup> curl(curl_easy_init());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // A custom HEAD verb alone still makes curl wait for a body. NOBODY stops that.
  if (options.method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  if (!options.body.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, options.body.c_str());
    // An explicit size sends the whole body even if it holds NUL bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
  }
  // The list must outlive curl_easy_perform, so it lives in the function's scope, not inside the
  // if.
  common::CPtr<curl_slist, curl_slist_free_all> headers;
  if (!options.content_type.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Content-Type: " + options.content_type).c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  if (options.path_as_is) curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, options.timeout_seconds);
  // Makes curl time out without using signals, which a multithreaded test process may not handle.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  const CURLcode rc = curl_easy_perform(curl.get());
  // On failure the status stays 0 and the body holds whatever arrived before the error.
  if (rc != CURLE_OK) {
    reply.error = curl_easy_strerror(rc);
    return reply;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace testsupport
