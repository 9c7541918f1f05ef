/*
 * Declares one plain record per admin endpoint. FormRequest::read calls the record's read with a
 * FormReader, which copies non-empty form values over the defaults. Each read chains its calls in
 * a fixed order. Because the reader stops at the first number that fails to convert, that order
 * decides which fields are still filled in when an error comes back.
 */
#pragma once
// The form records of the administration endpoints. Each reads its fields in
// the endpoint's order; fields the request does not carry keep the defaults.
#include <cstdint>
#include <string>

#include "admin/form.hpp"

namespace admin {

struct KafkaCreateTopic {
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string tavroalgoserver;
  std::int64_t tavroport = 0;
  std::string tavromicroservice;
  std::string tavrotoken;
  std::string topic;
  std::string tavroalgokey;
  // Topic creation defaults to 3 replicas and 3 partitions when the form leaves these fields out
  // or empty.
  std::int64_t replicationfactor = 3;
  std::int64_t numpartitions = 3;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  std::string dependentvariable;
  std::string independentvariables;
  // This defaults to 0, while the modify record below defaults to 1.
  std::int64_t enabletls = 0;

  void read(FormReader& r) {
    // A brokerport that is not a whole number stops the reading here, so every later field, topic
    // included, keeps its default.
    r.text("brokerhost", brokerhost).number("brokerport", brokerport);
    r.text("tavroalgoserver", tavroalgoserver).number("tavroport", tavroport);
    r.text("tavromicroservice", tavromicroservice).text("tavrotoken", tavrotoken);
    r.text("topic", topic).text("tavroalgokey", tavroalgokey);
    r.number("replicationfactor", replicationfactor).number("numpartitions", numpartitions);
    r.text("companyname", companyname).text("contactname", contactname).text("contactemail", contactemail);
    r.text("description", description).text("location", location);
    r.text("dependentvariable", dependentvariable).text("independentvariables", independentvariables);
    r.number("enabletls", enabletls);
  }
};

struct KafkaModifyTopic {
  std::string topic;
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  std::int64_t isgroup = 0;
  std::int64_t partition = 0;
  // Unlike the create records, TLS defaults to on when the form omits enabletls.
  std::int64_t enabletls = 1;

  void read(FormReader& r) {
    r.text("topic", topic).text("brokerhost", brokerhost).number("brokerport", brokerport);
    r.text("companyname", companyname).text("contactname", contactname).text("contactemail", contactemail);
    r.text("description", description).text("location", location);
    // The three numbers are read last, so a bad isgroup still leaves the text fields filled in,
    // while partition and enabletls keep their defaults.
    r.number("isgroup", isgroup).number("partition", partition).number("enabletls", enabletls);
  }
};

// Topic activation reads `topic`, batch activation `cids` (comma-separated).
struct KafkaDeleteTopic {
  std::string topic;
  std::string cids;

  // Both fields are read whatever the endpoint, since reading text never fails.
  void read(FormReader& r) { r.text("topic", topic).text("cids", cids); }
};

struct Nolvasubscribe {
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string location;
  std::string description;
  std::string topic;
  std::string groupid;

  void read(FormReader& r) {
    r.text("brokerhost", brokerhost).number("brokerport", brokerport);
    r.text("companyname", companyname).text("contactname", contactname).text("contactemail", contactemail);
    // Everything after brokerport is text, so only a bad port can end this record's reading early.
    r.text("location", location).text("description", description).text("topic", topic).text("groupid", groupid);
  }
};

struct Nolvaunsubscribe {
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string consumerid;
  std::int64_t reinstate = 0;

  void read(FormReader& r) {
    r.text("brokerhost", brokerhost).number("brokerport", brokerport);
    // consumerid is read after brokerport, so a bad port leaves it empty.
    r.text("consumerid", consumerid).number("reinstate", reinstate);
  }
};

struct KafkaModifyConsumer {
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string companyname;
  std::string contactname;
  std::string contactemail;
  std::string description;
  std::string location;
  std::string consumerid;
  std::string groupid;

  void read(FormReader& r) {
    r.text("brokerhost", brokerhost).number("brokerport", brokerport);
    r.text("companyname", companyname).text("contactname", contactname).text("contactemail", contactemail);
    r.text("description", description).text("location", location);
    r.text("consumerid", consumerid).text("groupid", groupid);
  }
};

struct KafkaConsumerGroup {
  std::string brokerhost;
  std::int64_t brokerport = 0;
  std::string topic;  // one topic or a comma-separated list
  std::string contactname;
  std::string groupname;
  std::string contactemail;
  std::string location;
  std::string companyname;
  std::string description;
  // createconsumergroup treats only 1 as TLS, both for the settings check and for the dialer
  // choice.
  std::int64_t enabletls = 0;

  void read(FormReader& r) {
    // A bad brokerport ends the reading before topic; the handler answers it with 400 before its
    // required-field check.
    r.text("brokerhost", brokerhost).number("brokerport", brokerport).text("topic", topic);
    r.text("contactname", contactname).text("groupname", groupname).text("contactemail", contactemail);
    r.text("location", location).text("companyname", companyname).text("description", description);
    r.number("enabletls", enabletls);
  }
};

struct KafkaDeleteGroup {
  std::string groupid;
  std::string groupname;

  // This record has only text fields, so reading it never sets an error.
  void read(FormReader& r) { r.text("groupid", groupid).text("groupname", groupname); }
};

// "/nolvastats".
struct NolvaStats {
  std::string brokerhost;
  std::int64_t brokerport = 0;

  void read(FormReader& r) { r.text("brokerhost", brokerhost).number("brokerport", brokerport); }
};

// "/gettavroalgos".
struct Tavroalgos {
  std::string tavroalgoserver;
  std::int64_t tavroport = 0;
  std::string tavromicroservice;
  std::string tavrotoken;

  void read(FormReader& r) {
    // tavroport is this record's only number; a bad value leaves tavromicroservice and tavrotoken
    // empty.
    r.text("tavroalgoserver", tavroalgoserver).number("tavroport", tavroport);
    r.text("tavromicroservice", tavromicroservice).text("tavrotoken", tavrotoken);
  }
};

}  // namespace admin
