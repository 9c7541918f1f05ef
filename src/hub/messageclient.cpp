/*
 * Turns the JSON text a dashboard page sends into a Messageclient, writes a record back out as
 * JSON, and builds from a record the text lists the session stores. parse_messageclient walks the
 * object's members once, lower-cases each key and hands the value to one of three readers that
 * share one error string; the first failure stops the walk and leaves the record unset.
 * serialize_messageclient writes every member in a fixed order, and action_texts embeds that JSON
 * as one of its items. throttle_rollback caps the roll-back item that request_list places in the
 * request list.
 */
#include "hub/messageclient.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "algoutils/env_file.hpp"
#include "common/json_text.hpp"

namespace hub {
namespace {

using nlohmann::json;

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, which tolower does not accept.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Builds the error text for a value of the wrong JSON type, naming the record member and the
// wanted type: a number under "topic" gives "json: cannot unmarshal number into field
// Messageclient.Topic of type string".
std::string type_error(std::string_view field, const json& value, std::string_view wanted) {
  return std::string("json: cannot unmarshal ") + value.type_name() + " into field Messageclient." +
         std::string(field) + " of type " + std::string(wanted);
}

// Null leaves out untouched, so the member keeps its default or the value an earlier key gave it;
// any other non-string sets error and fails.
bool read_string(const json& v, std::string_view field, std::string& out, std::string& error) {
  if (v.is_null()) return true;
  if (!v.is_string()) {
    error = type_error(field, v, "string");
    return false;
  }
  out = v.get<std::string>();
  return true;
}

// Accepts a JSON integer, or a float with no fractional part: 3.0 becomes 3, while 3.5 fails the
// round-trip comparison and is reported as a type error.
bool read_int(const json& v, std::string_view field, std::int64_t& out, std::string& error) {
  if (v.is_null()) return true;
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
      out = static_cast<std::int64_t>(d);
      return true;
    }
  }
  error = type_error(field, v, "int");
  return false;
}

// Collects the rows in a local vector and moves them into out only when every item is a string, so
// a failing array leaves the member as it was; a bad item is reported as "string", a non-array as
// "[]string".
bool read_strings(const json& v, std::string_view field, std::vector<std::string>& out, std::string& error) {
  if (v.is_null()) return true;
  if (!v.is_array()) {
    error = type_error(field, v, "[]string");
    return false;
  }
  std::vector<std::string> rows;
  for (const auto& item : v) {
    if (!item.is_string()) {
      error = type_error(field, item, "string");
      return false;
    }
    rows.push_back(item.get<std::string>());
  }
  out = std::move(rows);
  return true;
}

}  // namespace

// On success record is set and error is empty; on any failure record stays empty and error holds
// the reason.
ParsedMessage parse_messageclient(std::string_view text) {
  ParsedMessage result;
  // Parsing with exceptions disabled turns malformed text into a discarded value instead of a
  // throw, which is mapped to a fixed message.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    result.error = "invalid character in JSON request record";
    return result;
  }
  Messageclient m;
  // A literal null document is accepted as a request with every member at its default.
  if (doc.is_null()) {
    result.record = m;
    return result;
  }
  // Arrays, strings and numbers at the top level are rejected, with an empty field name in the
  // message.
  if (!doc.is_object()) {
    result.error = type_error("", doc, "Messageclient");
    return result;
  }
  std::string& error = result.error;
  for (const auto& [key, value] : doc.items()) {
    // Keys compare lower-cased, so "TOPIC", "topic" and "Topic" all fill Topic; when two keys
    // differ only in case, the one visited later overwrites the earlier.
    const std::string k = lower(key);
    bool ok = true;
    if (k == "topic") ok = read_string(value, "Topic", m.Topic, error);
    else if (k == "topictype") ok = read_string(value, "Topictype", m.Topictype, error);
    else if (k == "secure") ok = read_int(value, "Secure", m.Secure, error);
    else if (k == "nolvatoken") ok = read_string(value, "Nolvatoken", m.Nolvatoken, error);
    else if (k == "consumerid") ok = read_string(value, "Consumerid", m.Consumerid, error);
    else if (k == "offset") ok = read_string(value, "Offset", m.Offset, error);
    else if (k == "rollbackoffset") ok = read_string(value, "RollbackOffset", m.RollbackOffset, error);
    else if (k == "groupid") ok = read_string(value, "Groupid", m.Groupid, error);
    else if (k == "topicid") ok = read_string(value, "Topicid", m.Topicid, error);
    else if (k == "action") ok = read_string(value, "Action", m.Action, error);
    else if (k == "emails") ok = read_string(value, "Emails", m.Emails, error);
    else if (k == "mainriskhours") ok = read_int(value, "Mainriskhours", m.Mainriskhours, error);
    else if (k == "filenumber") ok = read_int(value, "Filenumber", m.Filenumber, error);
    else if (k == "maxfilenumber") ok = read_int(value, "Maxfilenumber", m.Maxfilenumber, error);
    else if (k == "kafkatopic") ok = read_string(value, "Kafkatopic", m.Kafkatopic, error);
    else if (k == "dashboardpassword") ok = read_string(value, "Dashboardpassword", m.Dashboardpassword, error);
    else if (k == "background") ok = read_int(value, "Background", m.Background, error);
    else if (k == "hyperprediction") ok = read_int(value, "Hyperprediction", m.Hyperprediction, error);
    else if (k == "data") ok = read_strings(value, "Data", m.Data, error);
    // Members already read are discarded along with m; the record stays unset.
    if (!ok) return result;
  }
  result.record = std::move(m);
  return result;
}

std::string serialize_messageclient(const Messageclient& m) {
  common::JsonWriter w;
  w.begin_object()
      .key("Topic").string(m.Topic)
      .key("Topictype").string(m.Topictype)
      .key("Secure").number(m.Secure)
      .key("Nolvatoken").string(m.Nolvatoken)
      .key("Consumerid").string(m.Consumerid)
      .key("Offset").string(m.Offset)
      .key("RollbackOffset").string(m.RollbackOffset)
      .key("Groupid").string(m.Groupid)
      .key("Topicid").string(m.Topicid)
      .key("Action").string(m.Action)
      .key("Emails").string(m.Emails)
      .key("Mainriskhours").number(m.Mainriskhours)
      .key("Filenumber").number(m.Filenumber)
      .key("Maxfilenumber").number(m.Maxfilenumber)
      .key("Kafkatopic").string(m.Kafkatopic)
      .key("Dashboardpassword").string(m.Dashboardpassword)
      .key("Background").number(m.Background)
      .key("Hyperprediction").number(m.Hyperprediction)
      .key("Data");
  // An empty Data is written as null rather than [], which read_strings reads back as an empty
  // vector.
  if (m.Data.empty()) {
    w.raw("null");
  } else {
    w.begin_array();
    for (const auto& row : m.Data) w.string(row);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

std::vector<std::string> request_list(const Messageclient& m, const std::string& client_address,
                                      const std::string& partition_counts, const std::string& rollback) {
  // Items counted from zero: item 2 is always "na", and item 4 is "issecure" only when Secure is
  // exactly 1; any other value, including 2, gives "notsecure".
  return {m.Topic,  m.Topictype,       "na",     m.Consumerid, m.Secure == 1 ? "issecure" : "notsecure",
          client_address, m.Offset, partition_counts, rollback, m.Groupid, m.Topicid};
}

// Data rows are joined with ';' and no trailing separator, so {"a","b"} gives "a;b"; item 8
// carries the whole record as JSON.
std::vector<std::string> action_texts(const Messageclient& m) {
  std::string rows;
  for (std::size_t i = 0; i < m.Data.size(); ++i) {
    if (i > 0) rows += ';';
    rows += m.Data[i];
  }
  return {m.Action,
          m.Topic,
          std::move(rows),
          m.Emails,
          std::to_string(m.Mainriskhours),
          m.Kafkatopic,
          std::to_string(m.Background),
          std::to_string(m.Filenumber),
          serialize_messageclient(m),
          std::to_string(m.Hyperprediction),
          std::to_string(m.Maxfilenumber)};
}

std::string throttle_rollback(const std::string& requested, const std::string& limit, bool& throttled) {
  // Compares the two as numbers, not as text: with limit "200", "50" stays "50" while "500"
  // becomes "200" with throttled set; an equal value is not throttled.
  throttled = algoutils::to_number(requested) > algoutils::to_number(limit);
  return throttled ? limit : requested;
}

}  // namespace hub
