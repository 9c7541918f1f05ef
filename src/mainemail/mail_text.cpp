/*
 * Implements the mail code's pure text helpers. html_unescape resolves references through
 * reference_code_point and writes them with append_utf8. encode_header_value cuts the text at
 * UTF-8 boundaries found by utf8_sequence_length and base64-encodes each piece. Address checks
 * split at the single '@' and test each side. build_incident_fields parses a JSON mapping and
 * fills each form field from the comma-split alert text, using a placeholder table that differs
 * between consumer and producer alerts.
 */
#include "mainemail/mail_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace mainemail {
namespace {

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes below space and DEL count as control; bytes of 0x80 and up do not, so UTF-8 text passes
// through one_line unchanged.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Encodes one code point of at most 0x10FFFF, as reference_code_point guarantees, in 1 to 4 bytes;
// e.g. 0xA0 gives C2 A0.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of a reference body such as "amp", "#39" or "#x27"; nothing when unknown.
std::optional<std::uint32_t> reference_code_point(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kNamed = {{
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}, {"sol", '/'},
  }};
  // Numeric form: '#' then decimal digits, or '#x'/'#X' then hex digits; "#x27" gives 0x27.
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    // Eight digits at most keep the value within 32 bits, so the loop cannot overflow: the largest
    // are 0xFFFFFFFF and 99999999.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // NUL, surrogates and values past Unicode become the replacement character.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    return cp;
  }
  for (const auto& [n, cp] : kNamed) {
    if (n == name) return cp;
  }
  return std::nullopt;
}

// Standard base64 with '=' padding; e.g. the two bytes "ab" give "YWI=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // Leftover bytes are padded with zero bits: one byte yields two characters and "==", two bytes
  // yield three characters and "=".
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t utf8_sequence_length(unsigned char lead) {
  // Bytes of 0xF8 and up, and continuation bytes 0x80 to 0xBF, give 1, so a malformed byte
  // advances one position.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool is_atext(char c) {
  return is_ascii_letter_or_digit(c) || std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool is_plausible_local_part(std::string_view local) {
  // "a.b" passes, while ".a", "a.", "a..b" and a local part over 64 bytes fail.
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  return std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || is_atext(c); });
}

bool is_plausible_domain(std::string_view domain) {
  // A trailing dot leaves an empty last label, so "example.com." fails; a single label such as
  // "localhost" passes.
  if (domain.empty() || domain.size() > 253) return false;
  for (const std::string& label : split_text(domain, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return c == '-' || is_ascii_letter_or_digit(c); }))
      return false;
  }
  return true;
}

// What each placeholder takes from the alert text, numbered from 0; nothing when
// the placeholder does not apply to this kind of alert.
std::optional<int> placeholder_index(std::string_view placeholder, bool consumer) {
  struct Source {
    std::string_view placeholder;
    int consumer_index;  // -1: not sent for consumer alerts
    int producer_index;  // -1: not sent for producer alerts
  };
  // Consumer alerts hold the last read at 0, the consumer id at 1 and the producer id at 10;
  // producer alerts hold the last write at 0 and the producer id at 1. Topic through Location use
  // 2 to 9 in both.
  static constexpr std::array<Source, 12> kSources = {{
      {"LastReadofTopic", 0, -1},
      {"LastWritetoTopic", -1, 0},
      {"Consumerid", 1, -1},
      {"Producerid", 10, 1},
      {"Topic", 2, 2},
      {"Brokerhost", 3, 3},
      {"Brokerport", 4, 4},
      {"Companyname", 5, 5},
      {"Contactemail", 6, 6},
      {"Contactname", 7, 7},
      {"Description", 8, 8},
      {"Location", 9, 9},
  }};
  for (const Source& s : kSources) {
    if (s.placeholder != placeholder) continue;
    const int index = consumer ? s.consumer_index : s.producer_index;
    if (index < 0) return std::nullopt;
    return index;
  }
  return std::nullopt;
}

}  // namespace

// Each separator ends a piece, so "a,,b" gives three pieces and "a," gives "a" and an empty piece.
std::vector<std::string> split_text(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      const auto semicolon = text.find(';', i + 1);
      // '&' and ';' may be at most 12 positions apart; a lone '&' or an unknown name is copied as
      // is, and scanning resumes at the next byte.
      if (semicolon != std::string_view::npos && semicolon - i <= 12) {
        if (auto cp = reference_code_point(text.substr(i + 1, semicolon - i - 1))) {
          append_utf8(out, *cp);
          i = semicolon + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The CR of a CR LF pair is dropped, so only the LF becomes the blank; a lone CR or LF also
    // becomes one blank.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF gives one blank
    out += (is_control(c) && c != '\t') ? ' ' : text[i];
  }
  return out;
}

std::string encode_header_value(std::string_view text) {
  std::string line = one_line(text);
  // Any byte of 0x80 or more switches the whole value to encoded words.
  const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return line;
  // Encoded words of at most 45 bytes (60 base64 characters) each, cut between
  // characters, so that no word exceeds 75 characters and none splits a character.
  constexpr size_t kWordBytes = 45;
  std::string out;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = start;
    while (end < line.size()) {
      // min covers a sequence cut off at the end, so a lead byte that promises more bytes than
      // remain cannot reach past the text.
      const size_t len = std::min(utf8_sequence_length(static_cast<unsigned char>(line[end])), line.size() - end);
      // len is at most 4, so the first sequence of a word always fits and every pass advances.
      if (end + len - start > kWordBytes) break;
      end += len;
    }
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + base64(std::string_view(line).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

bool is_plausible_address(std::string_view address) {
  const auto at = address.find('@');
  // Exactly one '@' is required: "a@b@c" and text without '@' fail before the parts are checked.
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  return is_plausible_local_part(address.substr(0, at)) && is_plausible_domain(address.substr(at + 1));
}

std::string envelope_address(std::string_view from) {
  const auto open = from.find('<');
  const auto close = from.find('>', open == std::string_view::npos ? 0 : open);
  if (open != std::string_view::npos && close != std::string_view::npos) return std::string(from.substr(open + 1, close - open - 1));
  return std::string(from);
}

std::string form_encode(const std::map<std::string, std::string>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto append_encoded = [](std::string& out, std::string_view text) {
    for (char c : text) {
      // Every byte other than these and a blank, including each UTF-8 byte, becomes %XX in
      // capitals; "a b/c" gives "a+b%2Fc".
      if (is_ascii_letter_or_digit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {  // std::map walks its names in ascending order
    if (!out.empty()) out += '&';
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

IncidentFields build_incident_fields(std::string_view form_fields, std::string_view msg, std::string_view types,
                                     std::string_view assignee) {
  IncidentFields result;
  nlohmann::json mapping;
  try {
    mapping = nlohmann::json::parse(form_fields);
  } catch (const nlohmann::json::exception& e) {
    result.error = e.what();
    return result;
  }
  if (!mapping.is_object()) {
    result.error = "form fields are not a JSON object but " + std::string(mapping.type_name());
    return result;
  }
  // Any types value other than "consumer" is treated as a producer alert.
  const bool consumer = types == "consumer";
  const std::vector<std::string> values = split_text(msg, ',');
  for (const auto& [field, placeholder_json] : mapping.items()) {
    if (!placeholder_json.is_string()) continue;
    const auto& placeholder = placeholder_json.get_ref<const std::string&>();
    if (placeholder == "Assignedto") {
      result.fields[field] = std::string(assignee);
    } else if (placeholder == "Priority") {
      result.fields[field] = "Low";
    } else if (auto index = placeholder_index(placeholder, consumer)) {
      // An index past the end of the values gives an empty field instead of dropping it; a
      // producer alert with three values fills Topic and leaves Brokerhost empty.
      result.fields[field] = static_cast<size_t>(*index) < values.size() ? values[*index] : std::string();
    }
  }
  return result;
}

}  // namespace mainemail
