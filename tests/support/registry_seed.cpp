/*
 * Writes test records into a registry by calling nolvadb::Opendb with complete JSON payloads.
 * Ordered JSON keeps the members in the order listed when a payload is dumped. In each payload
 * only the members taken from the function's arguments vary; all other members are fixed values.
 * seed_group also uses a fixed creation date.
 */
#include "support/registry_seed.hpp"

#include <nlohmann/json.hpp>

#include "nolvadb/nolvadb.hpp"

namespace testsupport {

using Json = nlohmann::ordered_json;

std::string seed_topic(const std::string& db, const std::string& topic, const std::string& created) {
  const Json payload{{"Companyname", "Acme"},   {"Brokerhost", "kafka1"},         {"Brokerport", 9092},
                     {"Created", created},      {"Algotopic", topic},             {"Replicationfactor", 3},
                     {"Partitions", 3},         {"Contactname", "Ann"},           {"Contactemail", "ann@acme.test"},
                     {"Location", "Oslo"},      {"Description", "topic " + topic}, {"Tavroalgoserver", ""},
                     {"Tavromicroservice", ""}, {"Dependentvariable", ""},        {"Independentvariables", ""},
                     {"Tavroport", 0},          {"Tavroalgokey", ""},             {"Tavrotoken", ""}};
  // The key passed is the topic name. The answer's bytes are returned as they are, without
  // parsing.
  return nolvadb::Opendb(db, topic, 51, payload.dump()).bytes;
}

std::string seed_consumer(const std::string& db, const std::string& topic, const std::string& email,
                          const std::string& created) {
  const Json payload{{"Brokerhost", "kafka1"}, {"Brokerport", 9092},      {"Created", created},
                     {"Companyname", "Beta"},  {"Contactname", "Bo"},     {"Contactemail", email},
                     {"Location", "Bergen"},   {"Description", "reader"}, {"Algotopic", topic},
                     {"Groupid", ""},          {"Grouptopic", ""},        {"Producerid", ""}};
  // The key passed is the payload's company name. An answer that is not a JSON object, or an
  // object without Consumerid, gives an empty string.
  const auto answer = Json::parse(nolvadb::Opendb(db, "Beta", 5, payload.dump()).bytes, nullptr, false);
  return answer.is_object() ? answer.value("Consumerid", "") : "";
}

void seed_group(const std::string& db, const std::string& name, const std::string& topic) {
  const Json payload{{"Companyname", "Gamma"},   {"Created", "2024-01-07T08:00:00+01:00"},
                     {"Location", "Rome"},       {"Contactname", "Gio"},
                     {"Contactemail", "gio@gamma.test"}, {"Description", "group of readers"},
                     {"Brokerhost", "kafka2"},   {"Brokerport", 9093},
                     {"Algotopic", topic},       {"Groupid", "GroupId-" + name},
                     {"Groupname", name}};
  // The key is the same GroupId- identifier as in the payload, so name "ops" gives "GroupId-ops".
  // The answer is discarded.
  nolvadb::Opendb(db, "GroupId-" + name, 19, payload.dump());
}

}  // namespace testsupport
