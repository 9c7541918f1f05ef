/*
 * Defines the producer Kind and the three producer checks on the same shared pipeline as the
 * consumer checks. Auto disable is where they differ: Checkdbautodisable reads both the producer
 * and the consumer listings, and exempts any topic whose producer has a recently active consumer,
 * as decided by checkautodisableconsumer. Auto-disable rows are keyed on the topic in field 2, and
 * each topic is deactivated under the key "TopicId-" plus its name. Every producer rule action
 * returns true, so a failing mail never stops a walk.
 */
#include "alertsproducer/alertsproducer.hpp"

#include "alerts/check_support.hpp"
#include "logging/log.hpp"

namespace alerts::support {

// Nine columns follow LastWriteToTopic, and the appended day count fills MaxDays, giving the
// eleven header fields. Warnings about skipped items name the item's Topic and use the word
// "topic".
const Kind& producer_kind() {
  static const Kind kind{
      .rule_file = "produceralerts.json",
      .rule_member = "ProducerAlerts",
      .parse_error = "Checkproduceralerts Cannot parse json",
      .listing_operation = kListActiveProducers,
      .listing_member = "Producers",
      .date_key = "LastWriteToTopic",
      .item_word = "topic",
      .item_name_key = "Topic",
      .header_line = "LastWriteToTopic,Producerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,Contactname,"
                     "Description,Location,MaxDays",
      .columns = {{"Producerid"},
                  {"Topic"},
                  {"Brokerhost"},
                  {"Brokerport"},
                  {"Companyname", true},
                  {"Contactemail"},
                  {"Contactname", true},
                  {"Description", true},
                  {"Location", true}},
      .found_text = " Found producer Alerts to Send",
  };
  return kind;
}

}  // namespace alerts::support

namespace alertsproducer {
namespace {

using namespace alerts::support;

constexpr std::string_view kSendemailStem = "producersendemail";
constexpr std::string_view kAutodisableStem = "producerautodisable";
constexpr std::string_view kServicenowStem = "producerservicenow";

// what is joined as is, so it must carry its own spaces: mail_header(2, " Topics Have NO Consumers
// For More Than ", "7") gives "The Following 2 Topics Have NO Consumers For More Than 7 Days".
std::string mail_header(std::size_t count, const std::string& what, const std::string& days) {
  return "The Following " + std::to_string(count) + what + days + " Days";
}

}  // namespace


// Returns true at the first consumer of this producer whose read date counts strictly fewer than
// maxdays days; with maxdays 30, a consumer at 29 days exempts the topic but one at 30 does not.
// Consumers whose dates cannot be counted are warned about and passed over; no match, or no
// Consumers array, gives false.
bool checkautodisableconsumer(const std::string& producerid, std::int64_t maxdays,
                              const nlohmann::ordered_json& consumers, const Workspace& where) {
  for (const Json& consumer : listed_items(consumers, "Consumers")) {
    if (text_of(consumer, "Producerid") != producerid) continue;
    const auto count = count_days(where, consumer, "LastReadofTopic", "checkautodisableconsumer", "consumer",
                                  text_of(consumer, "Consumerid"));
    if (count && count->days < maxdays) return true;
  }
  return false;
}

Listing Checkdb(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  return list_inactive(producer_kind(), where, types, "Checkdb", maxdays);
}

Listing Checkdbautodisable(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  if (types != kAutodisableStem) return {};
  constexpr std::string_view kLogName = "Checkdbautodisable";
  // Both listings must parse; if either fails, write_alert_file is never called, so the previous
  // alert file is left untouched and an empty Listing is returned.
  const auto topics = read_listing(where, kListActiveProducers, kLogName);
  if (!topics) return {};
  const auto consumers = read_listing(where, kListActiveConsumers, kLogName);
  if (!consumers) return {};
  // The exemption is tested before the topic's own day count, so an exempted topic is left out
  // whatever its age.
  return write_alert_file(producer_kind(), where, types, kLogName, maxdays, *topics, [&](const Json& topic) {
    return checkautodisableconsumer(text_of(topic, "Producerid"), maxdays, *consumers, where);
  });
}

Listing Checkdbservicenow(const std::string& types, std::int64_t maxdays, const Workspace& where) {
  if (types != kServicenowStem) return {};
  return list_inactive(producer_kind(), where, types, "Checkdbservicenow", maxdays);
}

void CheckproduceralertsSendemail(std::string& reply, const Workspace& where) {
  // Unlike the consumer mail walk, this walk adds result texts to reply.
  const RuleWalk walk{"CheckproduceralertsSendemail", "Send email", alerts::kNoAlertsFound, alerts::kCheckYourEmail};
  walk_rules(producer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = alertsproducer::Checkdb(std::string(kSendemailStem), rule.maxdays, where);
    if (found.rows.empty()) return true;
    const std::string n = std::to_string(found.rows.size());
    // A failing mail is logged by the sender; the next rule still runs.
    send_alert_mail(where, text_of(rule.object, "Email"), found.rows,
                    mail_header(found.rows.size(), " Producers Have Not Written To Topics for More Than ",
                                rule.days_text),
                    "Lumo INFO: " + n + " PRODUCER ALERTS FOUND", found.columns, "", std::string(kSendemailStem),
                    rule.dashurl);
    return true;
  });
}

void CheckproduceralertsAutodisable(std::string& reply, const Workspace& where) {
  const RuleWalk walk{"CheckproduceralertsAutodisable", "Auto disable", alerts::kNoAlertsFound,
                      alerts::kCheckYourEmail};
  walk_rules(producer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = alertsproducer::Checkdbautodisable(std::string(kAutodisableStem), rule.maxdays, where);
    if (found.rows.empty()) return true;
    std::vector<std::string> disabled;
    for (const std::string& row : found.rows) {
      // Field 2 is Topic, since field 0 is the date and field 1 is Producerid.
      const std::string topic = row_field(row, 2);
      // Each topic is deactivated under the registry key "TopicId-" + topic.
      registry(where, "TopicId-" + topic, kDeactivateProducer);
      disabled.push_back(topic);
    }
    const std::string n = std::to_string(found.rows.size());
    send_alert_mail(where, text_of(rule.object, "Email"), found.rows,
                    mail_header(found.rows.size(), " Topics Have NO Consumers For More Than ", rule.days_text) +
                        ":  The Topic(s) Have Been Auto-Disabled",
                    "Lumo ACTION PERFORMED: " + n + " producer ALERTS FOUND AND AUTO-DISABLED", found.columns,
                    join(disabled, ","), std::string(kAutodisableStem), rule.dashurl);
    return true;
  });
}

void CheckproduceralertsServicenow(std::string& reply, const Workspace& where) {
  const RuleWalk walk{"CheckproduceralertsServicenow", "Servicenow Post", alerts::kNoAlertsFound,
                      alerts::kCheckServiceNow};
  walk_rules(producer_kind(), where, walk, reply, [&](const Rule& rule) {
    const Listing found = alertsproducer::Checkdbservicenow(std::string(kServicenowStem), rule.maxdays, where);
    const std::string url = text_of(rule.object, "Url");
    // One incident per row, posted with types "producer".
    for (const std::string& row : found.rows) post_incident(where, url, row, "producer", rule.dashurl);
    return true;
  });
}

}  // namespace alertsproducer
