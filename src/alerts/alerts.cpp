/*
 * Defines the consumer Kind and the three consumer checks. Each check walks the rules for one
 * action and builds the alert file for that rule's day limit through the shared list_inactive
 * path. It then mails the rows, deactivates the listed consumers, or posts one incident per row.
 * The three Checkdb variants differ only in their stem guard and log name, and each walk passes
 * the stem its guard expects. The Send email action returns false when a mail fails, which stops
 * walk_rules before any later rule; the other two actions always return true.
 */
#include "alerts/alerts.hpp"

#include "alerts/check_support.hpp"
#include "logging/log.hpp"

namespace alerts {
namespace {

using namespace support;

// Each stem names the check's alert file (stem + ".txt") and is also passed as the types argument
// to the mail and ServiceNow senders.
constexpr std::string_view kSendemailStem = "consumersendemail";
constexpr std::string_view kAutodisableStem = "consumerautodisable";
constexpr std::string_view kServicenowStem = "consumerservicenow";

// For example, inactive_header(3, "30") gives "The Following 3 Consumers Have Not Consumed Topics
// for More Than 30 Days"; days is the Days text as written in the rule file, not the parsed
// number.
std::string inactive_header(std::size_t count, const std::string& days) {
  return "The Following " + std::to_string(count) + " Consumers Have Not Consumed Topics for More Than " + days +
         " Days";
}

}  // namespace

// Built once, on the first call. The ten columns follow LastReadofTopic in header order, and
// write_alert_file appends the day count under MaxDays, so each row has twelve comma-separated
// fields.
const Kind& support::consumer_kind() {
  static const Kind kind{
      .rule_file = "consumeralerts.json",
      .rule_member = "ConsumerAlerts",
      .parse_error = "Checkconsumeralerts Cannot parse json",
      .listing_operation = kListActiveConsumers,
      .listing_member = "Consumers",
      .date_key = "LastReadofTopic",
      .item_word = "consumer",
      .item_name_key = "Consumerid",
      .header_line = "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
                     "Description,Location,Producerid,MaxDays",
      .columns = {{"Consumerid"},
                  {"Topic"},
                  {"Brokerhost"},
                  {"Brokerport"},
                  {"Companyname", true},
                  {"Contactemail"},
                  {"Contactname", true},
                  {"Description", true},
                  {"Location", true},
                  {"Producerid"}},
      .found_text = " Found Consumer Alerts to Send",
  };
  return kind;
}

Listing Checkdb(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  return list_inactive(consumer_kind(), where, types, "Checkdb", maxdays);
}

Listing Checkdbautodisable(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  // Any other stem returns an empty Listing without reading the registry or touching a file.
  if (types != kAutodisableStem) return {};
  return list_inactive(consumer_kind(), where, types, "Checkdbautodisable", maxdays);
}

Listing Checkdbservicenow(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  if (types != kServicenowStem) return {};
  return list_inactive(consumer_kind(), where, types, "Checkdbservicenow", maxdays);
}

void CheckconsumeralertsSendemail(std::string& reply, const Workspace& where) {
  // Both result texts are empty, so this walk never adds anything to reply.
  const RuleWalk walk{"CheckconsumeralertsSendemail", "Send email", "", ""};
  walk_rules(consumer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = Checkdb(std::string(kSendemailStem), rule.maxdays, where);
    if (found.rows.empty()) return true;
    const std::string n = std::to_string(found.rows.size());
    const auto error = send_alert_mail(where, text_of(rule.object, "Email"), found.rows,
                                       inactive_header(found.rows.size(), rule.days_text),
                                       "Lumo INFO: " + n + " CONSUMER ALERTS FOUND", found.columns, "",
                                       std::string(kSendemailStem), rule.dashurl);
    return !error;  // a mail that fails ends the walk
  });
}

void CheckconsumeralertsAutodisable(std::string& reply, const Workspace& where) {
  const RuleWalk walk{"CheckconsumeralertsAutodisable", "Auto disable", kNoAlertsFound, kCheckYourEmail};
  walk_rules(consumer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = Checkdbautodisable(std::string(kAutodisableStem), rule.maxdays, where);
    if (found.rows.empty()) return true;
    std::vector<std::string> disabled;
    for (const std::string& row : found.rows) {
      // Field 1 is Consumerid, because field 0 is the date written by write_alert_file.
      const std::string consumer = row_field(row, 1);
      // The consumer id is the registry key for the deactivate operation; the result is not
      // inspected before the id joins the mail's list.
      registry(where, consumer, kDeactivateConsumer);
      disabled.push_back(consumer);
    }
    const std::string n = std::to_string(found.rows.size());
    // The consumers stay deactivated whether or not the mail goes out.
    send_alert_mail(where, text_of(rule.object, "Email"), found.rows,
                    inactive_header(found.rows.size(), rule.days_text) + " and They Have Been Auto-Disabled",
                    "Lumo ACTION PERFORMED: " + n + " CONSUMER ALERTS FOUND AND AUTO-DISABLED", found.columns,
                    join(disabled, ","), std::string(kAutodisableStem), rule.dashurl);
    return true;
  });
}

void CheckconsumeralertsServicenow(std::string& reply, const Workspace& where) {
  const RuleWalk walk{"CheckconsumeralertsServicenow", "Servicenow Post", kNoAlertsFound, kCheckServiceNow};
  walk_rules(consumer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = Checkdbservicenow(std::string(kServicenowStem), rule.maxdays, where);
    const std::string url = text_of(rule.object, "Url");
    // One incident per row, each carrying the full row text; an empty listing posts nothing, but
    // walk_rules still appends the closing text.
    for (const std::string& row : found.rows) post_incident(where, url, row, "consumer", rule.dashurl);
    return true;
  });
}

}  // namespace alerts
