// The topic endpoints: create, modify, activate, deactivate, batch activate.
#include "admin/counter_store.hpp"
#include "admin/handler_support.hpp"
#include "admin/payload.hpp"
#include "admin/tavro.hpp"
#include "common/json_text.hpp"
#include "logging/log.hpp"
#include "streaming/partitions.hpp"

namespace admin {
namespace {

using logging::Level;

// Compared exactly with the registry's error text, to tell an unregistered topic apart from any
// other look-up result.
constexpr std::string_view kTopicNotRegistered = "Producerid not found. You can create a topic.";
// Partition count assumed when the cluster cannot describe an existing topic.
constexpr std::int64_t kFallbackPartitions = 3;

// "orders" gives "TopicId-orders", the registry key under which topic records are activated and
// modified.
std::string topic_key(std::string_view topic) { return "TopicId-" + std::string(topic); }


}  // namespace

// Strips quotes from the four free-text fields and from the topic name, then sends one
// create-topic record keyed by the stripped name. The algorithm-server values arrive as parameters
// rather than from request, so callers choose them; create_custom_topic passes empty text and port
// 0.
nolvadb::DbResult CounterStore::addtopicindb(KafkaCreateTopic& request, const std::string& topic,
                                             const std::string& tavroalgoserver, std::int64_t tavroport,
                                             const std::string& tavromicroservice) {
  logging::info("addtopicindb ");
  // Runs before the payload is built, so whatever this call writes into request is what is stored.
  fill_in_broker(request.brokerhost, request.brokerport);
  for (std::string* value : {&request.companyname, &request.contactname, &request.location, &request.description}) {
    strip_quotes(*value);
  }
  // The stripped copy is both the Algotopic value and the registry key; request.topic is left as
  // it was sent.
  std::string name = topic;
  strip_quotes(name);

  Payload payload;
  payload.text("Companyname", request.companyname)
      .text("Brokerhost", request.brokerhost)
      .number("Brokerport", request.brokerport)
      .text("Created", created_time())
      .text("Algotopic", name)
      .number("Replicationfactor", request.replicationfactor)
      .number("Partitions", request.numpartitions)
      .text("Contactname", request.contactname)
      .text("Contactemail", request.contactemail)
      .text("Location", request.location)
      .text("Description", request.description)
      .text("Tavroalgoserver", tavroalgoserver)
      .text("Tavromicroservice", tavromicroservice)
      .text("Dependentvariable", request.dependentvariable)
      .text("Independentvariables", request.independentvariables)
      .number("Tavroport", tavroport)
      .text("Tavroalgokey", request.tavroalgokey)
      .text("Tavrotoken", request.tavrotoken);
  // The registry reply is returned whole. Callers report its error text as the producer identifier
  // when that text is non-empty.
  return registry(name, op::kCreateTopic, payload.str());
}

http::Response CounterStore::createtopics(const http::Request& request) {
  logging::info("createtopics");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaCreateTopic form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // All six fields must be non-empty, whichever way the topic is then created.
  if (form.topic.empty() || form.location.empty() || form.companyname.empty() || form.contactname.empty() ||
      form.contactemail.empty() || form.description.empty()) {
    log_line(Level::Error, "Createtopics - ERROR: incomplete information", LogTo::FileThenConsole);
    return exchange.reply(
        R"({"ERROR":"Please enter location, topic, companyname, contactname, contactemail, description."})");
  }
  // TLS settings are checked before any contact with the cluster.
  if (tls_settings_missing(form.enabletls)) {
    logging::error("Createtopics - " + std::string(kTlsMissingText) + ".");
    return exchange.reply(tls_missing_reply());
  }
  // An algorithm server in the form selects creation from its list; otherwise only form.topic is
  // created.
  return form.tavroalgoserver.empty() ? create_custom_topic(exchange, form)
                                      : create_from_algorithm_list(exchange, form);
}

// Creates every topic of the algorithm server's list and registers each one
// that the cluster created. The reply holds an error object per failed entry,
// then the array of created topics.
http::Response CounterStore::create_from_algorithm_list(const FormRequest& exchange, KafkaCreateTopic& form) {
  // The token is required only on this path.
  if (form.tavrotoken.empty()) {
    log_line(Level::Error, "Createtopics - ERROR: incomplete information", LogTo::FileThenConsole);
    return exchange.reply(R"({"ERROR":"Enter TAVROTOKEN."})");
  }
  log_line(Level::Info, "Createtopics - Contacting TAVRO Server", LogTo::ConsoleThenFile);
  // The port is always appended, so hostport is never empty and calltavrolist always sends a
  // request.
  const std::string listed =
      calltavrolist(form.tavroalgoserver + ":" + std::to_string(form.tavroport), form.tavromicroservice,
                    form.tavrotoken);

  // Built once, and used both for the log line and for the admin connection.
  const std::string brokers = broker_address(form.brokerhost, form.brokerport);
  logging::info("Createtopics - Contacting Kafka Server - " + brokers);
  // If the server was unreachable or replied with an error object, there are no entries; once the
  // admin opens, the reply is just [].
  const std::vector<TopicStruct> entries = parse_topic_list(listed);

  kafka::AdminOpenResult opened = open_admin(brokers, form.enabletls);
  if (!opened.admin) {
    log_line(Level::Error, "Createtopics - " + opened.error, LogTo::File);
    return exchange.reply(error_colon_reply(opened.error));
  }

  // body gathers the error objects and created gathers the array; they are joined at the end.
  std::string body;
  std::string created = "[";
  // Copies of the algorithm-server values: addtopicindb may rewrite `form`.
  const std::string server = form.tavroalgoserver;
  const std::string microservice = form.tavromicroservice;
  const std::int64_t port = form.tavroport;
  // Every entry uses the form's partition count and replication factor; only the model variables
  // change from one entry to the next.
  for (const TopicStruct& entry : entries) {
    form.dependentvariable = entry.DependentVariable;
    form.independentvariables = entry.IndependentVariables;
    const std::string error =
        opened.admin->create_topic(entry.Name, static_cast<std::int32_t>(form.numpartitions),
                                   static_cast<std::int16_t>(form.replicationfactor));
    if (!error.empty()) {
      log_line(Level::Error, "Createtopics - " + entry.Name + " - " + error, LogTo::FileThenConsole);
      // Error texts are appended one after another ahead of the array, in the order of the list.
      body += error_colon_reply(error);
      continue;
    }
    const nolvadb::DbResult registered = addtopicindb(form, entry.Name, server, port, microservice);
    // A registry failure still counts as created: its error text is reported in place of the
    // producer identifier.
    const std::string& producer_id = registered.error.empty() ? registered.bytes : registered.error;
    created += topic_producer_reply(entry.Name, producer_id) + ",";
    log_line(Level::Info, "Createtopics - SUCCESS: " + entry.Name + ", producerid=" + producer_id,
             LogTo::FileThenConsole);
  }
  // Drops the trailing comma. With nothing created the text stays "[" and becomes [].
  if (created.back() == ',') created.pop_back();
  created += ']';
  body += created;
  return exchange.reply(std::move(body));
}

// Creates one named topic and registers it. A topic the cluster already has
// but the registry does not know is registered with the cluster's partition
// count; one the registry knows is answered with its producer identifier.
http::Response CounterStore::create_custom_topic(const FormRequest& exchange, KafkaCreateTopic& form) {
  const std::string brokers = broker_address(form.brokerhost, form.brokerport);
  logging::info("Createtopics - Custom topic");
  logging::info("Createtopics - Contacting Kafka Server - " + brokers);
  logging::info("Createtopics - Broker address " + brokers);

  kafka::AdminOpenResult opened = open_admin(brokers, form.enabletls);
  if (!opened.admin) {
    log_line(Level::Error, "Createtopics Cannot create cluster admin - " + opened.error, LogTo::ConsoleThenFile);
    return exchange.reply(error_colon_reply(opened.error));
  }

  const std::string create_error =
      opened.admin->create_topic(form.topic, static_cast<std::int32_t>(form.numpartitions),
                                 static_cast<std::int16_t>(form.replicationfactor));
  if (!create_error.empty()) {
    log_line(Level::Warn, "Createtopics - " + form.topic + " - " + create_error, LogTo::ConsoleThenFile);
    // Only the registry's not-registered text lets the code go on to ask the cluster. Any other
    // error text, empty text included, is returned at once as the producer field.
    const nolvadb::DbResult known = registry(form.topic, op::kGetTopicProducer);
    if (known.error != kTopicNotRegistered) return exchange.reply(topic_producer_reply(form.topic, known.error));

    const streaming::PartitionCount described = streaming::getnumpartitions(form.topic, *opened.admin);
    // An empty error with no partitions means the cluster does not have the topic.
    if (described.error.empty() && described.partitions.empty()) {
      // The cluster has no such topic: the creation really failed, and
      // registering the name would report a topic that does not exist.
      log_line(Level::Error, "Createtopics - Topic " + form.topic + " is not in Kafka; not added to internal DB",
               LogTo::ConsoleThenFile);
      // The reply carries the cluster's original creation error.
      return exchange.reply(error_colon_reply(create_error));
    }
    // Past the check above, an empty error means at least one partition exists, so front() below
    // has an element. A topic the cluster described keeps its real count; one it could not
    // describe is recorded with 3 partitions.
    form.numpartitions = described.error.empty() ? described.count : kFallbackPartitions;
    // Record the topic's own replication factor when the cluster tells it.
    if (described.error.empty() && !described.partitions.front().replicas.empty()) {
      form.replicationfactor = static_cast<std::int64_t>(described.partitions.front().replicas.size());
    }
    logging::info("Createtopics - Topic " + form.topic + " already exists in Kafka adding to internal DB");
  }

  // Custom topics store no algorithm server: empty texts and port 0.
  const nolvadb::DbResult registered = addtopicindb(form, form.topic, "", 0, "");
  const std::string& producer_id = registered.error.empty() ? registered.bytes : registered.error;
  log_line(Level::Info, "Createtopics - Custom topic created " + form.topic + ", producerid=" + producer_id,
           LogTo::ConsoleThenFile);
  return exchange.reply(topic_producer_reply(form.topic, producer_id));
}

http::Response CounterStore::modifytopicdetails(const http::Request& request) {
  logging::info("modifytopicdetails");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaModifyTopic form;
  // The read error is logged to console and file before the bad-request reply.
  if (std::string error = exchange.read(form); !error.empty()) {
    log_line(Level::Error, "modifytopicdetails " + error, LogTo::ConsoleThenFile);
    return exchange.bad_request(std::move(error));
  }
  // Group records are keyed by the plain name, topics by TopicId-name.
  const std::string key = form.isgroup != 0 ? form.topic : topic_key(form.topic);

  std::string body;
  kafka::AdminOpenResult opened;  // held until the reply is built
  // Only a count above 1 touches the cluster; 0 or 1 goes straight to the registry record.
  if (form.partition > 1) {
    opened = open_admin(broker_address(form.brokerhost, form.brokerport), form.enabletls);
    if (!opened.admin) {
      logging::error("modifytopicdetails Cannot connect to Kafka cluster administrator");
      // An unreachable cluster is answered with an empty body, and the registry is left untouched.
      return exchange.reply("");
    }
    const std::string error = opened.admin->set_partition_count(form.topic, static_cast<std::int32_t>(form.partition));
    if (!error.empty()) {
      // The error object is kept, and the registry's reply is appended after it.
      body += error_reply("Cannot update partition on Kafka cluster for topic=" + form.topic);
      logging::warn("modifytopicdetails Cannot update partition on Kafka cluster");
      form.partition = 0;  // the registry keeps its count
    } else {
      logging::info("modifytopicdetails Partition updated on Kafka cluster");
    }
  }

  Payload payload;
  // Created is set to the current time on every modification.
  payload.text("Companyname", form.companyname)
      .text("Created", created_time())
      .text("Contactname", form.contactname)
      .text("Contactemail", form.contactemail)
      .text("Location", form.location)
      .text("Description", form.description)
      .number("Partition", form.partition)
      .text("Brokerhost", form.brokerhost);
  // Without a port in the form the stored port stays: a port of 0 next to the
  // stored host would break the record.
  if (const auto port = exchange.form().first("brokerport"); port && !port->empty()) {
    payload.number("Brokerport", form.brokerport);
  } else {
    payload.null("Brokerport");
  }
  // The body is the optional partition error followed by the registry's bytes.
  body += registry(key, op::kModifyTopic, payload.str()).bytes;
  return exchange.reply(std::move(body));
}

http::Response CounterStore::activatetopics(const http::Request& request) { return switch_topic(request, true); }

http::Response CounterStore::deactivatetopics(const http::Request& request) { return switch_topic(request, false); }

// Activation and deactivation differ only in the operation and the texts.
http::Response CounterStore::switch_topic(const http::Request& request, bool activate) {
  logging::info(activate ? "activatetopics" : "deactivatetopics");
  const FormRequest exchange(request, CorsOrder::AfterParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaDeleteTopic form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // Success is the exact text SUCCESS; any other result, an empty one included, gives the generic
  // error status.
  const std::string result = registry(topic_key(form.topic), activate ? op::kActivate : op::kDeactivate).bytes;
  const std::string_view name = activate ? "Activatetopic" : "Deactivatetopic";
  if (result == "SUCCESS") {
    log_line(Level::Info, std::string(name) + " SUCCESS: " + form.topic, LogTo::ConsoleThenFile);
    return exchange.reply(activate ? R"({"Status":"Topic activated"})" : R"({"Status":"Topic deactivated"})");
  }
  log_line(Level::Error, std::string(name) + " Error: " + result, LogTo::ConsoleThenFile);
  return exchange.reply(R"({"Status":"Topic error"})");
}

http::Response CounterStore::batchproduceractivate(const http::Request& request) {
  // On the producer path the identifiers in cids are topic names.
  return batch_activate(request, true);
}

// Activates each name of `cids`: topics (operation 36 on their topic key) or
// consumers (operation 34 on the identifier as given). The operations log
// unknown names themselves.
http::Response CounterStore::batch_activate(const http::Request& request, bool producers) {
  const std::string name = producers ? "batchproduceractivate" : "batchconsumeractivate";
  logging::info(name);
  // This handler asks for BeforeParse, while the other handlers in this file ask for AfterParse.
  const FormRequest exchange(request, CorsOrder::BeforeParse);
  if (!exchange.parsed()) return exchange.parse_failure();
  KafkaDeleteTopic form;
  if (std::string error = exchange.read(form); !error.empty()) return exchange.bad_request(std::move(error));

  // For example, cids "a,b" on the producer path activates TopicId-a and then TopicId-b. Registry
  // results are ignored, so the reply reports success whatever they returned.
  for (const std::string& id : split(form.cids, ',')) {
    if (producers) {
      // Uses op::kActivateTopic, not the op::kActivate that activatetopics uses.
      registry(topic_key(id), op::kActivateTopic);
    } else {
      registry(id, op::kActivateConsumer);
    }
  }
  logging::info(name + " Completed successfully");
  return exchange.reply(R"({"BATCH ACTIVATE":"Completed successfully"})");
}

}  // namespace admin
