// Consumer records and subscriptions (operations 5, 6, 16).
#include <gtest/gtest.h>

#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using Lines = std::vector<std::string>;

// This is the exact JSON text operation 5 returns, with Consumerid before Topic.
std::string answer(const std::string& consumer, const std::string& topic) {
  return R"({"Consumerid":")" + consumer + R"(","Topic":")" + topic + R"("})";
}

// A new identity is "ConsumerId-" (11 characters) plus 34 more. The topic's bucket name is logged
// during the lookup, Producerid is copied from the topic, and Groupid is "n/a" when no group is
// given.
TEST(Subscribe5, NewSubscriptionWritesTheWholeRecord) {
  const std::string db = fresh_db();
  const std::string producer = create_topic(db, "orders");
  Call r = call(db, "Beta", 5, subscribe_fields("orders", "bo@beta.test").dump());
  auto consumers = buckets_with(db, "ConsumerId-");
  ASSERT_EQ(consumers.size(), 1u);
  const std::string id = consumers.begin()->first;
  EXPECT_TRUE(id.starts_with("ConsumerId-KXQ-"));
  EXPECT_EQ(id.size(), 11u + 34u);
  EXPECT_EQ(r.result.error, "");
  EXPECT_EQ(r.result.bytes, answer(id, "orders"));
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "TopicId-orders"}));
  const Record expected = {
      {"Companyname", "Beta"},          {"Brokerhost", "kafka1"},
      {"Brokerport", "9092"},           {"CreatedOn", "2026-01-06T09:00:00+01:00"},
      {"Consumerid", id},               {"Producerid", producer},
      {"Groupid", "n/a"},               {"Contactname", "Bo"},
      {"Contactemail", "bo@beta.test"}, {"Location", "Bergen"},
      {"Description", "reads orders"},  {"LastReadofTopic", ""},
      {"LastOffsetReadofTopic", ""},    {"Algotopic", "orders"},
      {"Zookeeper", ""},                {"Isactive", "1"},
      {"Activereaddays", "0"},
  };
  EXPECT_EQ(consumers.begin()->second, expected);
}

// The refusal comes back in bytes, not in error. The log shows the missing bucket, and the
// registry stays empty.
TEST(Subscribe5, UnknownTopicIsRefusedAndNothingIsWritten) {
  const std::string db = fresh_db();
  Call r = call(db, "Beta", 5, subscribe_fields("nope", "bo@beta.test").dump());
  EXPECT_EQ(r.result.bytes, "ERROR: Topic does not exist");
  EXPECT_EQ(r.result.error, "");
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "TopicId-nope", "WARN Opendb nolvadb no bucket",
                            "ERROR Opendb nolvadb topic does not exist - ERROR"}));
  EXPECT_TRUE(dump(db).empty());
}

// An active record is reused only when the email and topic match byte for byte. These steps run in
// order on one registry, so the count grows by one per new record.
TEST(Subscribe5, ReusesAnActiveSubscriptionAndMakesANewOneAfterDeactivation) {
  const std::string db = fresh_db();
  create_topic(db, "orders");
  create_topic(db, "payments");
  const std::string first = subscribe(db, "orders", "bo@beta.test");
  struct Step {
    const char* name;
    std::string topic;
    std::string email;
    bool same_as_first;
    std::size_t consumers_after;
  };
  const Step steps[] = {
      {"same e-mail and topic: the same identity", "orders", "bo@beta.test", true, 1},
      {"another e-mail: a new record", "orders", "cy@beta.test", false, 2},
      {"another topic: a new record", "payments", "bo@beta.test", false, 3},
      {"e-mail compared byte for byte", "orders", "BO@beta.test", false, 4},
  };
  for (const auto& s : steps) {
    const std::string id = subscribe(db, s.topic, s.email);
    EXPECT_EQ(id == first, s.same_as_first) << s.name;
    EXPECT_EQ(buckets_with(db, "ConsumerId-").size(), s.consumers_after) << s.name;
  }
  // Deactivate the first: the next subscription gets a new identity, the old record stays.
  EXPECT_EQ(bytes(db, "", 6, nlohmann::json{{"Consumerid", first}, {"Reinstate", 0}}.dump()), "SUCCESS");
  const std::string second = subscribe(db, "orders", "bo@beta.test");
  EXPECT_NE(second, first);
  auto consumers = buckets_with(db, "ConsumerId-");
  EXPECT_EQ(consumers.size(), 5u);
  EXPECT_EQ(consumers[first]["Isactive"], "0");
  EXPECT_EQ(consumers[second]["Isactive"], "1");
  // Both active again: the match whose bucket name sorts last wins.
  bytes(db, first, 34);
  const std::string last = std::max(first, second);
  Call again = call(db, "x", 5, subscribe_fields("orders", "bo@beta.test").dump());
  EXPECT_EQ(again.result.bytes, answer(last, "orders"));
  // A reused subscription logs only the INFO line, with no topic lookup.
  EXPECT_EQ(again.lines, Lines{"INFO Opendb nolvadb"});
}

// When Groupid is given, the topic is not looked up, so an unregistered one is accepted. The
// payload's Producerid and Groupid are stored as given, and the answer still names the subscribed
// topic rather than Grouptopic.
TEST(Subscribe5, GroupSubscriptionStoresTheGivenProducerAndGroup) {
  const std::string db = fresh_db();
  auto fields = subscribe_fields("not-registered", "g@beta.test");
  fields["Groupid"] = "GroupId-readers";
  fields["Grouptopic"] = "ignored";
  fields["Producerid"] = "ProducerId-given";
  Call r = call(db, "x", 5, fields.dump());
  auto consumers = buckets_with(db, "ConsumerId-");
  ASSERT_EQ(consumers.size(), 1u);
  EXPECT_EQ(r.result.bytes, answer(consumers.begin()->first, "not-registered"));
  EXPECT_EQ(r.lines, Lines{"INFO Opendb nolvadb"});
  EXPECT_EQ(consumers.begin()->second["Producerid"], "ProducerId-given");
  EXPECT_EQ(consumers.begin()->second["Groupid"], "GroupId-readers");
}

// The cases run in order on one record. Number 1 activates, 0 deactivates and -3 activates, while
// the string "1" counts as 0. An unknown consumer gets the topic message, logs two errors, leaves
// the earlier flag at "0" and creates no record.
TEST(SetConsumerActive6, ReinstateSwitchesAndUnknownConsumersAreRefused) {
  const std::string db = fresh_db();
  create_topic(db, "orders");
  const std::string id = subscribe(db, "orders", "bo@beta.test");
  struct Case {
    std::string consumer;
    nlohmann::json reinstate;
    std::string result;
    std::string flag;  // Isactive afterwards
    Lines lines;
  };
  const Case cases[] = {
      {id, 0, "SUCCESS", "0", {"INFO Opendb nolvadb"}},
      {id, 1, "SUCCESS", "1", {"INFO Opendb nolvadb"}},
      {id, 0, "SUCCESS", "0", {"INFO Opendb nolvadb"}},
      {id, -3, "SUCCESS", "1", {"INFO Opendb nolvadb"}},
      {id, "1", "SUCCESS", "0", {"INFO Opendb nolvadb"}},  // not a number: 0
      {"ConsumerId-KXQ-missing", 1, "ERROR: Topic does not exist", "0",
       {"INFO Opendb nolvadb", "ERROR Opendb nolvadb consumerid does not exist - ConsumerId-KXQ-missing",
        "ERROR Opendb nolvadb topic does not exist"}},
  };
  for (const auto& c : cases) {
    nlohmann::json payload = {{"Consumerid", c.consumer}, {"Brokerhost", "h"}, {"Brokerport", 1}, {"Created", "t"},
                              {"Reinstate", c.reinstate}};
    Call r = call(db, "ignored", 6, payload.dump());
    EXPECT_EQ(r.result.bytes, c.result) << payload;
    EXPECT_EQ(r.lines, c.lines) << payload;
    EXPECT_EQ(dump(db)[id]["Isactive"], c.flag) << payload;
  }
  EXPECT_FALSE(dump(db).contains("ConsumerId-KXQ-missing"));
}

// Each case uses a fresh registry. The key argument picks the record, and the payload's Consumerid
// is ignored. Empty strings and a null or absent Brokerport leave fields alone, Created is always
// stored as Updated, and a numeric Brokerport is stored as text.
TEST(ModifyConsumer16, ChangesOnlyGivenFieldsAndAlwaysUpdated) {
  struct Case {
    const char* name;
    nlohmann::ordered_json payload;
    Record changed;
  };
  const Case cases[] = {
      {"all empty",
       {{"Companyname", ""}, {"Created", "U1"}, {"Location", ""}, {"Contactname", ""}, {"Contactemail", ""},
        {"Description", ""}, {"Brokerhost", ""}, {"Brokerport", nullptr}, {"Consumerid", "ignored"}, {"Groupid", ""}},
       {{"Updated", "U1"}}},
      {"every field",
       {{"Companyname", "Delta"}, {"Created", "U2"}, {"Location", "Nice"}, {"Contactname", "Di"},
        {"Contactemail", "di@delta.test"}, {"Description", "new"}, {"Brokerhost", "k7"}, {"Brokerport", 7},
        {"Consumerid", "ignored"}, {"Groupid", "GroupId-g"}},
       {{"Companyname", "Delta"}, {"Updated", "U2"}, {"Location", "Nice"}, {"Contactname", "Di"},
        {"Contactemail", "di@delta.test"}, {"Description", "new"}, {"Brokerhost", "k7"}, {"Brokerport", "7"},
        {"Groupid", "GroupId-g"}}},
      {"Brokerport absent", {{"Created", "U3"}}, {{"Updated", "U3"}}},
  };
  for (const auto& c : cases) {
    const std::string db = fresh_db();
    create_topic(db, "orders");
    const std::string id = subscribe(db, "orders", "bo@beta.test");
    // The expected record starts from the stored one and overlays only the changed keys, so any
    // other altered key fails the comparison.
    Record expected = dump(db)[id];
    for (const auto& [k, v] : c.changed) expected[k] = v;
    Call r = call(db, id, 16, c.payload.dump());
    EXPECT_EQ(r.result.bytes, "SUCCESS") << c.name;
    EXPECT_EQ(r.lines, Lines{"INFO Opendb nolvadb"}) << c.name;
    EXPECT_EQ(dump(db)[id], expected) << c.name;
  }
  const std::string db = fresh_db();
  // Modifying an unknown consumer returns an error text, logs a warning and writes nothing.
  Call r = call(db, "ConsumerId-none", 16, R"({"Companyname":"X","Created":"U"})");
  EXPECT_EQ(r.result.bytes, "ERROR: Consumer does not exist");
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "WARN Opendb nolvadb consumerid does not exist"}));
  EXPECT_TRUE(dump(db).empty());
}

}  // namespace
