/*
 * Implements the shared pipeline. walk_rules reads a kind's rule file and calls an action for each
 * rule whose Action matches. That action usually calls list_inactive, which reads a registry
 * listing as JSON and passes it to write_alert_file. write_alert_file writes the header plus one
 * row per item older than maxdays to stem + ".txt" under a per-path lock, then reads the file
 * back, so callers receive exactly what was written. The remaining helpers read members as text,
 * count days through datediffs, split rows, and send mail or ServiceNow posts with either the
 * workspace's settings or the default ones.
 */
#include "alerts/check_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/file_text.hpp"
#include "common/path_lock.hpp"
#include "datediffs/datediffs.hpp"
#include "logging/log.hpp"

namespace alerts::support {
namespace {

// Commas in free text would split a cell; each becomes a blank.
std::string without_commas(std::string value) {
  std::ranges::replace(value, ',', ' ');
  return value;
}

// A row stays one line of the file: line breaks inside its values become blanks.
std::string one_line(std::string row) {
  std::ranges::replace(row, '\n', ' ');
  std::ranges::replace(row, '\r', ' ');
  return row;
}

// A rule's day limit: an integer Days is used as is, a text Days goes through
// datediffs::whole_number, and anything else or an absent Days gives 0, so every item counted at
// one day or more is listed.
std::int64_t days_of(const Json& rule) {
  const auto days = rule.find("Days");
  if (days == rule.end()) return 0;
  if (days->is_number_integer()) return days->get<std::int64_t>();
  if (days->is_string()) return datediffs::whole_number(days->get<std::string>());
  return 0;
}

}  // namespace

// A non-object input gives the empty text; numbers, booleans and arrays are dumped as JSON, so 30
// becomes "30" and true becomes "true".
std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

std::chrono::system_clock::time_point now(const Workspace& where) {
  return where.now ? where.now() : std::chrono::system_clock::now();
}

nolvadb::DbResult registry(const Workspace& where, std::string_view key, int operation) {
  return nolvadb::Opendb(where.registry, key, operation, "");
}

std::optional<Json> read_listing(const Workspace& where, int operation, std::string_view log_name) {
  // Parsing with exceptions off turns invalid bytes into a discarded value rather than a throw;
  // the listing operations take an empty key.
  Json listing = Json::parse(registry(where, "", operation).bytes, nullptr, false);
  if (listing.is_discarded() || !listing.is_object()) {
    logging::error(std::string(log_name) + " Cannot parse json");
    return std::nullopt;
  }
  return listing;
}

const Json& listed_items(const Json& listing, std::string_view member) {
  // The static array keeps the returned reference valid when the member is missing.
  static const Json kNone = Json::array();
  const auto found = listing.find(member);
  if (found == listing.end() || !found->is_array()) return kNone;
  return *found;
}

std::optional<DayCount> count_days(const Workspace& where, const Json& item, std::string_view date_key,
                                   std::string_view log_name, std::string_view item_word, std::string_view item_name) {
  std::string stamp = text_of(item, date_key);
  // A missing or empty date member falls back to CreatedOn.
  if (stamp.empty()) stamp = text_of(item, "CreatedOn");
  std::optional<std::int64_t> days;
  const auto date = datediffs::date_part(stamp);
  // Days are counted from the cut date to now(where); if either step fails, days stays empty and
  // the item is skipped.
  if (date) days = datediffs::Checkdates(*date, now(where));
  if (!days) {
    logging::warn(std::string(log_name) + " Cannot count the days since \"" + stamp + "\", " + std::string(item_word) +
                  " skipped: " + std::string(item_name));
    return std::nullopt;
  }
  // The cut date, not the full stamp, becomes the row's first field.
  return DayCount{std::string(*date), *days};
}

Listing write_alert_file(const Kind& kind, const Workspace& where, std::string_view stem, std::string_view log_name,
                         std::int64_t maxdays, const Json& listing, const Exemption& exempt) {
  const std::filesystem::path path = where.folder / (std::string(stem) + ".txt");
  // Two runs of the same check take turns with their file.
  std::lock_guard file_lock(common::path_lock(path));

  // O_TRUNC empties any earlier file, so no rows from a previous run remain; the 0666 mode is
  // further narrowed by the process umask.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    logging::error(std::string(log_name) + " Cannot create file - open " + path.string() + ": " +
                   std::strerror(errno));
    return {};
  }
  // The header is always written, so a run with no matches still leaves a one-line file.
  std::string content(kind.header_line);
  content += '\n';
  for (const Json& item : listed_items(listing, kind.listing_member)) {
    if (exempt && exempt(item)) continue;
    const std::string name = text_of(item, kind.item_name_key);
    const auto count = count_days(where, item, kind.date_key, log_name, kind.item_word, name);
    // The comparison is strict: with maxdays 30, an item at 30 days is not listed and one at 31
    // is.
    if (!count || count->days <= maxdays) continue;
    std::string row = count->date;
    for (const Column& column : kind.columns) {
      row += ',';
      const std::string value = text_of(item, column.key);
      row += column.free_text ? without_commas(value) : value;
    }
    // The day count is the last field, under the header's MaxDays.
    row += ',' + std::to_string(count->days);
    content += one_line(std::move(row));
    content += '\n';
  }
  const bool written = common::write_all(fd, content);
  // errno is saved before close, which could overwrite it.
  const int write_error = errno;
  ::close(fd);
  if (!written) {
    logging::error(std::string(log_name) + " Cannot write file - " + path.string() + ": " + std::strerror(write_error));
    return {};
  }

  Listing found;
  // On read-back, the first line becomes columns and every later line becomes a row; an unreadable
  // file leaves both empty.
  std::ifstream in(path, std::ios::binary);
  std::getline(in, found.columns);
  for (std::string line; std::getline(in, line);) found.rows.push_back(std::move(line));
  if (!found.rows.empty()) logging::info(std::string(log_name) + std::string(kind.found_text));
  return found;
}

Listing list_inactive(const Kind& kind, const Workspace& where, std::string_view stem, std::string_view log_name,
                      std::int64_t maxdays) {
  const auto listing = read_listing(where, kind.listing_operation, log_name);
  if (!listing) return {};
  return write_alert_file(kind, where, stem, log_name, maxdays, *listing);
}

void walk_rules(const Kind& kind, const Workspace& where, const RuleWalk& walk, std::string& reply,
                const RuleAction& act) {
  // Without a rule file, the walk logs "No alerts found" and adds only missing_text; closing_text
  // is not added.
  const auto text = common::read_file_text(where.folder / kind.rule_file);
  if (!text) {
    logging::info(std::string(walk.function_name) + " No alerts found");
    reply += walk.missing_text;
    return;
  }
  const Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    // A rule file that does not parse as an object is logged and adds nothing to reply.
    logging::error(std::string(kind.parse_error));
    return;
  }
  // Without a Dashurl member, the link is just "&origin=email".
  const std::string dashurl = text_of(document, "Dashurl") + "&origin=email";

  std::vector<const Json*> rules;
  if (const auto found = document.find(kind.rule_member); found != document.end()) {
    // For an object, the loop visits its values in file order, because Json is ordered_json.
    if (found->is_array() || found->is_object()) {
      for (const Json& rule : *found) rules.push_back(&rule);
    }
  }
  for (const Json* rule : rules) {
    if (!rule->is_object()) continue;
    const auto action = rule->find("Action");
    // Rules whose Action is missing, is not a text, or names another action are skipped.
    if (action == rule->end() || !action->is_string() || action->get<std::string>() != walk.action) continue;
    // A false return from the action stops the walk early, but closing_text is still appended
    // after the loop.
    if (!act(Rule{*rule, days_of(*rule), text_of(*rule, "Days"), dashurl})) break;
  }
  reply += walk.closing_text;
}

// For example, row_field("d,c1,t1", 1) moves start past the first comma to 2 and returns "c1";
// index 2 finds no further comma, so substr takes the rest, "t1"; index 3 returns empty.
std::string row_field(const std::string& row, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t comma = row.find(',', start);
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
  return row.substr(start, row.find(',', start) - start);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

mainemail::Error send_alert_mail(const Workspace& where, const std::string& sendto, const std::vector<std::string>& rows,
                                 const std::string& header, const std::string& subject, const std::string& columns,
                                 const std::string& cats, const std::string& types, const std::string& dashurl) {
  // A non-null settings pointer selects the EnvFile overload; otherwise the sender uses its
  // defaults. The empty argument before dashurl is fixed for every alert mail.
  if (where.settings != nullptr) {
    return mainemail::SendEmail(*where.settings, sendto, rows, header, subject, columns, cats, types, "", dashurl);
  }
  return mainemail::SendEmail(sendto, rows, header, subject, columns, cats, types, "", dashurl);
}

void post_incident(const Workspace& where, const std::string& snurl, const std::string& row, const std::string& types,
                   const std::string& dashurl) {
  // Outcomes are logged by the sender; the walk goes on either way.
  if (where.settings != nullptr) {
    mainemail::Servicenowpost(*where.settings, snurl, row, types, dashurl);
  } else {
    mainemail::Servicenowpost(snurl, row, types, dashurl);
  }
}

}  // namespace alerts::support
