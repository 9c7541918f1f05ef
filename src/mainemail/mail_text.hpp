#pragma once
// The text pieces of notifications, free of I/O: HTML escaping, mail header
// values, recipient checks, URL-encoded forms and the incident form fields.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mainemail {

// Pieces of `text` between the separators; an empty text gives one empty piece.
std::vector<std::string> split_text(std::string_view text, char separator);

// `text` with & < > " ' written as character references.
std::string html_escape(std::string_view text);

// Character references (&amp;, &lt;, &#39;, &#x27; ...) turned back into characters;
// unknown or malformed references stay as they are.
std::string html_unescape(std::string_view text);

// A header value on one line: every line break (CR LF, CR or LF) and every other
// control character but TAB becomes one blank.
std::string one_line(std::string_view text);

// One line, and encoded as RFC 2047 UTF-8 words when it holds bytes outside ASCII.
std::string encode_header_value(std::string_view text);

// A plain addr-spec: dot-atom local part, "@", a domain of letter-digit-hyphen labels.
// No display names, blanks, quotes, brackets or control characters.
bool is_plausible_address(std::string_view address);

// The address inside "<...>" when there is one, otherwise the whole text.
std::string envelope_address(std::string_view from);

// name=value pairs, URL-encoded (blank as "+"), joined by "&", names ascending.
std::string form_encode(const std::map<std::string, std::string>& fields);

// The incident form: each member of the JSON object `form_fields` names a form
// field and a placeholder; `msg` split at "," supplies the values. Members whose
// value is not a string, and unknown placeholders, are left out. `error` is set
// when `form_fields` is not a JSON object.
struct IncidentFields {
  std::optional<std::string> error;
  std::map<std::string, std::string> fields;
};
IncidentFields build_incident_fields(std::string_view form_fields, std::string_view msg, std::string_view types,
                                     std::string_view assignee);

}  // namespace mainemail
