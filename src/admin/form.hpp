#pragma once
// What every administration endpoint does with its request: parse the form
// (URL query plus an URL-encoded body), read the endpoint's fields in order,
// set the CORS headers at the endpoint's point, and answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"
#include "logging/log.hpp"

namespace admin {

// Decoded form values by name, each name with its values in order.
class Form {
 public:
  // The first value under exactly `name`, or nothing.
  std::optional<std::string_view> first(std::string_view name) const;
  void add(std::string name, std::string value);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Decodes "a=1&b=x+y%21" into `form`, appending after what it holds. Returns
// the error text of a malformed escape, empty on success.
std::string parse_urlencoded(std::string_view text, Form& form);

// True for a POST, PUT or PATCH with an URL-encoded body: parse_form reads
// that body as the form, so it carries nothing else.
bool is_urlencoded_body(const http::Request& request);

struct ParsedForm {
  Form form;
  std::string error;  // empty when the query and the body parsed
};

// The request's form: the body of a POST, PUT or PATCH whose content type is
// application/x-www-form-urlencoded first, then the URL query, so a body value
// comes before a query value of the same name.
ParsedForm parse_form(const http::Request& request);

// Reads an endpoint's fields one after the other. An absent or empty value
// leaves the field as it was; a whole number that does not convert stops the
// reading there and keeps its error text.
class FormReader {
 public:
  explicit FormReader(const Form& form) : form_(form) {}

  FormReader& text(std::string_view name, std::string& field);
  FormReader& number(std::string_view name, std::int64_t& field);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const Form& form_;
  std::string error_;
};

// A whole number: decimal digits with an optional sign, in the signed 64-bit
// range. Otherwise the error text naming the field and the value.
struct NumberResult {
  std::int64_t value = 0;
  std::string error;
};
NumberResult parse_whole_number(std::string_view field, std::string_view text);

// Where the endpoint sets its CORS headers: before parsing, so that a parse
// failure's reply carries them, or only once the form has parsed.
enum class CorsOrder { BeforeParse, AfterParse };

// One administration request: its parsed form and the replies it can give.
class FormRequest {
 public:
  FormRequest(const http::Request& request, CorsOrder cors);

  bool parsed() const { return parsed_.error.empty(); }
  const Form& form() const { return parsed_.form; }

  // Reads `record`'s fields from the form; the conversion error's text, or
  // empty when every whole number converted.
  template <class Record>
  std::string read(Record& record) const {
    FormReader reader(parsed_.form);
    record.read(reader);
    return reader.error();
  }

  // 400 with the parse error's text.
  http::Response parse_failure() const { return bad_request(parsed_.error); }
  // 400 with `text` as a plain-text body.
  http::Response bad_request(std::string text) const;
  // 200 with `body` unchanged.
  http::Response reply(std::string body) const;

 private:
  http::Response respond(http::bhttp::status status, std::string body) const;

  const http::Request& request_;
  ParsedForm parsed_;
  bool cors_ = false;
};

// Where a handler's log line goes; the line is built once, so both copies
// carry the same time.
enum class LogTo { Console, File, ConsoleThenFile, FileThenConsole };
void log_line(logging::Level level, std::string_view text, LogTo where);

}  // namespace admin
