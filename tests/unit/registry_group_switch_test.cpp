// Consumer-group records (19, 20, 23, 231, 241) and activation switches and
// presence checks (11, 14, 33, 331, 34, 36, 131).
#include <gtest/gtest.h>

#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using Lines = std::vector<std::string>;

// Code 19 takes the group record from the JSON payload and answers with empty bytes and no error;
// the console shows only the opening INFO line.
TEST(CreateGroup19, WritesTheRecordUnderThePayloadsGroupid) {
  const std::string db = fresh_db();
  Call r = call(db, "GroupId-readers", 19, group_fields("readers", "orders").dump());
  EXPECT_EQ(r.result.bytes, "");
  EXPECT_EQ(r.result.error, "");
  EXPECT_EQ(r.lines, Lines{"INFO Opendb nolvadb"});
  // The stored record differs from the payload: Algotopic is kept under the key Topic, the numeric
  // Brokerport 9093 is stored as the text "9093", and Isactive "1" is added, so a new group starts
  // active.
  const Record expected = {
      {"Groupid", "GroupId-readers"}, {"Companyname", "Gamma"}, {"Contactname", "Gio"},
      {"Contactemail", "gio@gamma.test"}, {"Location", "Rome"}, {"Topic", "orders"},
      {"Description", "group of readers"}, {"Created", "2026-01-07T08:00:00+01:00"}, {"Brokerhost", "kafka2"},
      {"Brokerport", "9093"}, {"Isactive", "1"}, {"Groupname", "readers"},
  };
  auto all = dump(db);
  // Exactly one bucket must exist, so code 19 writes nothing besides the group record.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all["GroupId-readers"], expected);
}

// The call key is GroupId-x, yet clearing Groupid in the payload makes creation fail, so the
// bucket name comes from the payload's Groupid, not from the key.
TEST(CreateGroup19, EmptyGroupidFailsBucketCreation) {
  const std::string db = fresh_db();
  auto fields = group_fields("x", "orders");
  fields["Groupid"] = "";
  Call r = call(db, "GroupId-x", 19, fields.dump());
  EXPECT_EQ(r.result.bytes, "");
  // The failure shows only as an ERROR console line; bytes stay empty and the check below finds no
  // bucket at all.
  EXPECT_EQ(r.lines, (Lines{"INFO Opendb nolvadb", "ERROR Opendb nolvadb - bucket name required"}));
  EXPECT_TRUE(dump(db).empty());
}

TEST(GroupQueries, ExistenceNameLookupsAndTopic) {
  const std::string db = fresh_db();
  bytes(db, "GroupId-readers", 19, group_fields("readers", "orders").dump());
  // Two identities with one name: the one whose bucket name sorts last wins.
  auto twin = group_fields("twins", "t1");
  // Both records carry Groupname twins; only Groupid and, for the second, Algotopic differ, so the
  // name lookups below must pick one of two matches.
  twin["Groupid"] = "GroupId-twins-a";
  bytes(db, "GroupId-twins-a", 19, twin.dump());
  twin["Groupid"] = "GroupId-twins-b";
  twin["Algotopic"] = "t2";
  bytes(db, "GroupId-twins-b", 19, twin.dump());
  // Code 11 sets Isactive to 0 (see the switch test below), and code 20 must still report the
  // group as existing.
  bytes(db, "GroupId-readers", 11);  // deactivated groups still exist

  // Code 20 returns this JSON text as result bytes for a missing group while result.error stays
  // empty, so the failure is signalled only by the bytes and an ERROR line.
  const std::string missing_group = R"({"ERROR":"Group does not exist.  Create a group first."})";
  struct Case {
    const char* name;
    int code;
    std::string key;
    std::string bytes;
    Lines lines;
  };
  // Answer shapes: 20 gives empty bytes when the group exists; 23 gives a status object with
  // Groupid and Groupname when the name is taken, else empty; 231 gives only the Groupid; 241
  // gives the stored Topic of a Groupid, e.g. t1 for GroupId-twins-a, and empty for an unknown
  // one. For twins, GroupId-twins-b sorts after GroupId-twins-a and is the one returned.
  const Case cases[] = {
      {"20 existing (inactive)", 20, "GroupId-readers", "", {"INFO Opendb nolvadb"}},
      {"20 missing", 20, "GroupId-none", missing_group,
       {"INFO Opendb nolvadb", "ERROR Opendb nolvadb group does not exist"}},
      {"23 taken", 23, "readers",
       R"({"Status":"Group name already exists","Groupid":"GroupId-readers","Groupname":"readers"})",
       {"INFO Opendb nolvadb"}},
      {"23 twins: last bucket", 23, "twins",
       R"({"Status":"Group name already exists","Groupid":"GroupId-twins-b","Groupname":"twins"})",
       {"INFO Opendb nolvadb"}},
      {"23 free", 23, "nobody", "", {"INFO Opendb nolvadb"}},
      {"23 empty name never matches", 23, "", "", {"INFO Opendb nolvadb"}},
      {"231 taken", 231, "readers", "GroupId-readers", {"INFO Opendb nolvadb"}},
      {"231 twins", 231, "twins", "GroupId-twins-b", {"INFO Opendb nolvadb"}},
      {"231 free", 231, "nobody", "", {"INFO Opendb nolvadb"}},
      {"241 topic", 241, "GroupId-twins-a", "t1", {"INFO Opendb nolvadb"}},
      {"241 missing group", 241, "GroupId-none", "", {"INFO Opendb nolvadb"}},
  };
  // Each case checks bytes, error and console lines, tagging any failure with the case name.
  for (const auto& c : cases) {
    Call r = call(db, c.key, c.code);
    EXPECT_EQ(r.result.bytes, c.bytes) << c.name;
    EXPECT_EQ(r.result.error, "") << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
  // A group record without Groupname is never found by name.
  put_raw(db, "GroupId-nameless", {{"Groupid", "GroupId-nameless"}});
  // The new record has no Groupname, so an empty-name lookup with 231 still answers empty even
  // though a nameless record now exists.
  EXPECT_EQ(bytes(db, "", 231), "");
}

// Codes 11 and 14 set Isactive to 0 and 1 on topic and group buckets and answer SUCCESS; 33 and 34
// do the same for consumers and 331 and 36 for topics, answering with empty bytes.
TEST(ActivationSwitches, SettersOnPresentAndMissingBuckets) {
  const std::string db = fresh_db();
  create_topic(db, "orders");
  create_topic(db, "audit");
  // subscribe returns the Consumerid of the answer, which is the bucket name that 33 and 34
  // switch.
  const std::string consumer = subscribe(db, "orders", "bo@beta.test");
  bytes(db, "GroupId-readers", 19, group_fields("readers", "orders").dump());

  struct Case {
    int code;
    std::string key;
    std::string bytes;
    std::string flag;  // Isactive of the bucket afterwards ("" for a missing bucket)
    Lines lines;
  };
  // Cases share one registry, so their order matters: 14 on TopicId-orders restores the 1 that the
  // two 11 calls cleared. For missing buckets, 11 and 14 both answer ERROR: Does not exist but log
  // different lines, while 33, 34, 331 and 36 answer empty with one ERROR line.
  const Case cases[] = {
      {11, "TopicId-orders", "SUCCESS", "0", {}},
      {11, "TopicId-orders", "SUCCESS", "0", {}},  // switching to the same value succeeds
      {14, "TopicId-orders", "SUCCESS", "1", {}},
      {11, "GroupId-readers", "SUCCESS", "0", {}},
      {14, "GroupId-readers", "SUCCESS", "1", {}},
      {11, "TopicId-none", "ERROR: Does not exist", "",
       {"WARN Opendb nolvadb  no bucket", "ERROR Opendb nolvadb  topic does not exist"}},
      {14, "TopicId-none", "ERROR: Does not exist", "",
       {"WARN Opendb nolvadb  no bucket", "WARN Opendb nolvadb  no bucket"}},
      {33, consumer, "", "0", {}},
      {34, consumer, "", "1", {}},
      {33, "ConsumerId-none", "", "", {"ERROR Opendb nolvadb consumerid does not exist - ConsumerId-none"}},
      {34, "ConsumerId-none", "", "", {"ERROR Opendb nolvadb consumerid does not exist - ConsumerId-none"}},
      {331, "TopicId-audit", "", "0", {}},
      {36, "TopicId-audit", "", "1", {}},
      {331, "TopicId-none", "", "", {"ERROR Opendb nolvadb producerid does not exist - TopicId-none"}},
      {36, "TopicId-none", "", "", {"ERROR Opendb nolvadb topic does not exist - TopicId-none"}},
  };
  for (const auto& c : cases) {
    // A snapshot of every bucket taken before the call lets the check compare the whole store, not
    // only the target bucket.
    const auto before = dump(db);
    Call r = call(db, c.key, c.code);
    // The console of each call here starts with the INFO line, so it is prepended to the case's
    // own lines.
    Lines lines = {"INFO Opendb nolvadb"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(r.result.bytes, c.bytes) << c.code << " " << c.key;
    EXPECT_EQ(r.result.error, "") << c.code;
    EXPECT_EQ(r.lines, lines) << c.code << " " << c.key;
    auto after = dump(db);
    // A missing bucket must leave the store exactly as it was; a switch must not create the
    // bucket.
    if (c.flag.empty()) {
      EXPECT_EQ(after, before) << c.code << " " << c.key;
    } else {
      // For a present bucket only Isactive may change and every other key must be kept; before.at
      // throws if the case key was not in the store before the call.
      Record expected = before.at(c.key);
      expected["Isactive"] = c.flag;
      EXPECT_EQ(after[c.key], expected) << c.code << " " << c.key;
    }
  }
}

// Code 131 answers OK only when Isactive is exactly the text 1; 11, 1 with a trailing blank, an
// empty and an absent flag give NOTOK with a WARN line, while a missing bucket gives NOTOK with no
// warning.
TEST(CheckActive131, OkOnlyForExactlyOne) {
  const std::string db = fresh_db();
  create_topic(db, "orders");
  struct Case {
    const char* name;
    std::optional<std::string> flag;  // stored Isactive; nothing: no bucket at all
    bool bucket = true;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"active", "1", true, "OK", {}},
      {"inactive", "0", true, "NOTOK", {"WARN Opendb nolvadb  not active"}},
      {"11", "11", true, "NOTOK", {"WARN Opendb nolvadb  not active"}},
      {"1 and blank", "1 ", true, "NOTOK", {"WARN Opendb nolvadb  not active"}},
      {"empty", "", true, "NOTOK", {"WARN Opendb nolvadb  not active"}},
      {"no flag", std::nullopt, true, "NOTOK", {"WARN Opendb nolvadb  not active"}},
      {"no bucket", std::nullopt, false, "NOTOK", {}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own bucket (GroupId-g0, GroupId-g1 and so on), so one case's record never
    // affects another's answer.
    const std::string bucket = "GroupId-g" + std::to_string(i++);
    if (c.bucket) {
      Record r;
      // With no flag the bucket is still created, holding no keys, which is what separates the
      // no-flag case from the no-bucket case.
      if (c.flag) r["Isactive"] = *c.flag;
      put_raw(db, bucket, r);
    }
    Call r = call(db, bucket, 131);
    Lines lines = {"INFO Opendb nolvadb"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(r.result.bytes, c.bytes) << c.name;
    EXPECT_EQ(r.lines, lines) << c.name;
  }
  // Deactivate a topic, ask, activate again, ask again.
  bytes(db, "TopicId-orders", 11);
  Call off = call(db, "TopicId-orders", 131);
  EXPECT_EQ(off.result.bytes, "NOTOK");
  EXPECT_EQ(off.lines, (Lines{"INFO Opendb nolvadb", "WARN Opendb nolvadb  not active"}));
  bytes(db, "TopicId-orders", 14);
  EXPECT_EQ(bytes(db, "TopicId-orders", 131), "OK");
}

}  // namespace
