// Topic and producer records (operations 51, 511, 242, 15, 18).
#include <gtest/gtest.h>

#include "nolvadb/secretbox.hpp"
#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using Lines = std::vector<std::string>;

// Creating topic "orders" returns a new producer identity and writes the whole record under bucket
// "TopicId-orders", with Producerid holding that identity.
TEST(CreateTopic51, WritesTheWholeRecordAndReturnsANewProducerIdentity) {
  const std::string db = fresh_db();
  Call r = call(db, "orders", 51, topic_fields("orders").dump());
  EXPECT_EQ(r.result.error, "");
  const std::string producer = r.result.bytes;
  // "ProducerId-" is 11 characters, followed by 34 more that begin with "KXQ-".
  ASSERT_EQ(producer.size(), 11u + 34u);
  EXPECT_TRUE(producer.starts_with("ProducerId-KXQ-")) << producer;
  EXPECT_EQ(r.lines, Lines{"INFO Opendb nolvadb"});

  // Without an algorithm server, the server and microservice fields read "not accessed", the port
  // is empty, and the algorithm key and token are stored empty.
  const Record expected = {
      {"Companyname", "ACME"},
      {"Brokerhost", "kafka1"},
      {"Brokerport", "9092"},
      {"CreatedOn", "2026-01-05T10:00:00+01:00"},
      {"Producerid", producer},
      {"Tavroalgokey", ""},
      {"Tavrotoken", ""},
      {"Contactname", "Ann"},
      {"Contactemail", "ann@acme.test"},
      {"Location", "Oslo"},
      {"Description", "orders"},
      {"LastWriteToTopic", ""},
      {"Algotopic", "orders"},
      {"TAVROALGOSERVER", "not accessed"},
      {"TAVROPORT", ""},
      {"TAVROMICROSERVICE", "not accessed"},
      {"Zookeeper", ""},
      {"Replicationfactor", "3"},
      {"Partitions", "6"},
      {"Isactive", "1"},
      {"Dependentvariable", "y"},
      {"Activewritedays", "0"},
      {"Independentvariables", "x1,x2"},
  };
  auto all = dump(db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all["TopicId-orders"], expected);
}

// With a server given, its fields are stored, the numeric port as text, and the token is sealed;
// the key file made beside the database opens it back to "tok-secret-123".
TEST(CreateTopic51, WithAnAlgorithmServerKeepsItsValuesAndSealsTheToken) {
  const std::string db = fresh_db();
  auto fields = topic_fields("algo");
  fields["Tavroalgoserver"] = "https://algo.test";
  fields["Tavroport"] = 8443;
  fields["Tavromicroservice"] = "list";
  fields["Tavroalgokey"] = "k-1";
  fields["Tavrotoken"] = "tok-secret-123";
  const std::string producer = bytes(db, "algo", 51, fields.dump());
  ASSERT_TRUE(producer.starts_with("ProducerId-"));
  auto r = dump(db)["TopicId-algo"];
  EXPECT_EQ(r["TAVROALGOSERVER"], "https://algo.test");
  EXPECT_EQ(r["TAVROPORT"], "8443");
  EXPECT_EQ(r["TAVROMICROSERVICE"], "list");
  EXPECT_EQ(r["Tavroalgokey"], "k-1");
  EXPECT_TRUE(nolvadb::secretbox::is_sealed(r["Tavrotoken"]));
  std::string error;
  auto key = nolvadb::secretbox::load_or_create_key(folder_of(db) + "/nolva.key", error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(nolvadb::secretbox::open(*key, r["Tavrotoken"]), std::optional<std::string>("tok-secret-123"));
}

// Creating a topic that already exists writes nothing: the first identity is returned in both
// error and bytes, with an info line naming it and a warning.
TEST(CreateTopic51, SecondCreateWritesNothingAndReturnsTheFirstIdentityTwice) {
  const std::string db = fresh_db();
  const std::string first = create_topic(db, "orders");
  const auto before = dump(db);
  auto other = topic_fields("orders");
  other["Companyname"] = "Other";
  Call r = call(db, "orders", 51, other.dump());
  EXPECT_EQ(r.result.error, first);
  EXPECT_EQ(r.result.bytes, first);
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "INFO Opendb Producerid - " + first + " for topic - TopicId-orders",
                            "WARN Opendb Topic already exists: " + first}));
  // Comparing the whole database shows that the different Companyname was not written.
  EXPECT_EQ(dump(db), before);
}

// A bucket without a Producerid is not treated as a topic: the create goes ahead, fields from the
// payload overwrite old ones, and keys the payload lacks, such as Extra, are kept.
TEST(CreateTopic51, ABucketWithoutProducerIsWrittenOver) {
  const std::string db = fresh_db();
  put_raw(db, "TopicId-half", {{"Companyname", "old"}, {"Extra", "kept"}});
  Call r = call(db, "half", 51, topic_fields("half").dump());
  EXPECT_EQ(r.result.error, "");
  EXPECT_TRUE(r.result.bytes.starts_with("ProducerId-"));
  // The double space after "Producerid -" is the empty identity of the bare bucket.
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "INFO Opendb Producerid -  for topic - TopicId-half"}));
  auto rec = dump(db)["TopicId-half"];
  EXPECT_EQ(rec["Companyname"], "ACME");
  EXPECT_EQ(rec["Producerid"], r.result.bytes);
  EXPECT_EQ(rec["Extra"], "kept");
}

// Lookups on one created topic: 511 returns the producer in error or a not-found message, 242
// returns it in bytes or empty text, and 18 checks existence using the full bucket name.
TEST(TopicQueries, ProducerLookupsAndExistenceCheck) {
  const std::string db = fresh_db();
  const std::string producer = create_topic(db, "orders");
  struct Case {
    const char* name;
    int code;
    std::string key;
    std::string error;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"511 registered", 511, "orders", producer, "",
       {"INFO Opendb nolvadb", "INFO Opendb Producerid - " + producer + " for topic - TopicId-orders"}},
      {"511 unknown", 511, "nope", "Producerid not found. You can create a topic.", "", {"INFO Opendb nolvadb"}},
      {"242 registered", 242, "orders", "", producer, {"INFO Opendb nolvadb"}},
      {"242 unknown", 242, "nope", "", "", {"INFO Opendb nolvadb"}},
      {"18 registered", 18, "TopicId-orders", "", "", {"INFO Opendb nolvadb"}},
      {"18 unknown", 18, "TopicId-nope", "", R"({"ERROR":"Topic does not exist.  Create a topic first."})",
       {"INFO Opendb nolvadb", "WARN Opendb nolvadb topic does not exist"}},
      {"18 takes the full bucket name", 18, "orders", "", R"({"ERROR":"Topic does not exist.  Create a topic first."})",
       {"INFO Opendb nolvadb", "WARN Opendb nolvadb topic does not exist"}},
  };
  for (const auto& c : cases) {
    Call r = call(db, c.key, c.code);
    EXPECT_EQ(r.result.error, c.error) << c.name;
    EXPECT_EQ(r.result.bytes, c.bytes) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
  // 511 on a bucket without Producerid: an error with the empty text.
  put_raw(db, "TopicId-bare", {});
  EXPECT_EQ(call(db, "bare", 511).result.error, "");
}

// Each case starts from a fresh topic and lists only the keys expected to change: Created is
// written to Updated; empty text, 0 and null leave fields alone; Partition 0 or 1 leaves
// Partitions while 2 sets it; Brokerport 0 is written; a Brokerport given as text is ignored.
TEST(ModifyTopic15, ChangesOnlyGivenFieldsAndAlwaysUpdated) {
  struct Case {
    const char* name;
    nlohmann::ordered_json payload;
    Record changed;  // keys expected to differ from the created record
  };
  const Case cases[] = {
      {"all empty keeps everything but Updated",
       {{"Companyname", ""}, {"Created", "T1"}, {"Location", ""}, {"Contactname", ""}, {"Contactemail", ""},
        {"Description", ""}, {"Partition", 0}, {"Brokerhost", ""}, {"Brokerport", nullptr}},
       {{"Updated", "T1"}}},
      {"every field",
       {{"Companyname", "NewCo"}, {"Created", "T2"}, {"Location", "Lima"}, {"Contactname", "Cy"},
        {"Contactemail", "cy@new.test"}, {"Description", "d2"}, {"Partition", 12}, {"Brokerhost", "k9"},
        {"Brokerport", 19092}},
       {{"Companyname", "NewCo"}, {"Updated", "T2"}, {"Location", "Lima"}, {"Contactname", "Cy"},
        {"Contactemail", "cy@new.test"}, {"Description", "d2"}, {"Partitions", "12"}, {"Brokerhost", "k9"},
        {"Brokerport", "19092"}}},
      {"Partition 1 leaves Partitions", {{"Created", "T3"}, {"Partition", 1}}, {{"Updated", "T3"}}},
      {"Brokerport 0 is a number", {{"Created", "T4"}, {"Brokerport", 0}}, {{"Updated", "T4"}, {"Brokerport", "0"}}},
      {"Brokerport as text is not a number", {{"Created", "T5"}, {"Brokerport", "77"}}, {{"Updated", "T5"}}},
      {"Partition 2 changes Partitions", {{"Created", "T6"}, {"Partition", 2}}, {{"Updated", "T6"}, {"Partitions", "2"}}},
  };
  for (const auto& c : cases) {
    const std::string db = fresh_db();
    create_topic(db, "orders");
    Record expected = dump(db)["TopicId-orders"];
    // Takes the created record and lays the expected changes over it.
    for (const auto& [k, v] : c.changed) expected[k] = v;
    // Operation 15 takes the full bucket name as its key, unlike 51 and 511.
    Call r = call(db, "TopicId-orders", 15, c.payload.dump());
    EXPECT_EQ(r.result.bytes, "SUCCESS") << c.name;
    EXPECT_EQ(r.lines, Lines{"INFO Opendb nolvadb"}) << c.name;
    EXPECT_EQ(dump(db)["TopicId-orders"], expected) << c.name;
  }
}

// An unknown topic gets the error text and two warnings, and no bucket is created for it.
TEST(ModifyTopic15, UnknownTopicIsRefusedWithTwoWarnings) {
  const std::string db = fresh_db();
  Call r = call(db, "TopicId-nope", 15, R"({"Companyname":"X","Created":"T"})");
  EXPECT_EQ(r.result.bytes, "ERROR: Topic does not exist");
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "WARN Opendb nolvadb  no bucket",
                            "WARN Opendb nolvadb topic does not exist"}));
  EXPECT_TRUE(dump(db).empty());
}

}  // namespace

namespace {

// Both the topic and its consumer take Zookeeper from KAFKA_ZOOKEEPER_CONNECT at call time; the
// relative "nolva.db" resolves inside the temporary folder.
TEST(CreateTopic51, StoresTheLiveZookeeperSetting) {
  const std::string dir = testsupport::make_temp_dir("nolvadb-zk");
  regtest::InFolder here(dir, {{"KAFKA_ZOOKEEPER_CONNECT", "zk1:2181,zk2:2181"}});
  regtest::create_topic("nolva.db", "zk");
  EXPECT_EQ(regtest::dump("nolva.db")["TopicId-zk"]["Zookeeper"], "zk1:2181,zk2:2181");
  regtest::subscribe("nolva.db", "zk", "z@z.test");
  // The one subscription makes exactly one bucket whose name starts with "ConsumerId-".
  auto consumers = regtest::buckets_with("nolva.db", "ConsumerId-");
  ASSERT_EQ(consumers.size(), 1u);
  EXPECT_EQ(consumers.begin()->second["Zookeeper"], "zk1:2181,zk2:2181");
}

}  // namespace
