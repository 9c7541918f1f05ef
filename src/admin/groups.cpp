// The consumer-group endpoints: create, activate, deactivate.
#include "admin/counter_store.hpp"
#include "admin/group_member.hpp"
#include "admin/handler_support.hpp"
#include "admin/payload.hpp"
#include "common/json_text.hpp"
#include "kafka/shared.hpp"
#include "logging/log.hpp"

namespace admin {

using logging::Level;

http::Response CounterStore::createconsumergroup(const http::Request& request) {
  logging::info("createconsumergroup");
  // With AfterParse, a malformed form gets its 400 without CORS headers, while every later reply
  // has them.
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaConsumerGroup form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // All seven descriptive fields are required; brokerhost and brokerport may be left out and then
  // come from the broker setting.
  if (form.groupname.empty() || form.topic.empty() || form.contactname.empty() || form.contactemail.empty() ||
      form.location.empty() || form.companyname.empty() || form.description.empty()) {
    logging::error("createconsumergroup Data entry.");
    // Missing fields are answered with 200 and an ERROR object, not with 400.
    return exchange.reply(
        R"({"ERROR":"Please enter topic, groupname,contactname, contactemail, location, companyname, description."})");
  }
  if (tls_settings_missing(form.enabletls)) {
    logging::error("createconsumergroup - " + std::string(kTlsMissingText) + ".");
    return exchange.reply(tls_missing_reply());
  }
  // Any non-empty registry answer means the name is taken, and that answer itself is sent back as
  // the reply.
  if (std::string taken = registry(form.groupname, op::kFindGroupByName).bytes; !taken.empty()) {
    logging::error("createconsumergroup Group already exists.");
    return exchange.reply(std::move(taken));
  }

  // The address is built before fill_in_broker, so with no brokerhost the member dials the whole
  // KAFKA_CONNECT_BOOTSTRAP_SERVERS list, while the payload records only its first host and port.
  const std::string brokers = broker_address(form.brokerhost, form.brokerport);
  fill_in_broker(form.brokerhost, form.brokerport);
  // The group's registry key: groupname "sales" gives "GroupId-sales", which is used for the
  // record, for the member's group.id and for the success check.
  const std::string groupid = "GroupId-" + form.groupname;
  // Empty pieces are kept: "a,,b" yields a, an empty topic and b, and each is checked and
  // subscribed below.
  const std::vector<std::string> topics = split(form.topic, ',');
  if (form.enabletls == 1) logging::info("createconsumergroup SSL/TLS enabled");

  for (const std::string& topic : topics) {
    // A non-empty answer to the existence check rejects the whole request at the first such topic,
    // before anything is opened or stored.
    if (!registry("TopicId-" + topic, op::kCheckTopicExists).bytes.empty()) {
      log_line(Level::Error, "createconsumergroup Invalid topic:" + topic, LogTo::FileThenConsole);
      return exchange.reply(error_reply("Invalid topic:" + topic));
    }
  }

  // Any enabletls value other than 1 uses the plain dialer.
  const std::optional<kafka::Dialer>& dialer = form.enabletls == 1 ? kafka::dialer1 : kafka::dialer0;
  if (std::string error = open_and_close_group_member(group_member_properties(dialer, brokers, groupid), topics);
      !error.empty()) {
    // The registration does not depend on the cluster; say why the member failed.
    logging::warn("createconsumergroup Cannot open consumer group member - " + error);
  }

  Payload payload;
  payload.text("Companyname", form.companyname)
      .text("Brokerhost", form.brokerhost)
      .number("Brokerport", form.brokerport)
      .text("Created", created_time_millis())
      .text("Algotopic", form.topic)
      .text("Contactname", form.contactname)
      .text("Contactemail", form.contactemail)
      .text("Location", form.location)
      .text("Description", form.description)
      .text("Groupname", form.groupname)
      .text("Groupid", groupid);
  registry(groupid, op::kCreateGroup, payload.str());

  // Creating the group answers nothing: look the group up by its name to
  // learn whether the record was stored.
  if (const std::string stored = registry(form.groupname, op::kGetGroupIdByName).bytes; stored != groupid) {
    log_line(Level::Error, "createconsumergroup - the registry has no record of group " + groupid + " after storing it",
             LogTo::ConsoleThenFile);
    return exchange.reply(error_reply("Error creating group with Groupid:" + groupid));
  }

  log_line(Level::Info,
           "createconsumergroup GROUP - Success. Groupid=" + groupid + " Groupname=" + form.groupname +
               " Topic(s)=" + form.topic,
           LogTo::FileThenConsole);
  common::JsonWriter reply;
  reply.begin_object()
      .key("Status").string("Group created")
      .key("Groupid").string(groupid)
      .key("Groupname").string(form.groupname)
      .key("Topic").string(form.topic)
      .end_object();
  return exchange.reply(reply.take());
}

// Both endpoints share switch_group, which differs only in its operation code, log name and status
// text.
http::Response CounterStore::activategroup(const http::Request& request) { return switch_group(request, true); }

http::Response CounterStore::deactivategroup(const http::Request& request) { return switch_group(request, false); }

// The caller passes the full group identifier, "GroupId-" included.
http::Response CounterStore::switch_group(const http::Request& request, bool activate) {
  logging::info(activate ? "activategroup" : "deactivategroup");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaDeleteGroup form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // Only an exact "SUCCESS" counts; any other registry answer is logged and still answered with
  // status 200, as {"Status":"Group error"}.
  const std::string result = registry(form.groupid, activate ? op::kActivate : op::kDeactivate).bytes;
  const std::string name = activate ? "Activategroup" : "deactivategroup Deactivategroup";
  if (result == "SUCCESS") {
    log_line(Level::Info, name + " SUCCESS: " + form.groupid, LogTo::ConsoleThenFile);
    return exchange.reply(activate ? R"({"Status":"Group activated"})" : R"({"Status":"Group deactivated"})");
  }
  log_line(Level::Info, name + " Error: " + result, LogTo::ConsoleThenFile);
  return exchange.reply(R"({"Status":"Group error"})");
}

}  // namespace admin
