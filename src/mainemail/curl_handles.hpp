#pragma once
// Owning curl handles and the two small helpers both senders use.
#include <curl/curl.h>

#include <string>

#include "common/cptr.hpp"

namespace mainemail {

using CurlHandle = common::CPtr<CURL, curl_easy_cleanup>;
using CurlMime = common::CPtr<curl_mime, curl_mime_free>;
using CurlList = common::CPtr<curl_slist, curl_slist_free_all>;

inline void append_line(CurlList& list, const std::string& line) {
  // curl_slist_append hands back the same head for a non-empty list, a new one for an empty list.
  if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
    (void)list.release();
    list.reset(head);
  }
}

// curl's text for the code, with the error buffer's detail when it has one.
inline std::string curl_error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') text += std::string(": ") + detail;
  return text;
}

}  // namespace mainemail
