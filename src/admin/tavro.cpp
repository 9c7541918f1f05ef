/*
 * Fetches the algorithm server's topic list over HTTP with libcurl and turns the JSON reply into
 * TopicStruct entries. calltavrolist builds the URL with tavro_list_url, which encodes the
 * microservice and the token. It logs the same URL with the token replaced by a mask, then runs
 * one blocking GET whose body on_body appends to a string. parse_topic_list reads that text,
 * matching member names without regard to case.
 */
#include "admin/tavro.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "algoutils/env_file.hpp"
#include "algoutils/settings.hpp"
#include "common/cptr.hpp"
#include "logging/log.hpp"

namespace admin {
namespace {

using CurlHandle = common::CPtr<CURL, curl_easy_cleanup>;

constexpr long kMaxRedirects = 10;

// Every byte but the unreserved ones as %XX.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: a space (0x20) becomes %20 and a slash becomes %2F.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// token_text is inserted as given, so the caller decides whether it is the encoded token or the
// mask used in the log line.
std::string url_with_token_text(std::string_view hostport, std::string_view microservice, std::string_view token_text) {
  std::string url(hostport);
  url += '/';
  if (!microservice.empty()) {
    url += url_encode(microservice);
    url += '/';
  }
  url += "?listalgoinfo=";
  url += token_text;
  return url;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Returning the full count tells libcurl that every byte was taken; any other number would abort
  // the transfer.
  return size * count;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string tavro_list_url(std::string_view hostport, std::string_view microservice, std::string_view token) {
  return url_with_token_text(hostport, microservice, url_encode(token));
}

std::string calltavrolist(const std::string& hostport, const std::string& microservice,
                          const std::string& tavrotoken) {
  logging::info("calltavrolist");
  // An empty hostport returns empty text without logging a URL or making a request.
  if (hostport.empty()) return {};

  const std::string url = tavro_list_url(hostport, microservice, tavrotoken);
  logging::info("calltavrolist TAVROURL - " + url_with_token_text(hostport, microservice, algoutils::kSecretMask));

  CurlHandle curl(curl_easy_init());
  std::string body;
  // Starting from a failure code makes a failed curl_easy_init take the unreachable path below.
  CURLcode rc = CURLE_FAILED_INIT;
  if (curl) {
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings::http_client_timeout);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    // The address comes from a form: only web requests, also after a redirect.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Timeouts without signals, which libcurl needs when it runs outside the main thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    rc = curl_easy_perform(curl.get());
  }
  // Only transport failures count here; a reply with an HTTP error status still returns its body.
  if (rc != CURLE_OK) {
    logging::warn("calltavrolist Cannot read response from TAVRO server.  Check the TAVRO server");
    return std::string(kTavroUnreachable);
  }
  return body;
}

std::vector<TopicStruct> parse_topic_list(std::string_view text) {
  const auto list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // An error object or broken JSON gives no entries.
  if (!list.is_array()) return {};
  std::vector<TopicStruct> entries;
  for (const auto& item : list) {
    // A single non-object item discards the whole list, not just that item.
    if (!item.is_object()) return {};
    TopicStruct entry;
    for (const auto& [key, value] : item.items()) {
      const std::string name = lower(key);
      // Topic must be an integer and the other three members must be strings; a value of another
      // type leaves its field at the default.
      if (name == "topic" && value.is_number_integer()) entry.Topic = value.get<std::int64_t>();
      if (!value.is_string()) continue;
      if (name == "name") entry.Name = value.get<std::string>();
      if (name == "dependentvariable") entry.DependentVariable = value.get<std::string>();
      if (name == "independentvariables") entry.IndependentVariables = value.get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace admin
