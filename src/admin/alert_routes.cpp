// "/nolvaalerts", which stores the alert rules, and the six routes that run
// one alert check each.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "admin/counter_store.hpp"
#include "admin/form.hpp"
#include "alerts/alerts.hpp"
#include "alertsproducer/alertsproducer.hpp"
#include "common/file_text.hpp"
#include "logging/log.hpp"

namespace admin {
namespace {

constexpr mode_t kRuleFileMode = 0644;

// A rule member counts when it is present and neither null nor the empty text.
bool carries_rules(const nlohmann::json& document, const char* member) {
  const auto found = document.find(member);
  if (found == document.end() || found->is_null()) return false;
  return !(found->is_string() && found->get<std::string>().empty());
}

// Write failures are not reported: the reply says the rules were added.
void write_rule_file(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kRuleFileMode);
  if (fd < 0) return;
  common::write_all(fd, text);
  ::close(fd);
}

}  // namespace

http::Response CounterStore::nolvaalerts(const http::Request& request) {
  logging::info("nolvaalerts");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();

  if (request.method() == http::bhttp::verb::get) return exchange.reply("Alerts added");
  if (request.method() != http::bhttp::verb::post) return exchange.reply("");

  // A form-encoded body was the form: no rule document is left.
  const std::string body = is_urlencoded_body(request) ? std::string() : request.body();
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    logging::error("nolvaalerts Cannot read JSON");
    return exchange.reply("Alerts not added file error");
  }
  // Compact, with the members of every object in ascending order of their names.
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (carries_rules(document, "ConsumerAlerts")) write_rule_file("consumeralerts.json", text);
  if (carries_rules(document, "ProducerAlerts")) write_rule_file("produceralerts.json", text);
  return exchange.reply("Alerts added");
}

// The check runs on this request's thread to its end, whether or not the
// caller is still connected, and its result text is the reply.
http::Response CounterStore::run_alert_check(const http::Request& request, std::string_view name, AlertCheck check) {
  const FormRequest exchange(request, CorsOrder::BeforeParse);
  logging::info(name);
  if (!exchange.parsed()) return exchange.parse_failure();
  alerts::Workspace where;
  where.registry = services_.registry;
  std::string reply;
  check(reply, where);
  return exchange.reply(std::move(reply));
}

http::Response CounterStore::consendemail(const http::Request& request) {
  return run_alert_check(request, "consendemail", alerts::CheckconsumeralertsSendemail);
}
http::Response CounterStore::conautodisable(const http::Request& request) {
  return run_alert_check(request, "conautodisable", alerts::CheckconsumeralertsAutodisable);
}
http::Response CounterStore::conservicenow(const http::Request& request) {
  return run_alert_check(request, "conservicenow", alerts::CheckconsumeralertsServicenow);
}
http::Response CounterStore::prosendemail(const http::Request& request) {
  return run_alert_check(request, "prosendemail", alertsproducer::CheckproduceralertsSendemail);
}
http::Response CounterStore::proautodisable(const http::Request& request) {
  return run_alert_check(request, "proautodisable", alertsproducer::CheckproduceralertsAutodisable);
}
http::Response CounterStore::proservicenow(const http::Request& request) {
  return run_alert_check(request, "proservicenow", alertsproducer::CheckproduceralertsServicenow);
}

}  // namespace admin
