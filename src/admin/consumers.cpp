// The consumer endpoints: subscribe, unsubscribe or reinstate, modify, batch activate.
#include "admin/counter_store.hpp"
#include "admin/handler_support.hpp"
#include "admin/payload.hpp"
#include "logging/log.hpp"

namespace admin {

using logging::Level;

// Checks the six required details and an optional group. If the topic names a group, the
// subscription is resolved to that group. The broker is then filled in, and the subscribe is sent
// to the registry keyed by the company name.
http::Response CounterStore::nolvasubscribe(const http::Request& request) {
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  Nolvasubscribe form;
  // A form that cannot be read is answered as a bad request carrying the reader's error text.
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  if (form.companyname.empty() || form.contactname.empty() || form.contactemail.empty() || form.location.empty() ||
      form.topic.empty() || form.description.empty()) {
    log_line(Level::Error, "Nolvasubscribe - Incomplete information", LogTo::FileThenConsole);
    return exchange.reply(
        R"({"ERROR":"Incomplete information, enter companyname,contactname,contactemail,location,topic,description."})");
  }
  if (!form.groupid.empty()) {
    // Any non-empty answer from the group check is treated as the error and sent back unchanged;
    // an empty answer lets the subscribe continue.
    std::string missing = registry(form.groupid, op::kCheckGroupExists).bytes;
    if (!missing.empty()) {
      log_line(Level::Error, "nolvasubscribe - Invalid Consumer Group", LogTo::FileThenConsole);
      return exchange.reply(std::move(missing));
    }
  }

  // The topic may name a consumer group: the consumer then joins that group,
  // reading the group's topic under that topic's producer.
  std::string grouptopic;
  std::string producerid;
  // A group found by the topic's name replaces any groupid from the form. The group's topic and
  // that topic's producer are then looked up; otherwise grouptopic and producerid stay empty.
  if (std::string group = registry(form.topic, op::kGetGroupIdByName).bytes; !group.empty()) {
    form.groupid = std::move(group);
    grouptopic = registry(form.groupid, op::kGetGroupTopic).bytes;
    producerid = registry(grouptopic, op::kGetTopicProducerId).bytes;
  }
  fill_in_broker(form.brokerhost, form.brokerport);

  Payload payload;
  payload.text("Brokerhost", form.brokerhost)
      .number("Brokerport", form.brokerport)
      .text("Created", created_time())
      .text("Companyname", form.companyname)
      .text("Contactname", form.contactname)
      .text("Contactemail", form.contactemail)
      .text("Location", form.location)
      .text("Description", form.description)
      .text("Algotopic", form.topic)
      .text("Groupid", form.groupid)
      .text("Grouptopic", grouptopic)
      .text("Producerid", producerid);
  // The registry's answer is printed and returned unchanged, whether it reports success or not.
  std::string result = registry(form.companyname, op::kSubscribeConsumer, payload.str()).bytes;
  logging::print_line(result);
  return exchange.reply(std::move(result));
}

http::Response CounterStore::nolvaunsubscribe(const http::Request& request) {
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  logging::info("nolvaunsubscribe");
  Nolvaunsubscribe form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // The consumer identifier is the only required value.
  if (form.consumerid.empty()) {
    log_line(Level::Error, "Unsubscribe consumer - ERROR: Missing consumerid", LogTo::FileThenConsole);
    return exchange.reply("ERROR: Missing consumerid");
  }
  fill_in_broker(form.brokerhost, form.brokerport);
  Payload payload;
  payload.text("Consumerid", form.consumerid)
      .text("Brokerhost", form.brokerhost)
      .number("Brokerport", form.brokerport)
      .text("Created", created_time())
      .number("Reinstate", form.reinstate);
  // Only the exact answer SUCCESS is logged as success, but both paths reply with the registry's
  // text as it came.
  std::string result = registry(form.consumerid, op::kSetConsumerActive, payload.str()).bytes;
  if (result == "SUCCESS") {
    log_line(Level::Info, "Unsubscribe consumer - SUCCESS:" + form.consumerid, LogTo::FileThenConsole);
  } else {
    log_line(Level::Error, "Unsubscribe consumer - ERROR: Consumerid does not exist", LogTo::ConsoleThenFile);
  }
  logging::print_line(result);
  return exchange.reply(std::move(result));
}

http::Response CounterStore::modifyconsumerdetails(const http::Request& request) {
  logging::info("modifyconsumerdetails");
  const FormRequest exchange(request, CorsOrder::BeforeParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaModifyConsumer form;
  if (std::string error = exchange.read(form); !error.empty()) {
    log_line(Level::Error, "modifyconsumerdetails " + error, LogTo::ConsoleThenFile);
    return exchange.bad_request(std::move(error));
  }
  // Only the consumer identifier is checked; every other detail may be empty.
  if (form.consumerid.empty()) {
    log_line(Level::Error, "modifyconsumerdetails Invalid consumerid - " + form.consumerid, LogTo::ConsoleThenFile);
    return exchange.reply(R"({"ERROR":"Invalid consumerid."})");
  }
  fill_in_broker(form.brokerhost, form.brokerport);
  // Empty details go as empty texts: the registry keeps the stored values.
  Payload payload;
  payload.text("Companyname", form.companyname)
      .text("Created", created_time())
      .text("Contactname", form.contactname)
      .text("Contactemail", form.contactemail)
      .text("Location", form.location)
      .text("Description", form.description)
      .text("Brokerhost", form.brokerhost)
      .number("Brokerport", form.brokerport)
      .text("Consumerid", form.consumerid)
      .text("Groupid", form.groupid);
  // The registry's answer is the reply, without the logging the other consumer handlers do.
  return exchange.reply(registry(form.consumerid, op::kModifyConsumer, payload.str()).bytes);
}

http::Response CounterStore::batchconsumeractivate(const http::Request& request) {
  // Shares batch_activate with the producer endpoint; false selects consumers.
  return batch_activate(request, false);
}

}  // namespace admin
