#pragma once
// What the consumer and the producer checks share: the rule walk, the registry
// listings, the day count of one item, the alert file (written, then read
// back, under one lock per file) and the calls to the mail and ServiceNow
// senders. A Kind describes one side.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alerts.hpp"
#include "mainemail/mainemail.hpp"
#include "nolvadb/nolvadb.hpp"

namespace alerts::support {

// Rule files keep their members in file order.
using Json = nlohmann::ordered_json;

// Registry operations of the checks.
inline constexpr int kListActiveConsumers = 32;
inline constexpr int kListActiveProducers = 321;
inline constexpr int kDeactivateConsumer = 33;
inline constexpr int kDeactivateProducer = 331;

// A column of an alert file after the date: the member it comes from, and
// whether it is free text, whose commas become blanks.
struct Column {
  std::string_view key;
  bool free_text = false;
};

// Consumers or producers.
struct Kind {
  std::string_view rule_file;        // "consumeralerts.json"
  std::string_view rule_member;      // "ConsumerAlerts"
  std::string_view parse_error;      // "Checkconsumeralerts Cannot parse json"
  int listing_operation = 0;         // 32
  std::string_view listing_member;   // "Consumers"
  std::string_view date_key;         // "LastReadofTopic"
  std::string_view item_word;        // "consumer", names a skipped item
  std::string_view item_name_key;    // "Consumerid"
  std::string_view header_line;      // the alert file's first line
  std::vector<Column> columns;       // between the date and the day count
  std::string_view found_text;       // " Found Consumer Alerts to Send"
};

// The two sides, defined by the alerts and alertsproducer packages.
const Kind& consumer_kind();
const Kind& producer_kind();

// A member as the checks read it: a text as itself, a number as its digits,
// absent or null as the empty text.
std::string text_of(const Json& object, std::string_view key);

std::chrono::system_clock::time_point now(const Workspace& where);

nolvadb::DbResult registry(const Workspace& where, std::string_view key, int operation);

// The registry listing `operation` as a JSON object, or nothing with ERROR
// log_name + " Cannot parse json".
std::optional<Json> read_listing(const Workspace& where, int operation, std::string_view log_name);

// The items of a listing (the array under `member`); empty when absent.
const Json& listed_items(const Json& listing, std::string_view member);

// The day count of an item's last activity: `date_key`, or `CreatedOn` when
// that is empty, cut to its date. Nothing, with a WARN line from `log_name`
// naming the item, when the date cannot be counted.
struct DayCount {
  std::string date;
  std::int64_t days = 0;
};
std::optional<DayCount> count_days(const Workspace& where, const Json& item, std::string_view date_key,
                                   std::string_view log_name, std::string_view item_word, std::string_view item_name);

// Keeps an item off the list whatever its own count (the producers' consumer test).
using Exemption = std::function<bool(const Json& item)>;

// Rewrites the alert file `stem` + ".txt" with the items of `listing` that are
// inactive for more than `maxdays` days and not exempted, then reads it back.
Listing write_alert_file(const Kind& kind, const Workspace& where, std::string_view stem, std::string_view log_name,
                         std::int64_t maxdays, const Json& listing, const Exemption& exempt = {});

// The listing of `kind` written to the alert file `stem` + ".txt".
Listing list_inactive(const Kind& kind, const Workspace& where, std::string_view stem, std::string_view log_name,
                      std::int64_t maxdays);

// One rule of a walk, as its action sees it.
struct Rule {
  const Json& object;
  std::int64_t maxdays = 0;
  std::string days_text;  // `Days` as written in the file
  std::string dashurl;    // `Dashurl` + "&origin=email"
};

// How one check walks the rules.
struct RuleWalk {
  std::string_view function_name;  // "CheckconsumeralertsSendemail"
  std::string_view action;         // "Send email"
  std::string_view missing_text;   // result text without a rule file; may be empty
  std::string_view closing_text;   // result text after the walk; may be empty
};

// Returns false to end the walk.
using RuleAction = std::function<bool(const Rule& rule)>;

void walk_rules(const Kind& kind, const Workspace& where, const RuleWalk& walk, std::string& reply,
                const RuleAction& act);

// Field `index` (from 0) of a row split at ","; empty when the row is shorter.
std::string row_field(const std::string& row, std::size_t index);

std::string join(const std::vector<std::string>& items, std::string_view separator);

// The mail and ServiceNow senders with the workspace's settings.
mainemail::Error send_alert_mail(const Workspace& where, const std::string& sendto, const std::vector<std::string>& rows,
                                 const std::string& header, const std::string& subject, const std::string& columns,
                                 const std::string& cats, const std::string& types, const std::string& dashurl);
void post_incident(const Workspace& where, const std::string& snurl, const std::string& row, const std::string& types,
                   const std::string& dashurl);

}  // namespace alerts::support
