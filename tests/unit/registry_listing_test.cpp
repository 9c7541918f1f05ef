// Listings and statistics (operations 8, 81, 82, 83, 9, 32, 321).
#include <gtest/gtest.h>

#include <algorithm>

#include "nolvadb/listing_text.hpp"
#include "registry_helpers.hpp"

namespace {

using namespace regtest;
using nlohmann::json;

// Replaces every occurrence left to right; pos moves past the inserted text, so a replacement that
// contains from is not scanned again. For example replace_all("aXbX", "X", "YY") gives "aYYbYY".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Every listing must read back as JSON: 9 and 83 are fragments that callers
// splice into an object (83 is left open for the caller's closing bracket).
json parse_listing(int code, const std::string& text) {
  // 9 answers with two members and no braces, e.g. "ConsumerDetails":[],"ProducerDetails":[] for
  // an empty registry, so braces are added around it.
  if (code == 9) return json::parse("{" + text + "}");
  // 83 opens its array without closing it, e.g. "GroupDetails":[ when empty, so both the bracket
  // and the brace are added.
  if (code == 83) return json::parse("{" + text + "]}");
  return json::parse(text);
}

TEST(ListingText, QuoteStrippingBareValuesAndCounters) {
  struct Strip {
    std::string in, out;
  };
  // strip_quotes drops the first and last characters when the text starts with a quote, so a lone
  // quote gives empty and "abc gives ab; text that does not start with a quote is kept whole.
  for (const Strip& c : {Strip{"\"ACME\"", "ACME"}, Strip{"ACME", "ACME"}, Strip{"\"", ""}, Strip{"\"\"", ""},
                         Strip{"\"abc", "ab"}, Strip{"", ""}, Strip{"a\"b\"", "a\"b\""}}) {
    EXPECT_EQ(nolvadb::strip_quotes(c.in), c.out) << c.in;
  }
  struct Bare {
    std::string in, out;
  };
  // bare_value keeps text that is a JSON number bare and otherwise writes a quoted, escaped JSON
  // string, so 012, 1. and a value with a leading blank are quoted, and a quote or backslash gets
  // a backslash.
  for (const Bare& c : {Bare{"9092", "9092"}, Bare{"-1", "-1"}, Bare{"12.5", "12.5"}, Bare{"0", "0"},
                        Bare{"1e3", "1e3"}, Bare{"", "\"\""}, Bare{"abc", "\"abc\""}, Bare{"012", "\"012\""},
                        Bare{"1.", "\"1.\""}, Bare{"\"x\\", "\"\\\"x\\\\\""}, Bare{" 1", "\" 1\""}}) {
    EXPECT_EQ(nolvadb::bare_value(c.in), c.out) << c.in;
  }
  struct Counter {
    std::optional<std::string_view> in;
    double out;
  };
  // counter_value turns a missing, empty or only partly numeric value into 0, so 1.5x counts as 0,
  // not 1.5.
  for (const Counter& c : {Counter{"12.5", 12.5}, Counter{"3", 3.0}, Counter{std::nullopt, 0.0}, Counter{"", 0.0},
                           Counter{"abc", 0.0}, Counter{"1.5x", 0.0}, Counter{"-2.5", -2.5}}) {
    EXPECT_DOUBLE_EQ(nolvadb::counter_value(c.in), c.out);
  }
}

// With no buckets each listing has a fixed text: 8 and 81 a count and a sum with one decimal, 82 a
// count, and the rest JSON or JSON fragments.
TEST(Listings, EmptyRegistryGivesTheDocumentedTexts) {
  const std::string db = fresh_db();
  struct Case {
    int code;
    std::string bytes;
  };
  const Case cases[] = {
      {8, "0,0.0"},
      {81, "0,0.0"},
      {82, "0"},
      {83, "\"GroupDetails\":["},
      {9, "\"ConsumerDetails\":[],\"ProducerDetails\":[]"},
      {32, "{ \"Consumers\":[]}"},
      {321, "{ \"Producers\":[]}"},
  };
  for (const auto& c : cases) {
    // A listing answers the same fixed text whatever key and payload are given here.
    Call r = call(db, "ignored", c.code, R"j({"ignored":1})j");
    EXPECT_EQ(r.result.bytes, c.bytes) << c.code;
    EXPECT_EQ(r.result.error, "") << c.code;
    EXPECT_EQ(r.lines, std::vector<std::string>{"INFO Opendb nolvadb"}) << c.code;
    // 8 and 81 answer count,sum pairs that are not JSON, so only the other codes are parsed.
    if (c.code != 8 && c.code != 81) {
      EXPECT_NO_THROW(parse_listing(c.code, r.result.bytes)) << c.code;
    }
  }
}

// A registry with active, inactive and incomplete records of every kind.
struct Populated {
  // Each Populated gets its own registry file and fills it in the constructor; the calls run in
  // order, so ids returned by earlier calls feed later ones, such as orders as c3's Producerid.
  std::string db = fresh_db();
  std::string orders, audit, noloc;  // producer identities
  std::string c1, c2, c3;            // consumers: active, inactive, group member
  Populated() {
    orders = create_topic(db, "orders");
    audit = create_topic(db, "audit");
    // Switched off: audit stays in 9 with Isactive 0 but is neither counted by 81 nor listed by
    // 321.
    bytes(db, "TopicId-audit", 11);
    auto f = topic_fields("noloc");
    f["Location"] = "";
    // A topic with an empty Location is still created and returns its producer id, but 9 leaves it
    // out.
    noloc = bytes(db, "noloc", 51, f.dump());
    c1 = subscribe(db, "orders", "bo@beta.test");
    c2 = subscribe(db, "orders", "cy@beta.test");
    // c2 is switched off with 33, so 32 omits it and 8 does not count it, while 9 still lists it
    // with Isactive 0.
    bytes(db, c2, 33);
    bytes(db, "GroupId-readers", 19, group_fields("readers", "orders").dump());
    bytes(db, "GroupId-idle", 19, group_fields("idle", "audit").dump());
    // idle is inactive, so 83 lists it with Isactive 0 and no members and 82 does not count it.
    bytes(db, "GroupId-idle", 11);
    auto g = group_fields("nodesc", "orders");
    g["Description"] = "";
    // An empty Description leaves this group out of 83 while 82 still counts it as active.
    bytes(db, "GroupId-nodesc", 19, g.dump());
    auto s = subscribe_fields("orders", "gm@beta.test");
    s["Groupid"] = "GroupId-readers";
    s["Producerid"] = orders;
    // Setting Groupid and Producerid in the subscription makes c3 a member of readers, tied to the
    // orders producer.
    c3 = json::parse(bytes(db, "x", 5, s.dump()))["Consumerid"];
  }
};

// Templates for one entry of each listing; capitalised placeholder words are swapped in with
// replace_all. Brokerport is a bare number in these entries but a quoted string in 83's member
// entries.
const std::string kConsumer32 =
    R"j({"LastReadofTopic":"","Brokerhost":"kafka1","Brokerport":9092,"Companyname":"Beta","Contactname":"Bo",)j"
    R"j("Contactemail":"EMAIL","Location":"Bergen","Description":"reads orders","Consumerid":"ID","Topic":"orders",)j"
    R"j("CreatedOn":"2026-01-06T09:00:00+01:00","Bytesread(Kb)":"","Producerid":"PID"})j";

const std::string kProducer321 =
    R"j({"LastWriteToTopic":"","Brokerhost":"kafka1","Brokerport":9092,"Companyname":"ACME","Contactname":"Ann",)j"
    R"j("Contactemail":"ann@acme.test","Location":"LOC","Description":"orders","Topic":"TOPIC",)j"
    R"j("CreatedOn":"2026-01-05T10:00:00+01:00","Byteswritten(Kb)":"","Producerid":"PID"})j";

const std::string kConsumer9 =
    R"j({"AlgoTopic":"orders","Companyname":"Beta","Contactname":"Bo","Contactemail":"EMAIL","Location":"Bergen",)j"
    R"j("Description":"reads orders","LastOffsetReadofTopic":"","LastReadofTopic":"","ActiveReadDays":"0",)j"
    R"j("Brokerhost":"kafka1","Brokerport":9092,"Isactive":ACTIVE,"Createdon":"2026-01-06T09:00:00+01:00",)j"
    R"j("Zookeeper":"","Consumerid":"ID","Producerid":"PID","Groupid":"GROUP","Updated":"","BytesRead(kb)":0})j";

// With empty algorithm settings, 9 shows not accessed for server and microservice, -1 for the port
// and n/a for key and token; the blank before the colon after Brokerhost is part of the exact
// text.
const std::string kProducer9 =
    R"j({"AlgoTopic":"TOPIC","Companyname":"ACME","Contactname":"Ann","Contactemail":"ann@acme.test",)j"
    R"j("Location":"Oslo","Description":"orders","Replicationfactor":"3","LastWriteToTopic":"","ActiveWriteDays":"0",)j"
    R"j("Brokerhost" :"kafka1","Brokerport":9092,"Isactive":ACTIVE,"Partitions":6,)j"
    R"j("Createdon":"2026-01-05T10:00:00+01:00","Dependentvariable":"y","Independentvariables":"x1,x2",)j"
    R"j("Zookeeper":"","Producerid":"PID","TAVROALGOSERVER":"not accessed","TAVROPORT":-1,)j"
    R"j("TAVROMICROSERVICE":"not accessed","TAVROALGOKEY":"n/a","TAVROTOKEN":"n/a","Updated":"",)j"
    R"j("BytesWritten(Kb)":0,"JoinedTopics":""})j";

const std::string kGroup83 =
    R"j({"Topic":"TOPIC","Companyname":"Gamma","Contactname":"Gio","Contactemail":"gio@gamma.test","Location":"Rome",)j"
    R"j("Description":"group of readers","Brokerhost":"kafka2","Brokerport":9093,"Isactive":ACTIVE,)j"
    R"j("Createdon":"2026-01-07T08:00:00+01:00","Groupid":"GroupId-NAME","Groupname":"NAME",)j"
    R"j("GroupDetails":{"NumberofConsumers":COUNT,"ConsumerDetails":[MEMBERS]}})j";

const std::string kMember83 =
    R"j({"ConsumerId":"ID","GroupId":"GroupId-readers","Contactname":"Bo","Contactemail":"gm@beta.test",)j"
    R"j("Brokerhost":"kafka1","Brokerport":"9092"})j";

std::string consumer32(const std::string& id, const std::string& email, const std::string& pid) {
  // The id placeholder is replaced together with its quotes so that the ID inside PID is never
  // hit, and PID is filled before it.
  return replace_all(replace_all(replace_all(kConsumer32, "EMAIL", email), "PID", pid), "\"ID\"", "\"" + id + "\"");
}

TEST(Listings, PopulatedRegistryExactTexts) {
  Populated p;
  // Consumers in byte order of their bucket names.
  struct C {
    std::string id, email, group;
    bool active;
  };
  std::vector<C> consumers = {{p.c1, "bo@beta.test", "n/a", true},
                              {p.c2, "cy@beta.test", "n/a", false},
                              {p.c3, "gm@beta.test", "GroupId-readers", true}};
  // Consumer ids are made by the registry, so their order is known only at run time; sorting by id
  // gives the bucket order the listings follow.
  std::sort(consumers.begin(), consumers.end(), [](const C& a, const C& b) { return a.id < b.id; });

  // Active counts: c1 and c3 (c2 switched off), the orders and noloc topics (audit switched off),
  // and the readers and nodesc groups (idle switched off). No record holds byte counters, so both
  // sums are 0.0.
  EXPECT_EQ(bytes(p.db, "", 8), "2,0.0");
  EXPECT_EQ(bytes(p.db, "", 81), "2,0.0");
  EXPECT_EQ(bytes(p.db, "", 82), "2");

  std::string expected32 = "{ \"Consumers\":[";
  bool first = true;
  for (const auto& c : consumers) {
    // 32 lists only active consumers, joined by commas with no leading comma.
    if (!c.active) continue;
    if (!first) expected32 += ",";
    first = false;
    expected32 += consumer32(c.id, c.email, p.orders);
  }
  expected32 += "]}";
  EXPECT_EQ(bytes(p.db, "", 32), expected32);

  // 321 lists active producers, including the one without Location, with noloc before orders;
  // audit is left out as inactive.
  const std::string noloc321 =
      replace_all(replace_all(replace_all(kProducer321, "LOC", ""), "TOPIC", "noloc"), "PID", p.noloc);
  const std::string orders321 =
      replace_all(replace_all(replace_all(kProducer321, "LOC", "Oslo"), "TOPIC", "orders"), "PID", p.orders);
  EXPECT_EQ(bytes(p.db, "", 321), "{ \"Producers\":[" + noloc321 + "," + orders321 + "]}");

  std::string expected9 = "\"ConsumerDetails\":[";
  first = true;
  // 9 lists every consumer, inactive ones included, each with its Isactive value and its Groupid
  // or n/a.
  for (const auto& c : consumers) {
    if (!first) expected9 += ",";
    first = false;
    std::string obj = replace_all(kConsumer9, "EMAIL", c.email);
    obj = replace_all(obj, "\"ID\"", "\"" + c.id + "\"");
    obj = replace_all(obj, "PID", p.orders);
    obj = replace_all(obj, "GROUP", c.group);
    obj = replace_all(obj, "ACTIVE", c.active ? "1" : "0");
    expected9 += obj;
  }
  expected9 += "],\"ProducerDetails\":[";
  // 9's producers include the inactive audit topic but omit noloc, which has no Location; audit
  // comes before orders.
  expected9 += replace_all(replace_all(replace_all(kProducer9, "TOPIC", "audit"), "PID", p.audit), "ACTIVE", "0");
  expected9 += ",";
  expected9 += replace_all(replace_all(replace_all(kProducer9, "TOPIC", "orders"), "PID", p.orders), "ACTIVE", "1");
  expected9 += "]";
  EXPECT_EQ(bytes(p.db, "", 9), expected9);

  // Contactname "Bo" of the member comes from subscribe_fields.
  const std::string member = replace_all(kMember83, "\"ID\"", "\"" + p.c3 + "\"");
  std::string idle = replace_all(kGroup83, "NAME", "idle");
  idle = replace_all(replace_all(replace_all(idle, "TOPIC", "audit"), "ACTIVE", "0"), "COUNT", "0");
  idle = replace_all(idle, "MEMBERS", "");
  std::string readers = replace_all(kGroup83, "NAME", "readers");
  readers = replace_all(replace_all(replace_all(readers, "TOPIC", "orders"), "ACTIVE", "1"), "COUNT", "1");
  readers = replace_all(readers, "MEMBERS", member);
  // 83 lists idle then readers, leaves out nodesc for its empty Description, and does not close
  // the array.
  EXPECT_EQ(bytes(p.db, "", 83), "\"GroupDetails\":[" + idle + "," + readers);

  // Every listing reads back as JSON.
  for (int code : {83, 9, 32, 321}) EXPECT_NO_THROW(parse_listing(code, bytes(p.db, "", code))) << code;
  auto parsed32 = parse_listing(32, bytes(p.db, "", 32));
  EXPECT_EQ(parsed32["Consumers"].size(), 2u);
  auto parsed83 = parse_listing(83, bytes(p.db, "", 83));
  // Index 1 is readers, the second group listed, and its single member is c3.
  EXPECT_EQ(parsed83["GroupDetails"][1]["GroupDetails"]["ConsumerDetails"][0]["ConsumerId"], p.c3);
}

// 8 counts active buckets whose name contains the consumer marker and sums their Bytesread(Kb); 81
// does the same for the topic marker and Byteswritten(Kb); 82 counts active groups.
TEST(Listings, CountersSumActiveRecordsWithOneDecimal) {
  const std::string db = fresh_db();
  struct Case {
    std::string bucket;
    std::optional<std::string> active;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"ConsumerId-a", "1", "12.5"}, {"ConsumerId-b", "1", "0.2"},  {"ConsumerId-c", "1", "abc"},
      {"ConsumerId-d", "1", std::nullopt}, {"ConsumerId-e", "0", "100"}, {"ConsumerId-f", std::nullopt, "100"},
      {"x-ConsumerId-g", "1", "1"},  // the marker may stand anywhere in the name
  };
  for (const auto& c : cases) {
    Record r;
    if (c.active) r["Isactive"] = *c.active;
    if (c.read) r["Bytesread(Kb)"] = *c.read;
    put_raw(db, c.bucket, r);
    Record t;
    if (c.active) t["Isactive"] = *c.active;
    if (c.read) t["Byteswritten(Kb)"] = *c.read;
    put_raw(db, "TopicId-" + c.bucket, t);  // also a consumer name: counted by both
  }
  put_raw(db, "GroupId-1", {{"Isactive", "1"}});
  put_raw(db, "GroupId-2", {{"Isactive", "0"}});
  put_raw(db, "GroupId-3", {{"Isactive", "1"}});
  // Active consumer-marked names are a, b, c, d and x-ConsumerId-g, plus their five TopicId-
  // copies. The sum is 12.5 + 0.2 + 0 (abc) + 0 (none) + 1 = 13.7; e is inactive and f has no
  // flag, so both are skipped.
  EXPECT_EQ(bytes(db, "", 8), "10,13.7");  // 5 consumer and 5 topic buckets hold the consumer marker
  // The five active TopicId- copies hold the same values as Byteswritten(Kb), so the sum is again
  // 13.7.
  EXPECT_EQ(bytes(db, "", 81), "5,13.7");
  // GroupId-1 and GroupId-3 are active and GroupId-2 is not.
  EXPECT_EQ(bytes(db, "", 82), "2");
}

// Stored values with quotes, backslashes, tabs and line breaks must still give JSON that parses; 9
// and 83 also strip surrounding quotes, while 32 and 321 keep them.
TEST(Listings, QuoteStrippingAndEscapingKeepEveryListingReadable) {
  const std::string db = fresh_db();
  auto t = topic_fields("quoted");
  t["Companyname"] = "\"Quoted Co\"";
  t["Description"] = "say \"hi\" \\ back\ttab";
  const std::string pid = bytes(db, "quoted", 51, t.dump());
  auto s = subscribe_fields("quoted", "q@q.test");
  s["Contactname"] = "\"Quinn\"";
  s["Description"] = "line\nbreak \"x\"";
  const std::string cid = json::parse(bytes(db, "x", 5, s.dump()))["Consumerid"];
  auto g = group_fields("qg", "quoted");
  g["Companyname"] = "\"Group Co\"";
  g["Groupname"] = "qg";
  bytes(db, "GroupId-qg", 19, g.dump());
  // Code 16 with a Groupid puts the consumer into group qg, which is how it appears as a member in
  // 83 below.
  bytes(db, cid, 16, json{{"Groupid", "GroupId-qg"}, {"Created", "U"}}.dump());

  auto l9 = parse_listing(9, bytes(db, "", 9));
  EXPECT_EQ(l9["ProducerDetails"][0]["Companyname"], "Quoted Co");                 // stripped
  EXPECT_EQ(l9["ProducerDetails"][0]["Description"], "say \"hi\" \\ back\ttab");    // escaped, round-trips
  EXPECT_EQ(l9["ConsumerDetails"][0]["Contactname"], "Quinn");
  EXPECT_EQ(l9["ConsumerDetails"][0]["Description"], "line\nbreak \"x\"");
  auto l83 = parse_listing(83, bytes(db, "", 83));
  EXPECT_EQ(l83["GroupDetails"][0]["Companyname"], "Group Co");
  EXPECT_EQ(l83["GroupDetails"][0]["GroupDetails"]["ConsumerDetails"][0]["Contactname"], "Quinn");
  auto l32 = parse_listing(32, bytes(db, "", 32));
  EXPECT_EQ(l32["Consumers"][0]["Contactname"], "\"Quinn\"");  // 32 does not strip: the quotes are data
  auto l321 = parse_listing(321, bytes(db, "", 321));
  EXPECT_EQ(l321["Producers"][0]["Companyname"], "\"Quoted Co\"");
  EXPECT_EQ(l321["Producers"][0]["Producerid"], pid);
  // A bare member whose value is not a number stays readable.
  put_raw(db, "TopicId-odd", {{"Isactive", "1"}, {"Brokerport", "not-a-port"}, {"Companyname", "O"},
                              {"Contactname", "O"}, {"Contactemail", "O"}, {"Location", "O"}, {"Description", "O"}});
  auto odd = parse_listing(321, bytes(db, "", 321));
  // A Brokerport that is not a number is written as a JSON string instead of a bare value, both in
  // 321 and in 9.
  EXPECT_EQ(odd["Producers"][0]["Brokerport"], "not-a-port");
  auto odd9 = parse_listing(9, bytes(db, "", 9));
  EXPECT_EQ(odd9["ProducerDetails"][0]["Brokerport"], "not-a-port");
  EXPECT_EQ(odd9["ProducerDetails"][0]["Partitions"], "");  // absent bare member
}

TEST(Listings, ConsumerWithoutFlagIsListedActiveAndRepairedAfterTheWalk) {
  const std::string db = fresh_db();
  put_raw(db, "ConsumerId-noflag", {{"Consumerid", "ConsumerId-noflag"}, {"Algotopic", "t"}});
  put_raw(db, "ConsumerId-emptyflag", {{"Consumerid", "ConsumerId-emptyflag"}, {"Isactive", ""}});
  put_raw(db, "ConsumerId-off", {{"Consumerid", "ConsumerId-off"}, {"Isactive", "0"}});
  // Before 9 runs, consumers with an absent or empty Isactive are not counted by 8.
  EXPECT_EQ(bytes(db, "", 8), "0,0.0");
  // 9 shows both flagless consumers as active and then stores Isactive 1 for them, so the later
  // counts include them.
  auto l9 = parse_listing(9, bytes(db, "", 9));
  ASSERT_EQ(l9["ConsumerDetails"].size(), 3u);
  // Entries follow bucket name order: emptyflag, noflag, off.
  EXPECT_EQ(l9["ConsumerDetails"][0]["Consumerid"], "ConsumerId-emptyflag");
  EXPECT_EQ(l9["ConsumerDetails"][0]["Isactive"], 1);
  EXPECT_EQ(l9["ConsumerDetails"][1]["Consumerid"], "ConsumerId-noflag");
  EXPECT_EQ(l9["ConsumerDetails"][1]["Isactive"], 1);
  // Missing counters appear as the text 0 for ActiveReadDays and the number 0 for BytesRead(kb).
  EXPECT_EQ(l9["ConsumerDetails"][1]["ActiveReadDays"], "0");
  EXPECT_EQ(l9["ConsumerDetails"][1]["BytesRead(kb)"], 0);
  EXPECT_EQ(l9["ConsumerDetails"][2]["Isactive"], 0);
  auto all = dump(db);
  EXPECT_EQ(all["ConsumerId-noflag"]["Isactive"], "1");
  EXPECT_EQ(all["ConsumerId-emptyflag"]["Isactive"], "1");
  EXPECT_EQ(all["ConsumerId-off"]["Isactive"], "0");
  EXPECT_EQ(bytes(db, "", 8), "2,0.0");
  EXPECT_EQ(parse_listing(32, bytes(db, "", 32))["Consumers"].size(), 2u);
}

TEST(Listings, AlgorithmServerValuesAndTheTokenNeverShown) {
  const std::string db = fresh_db();
  auto with = topic_fields("algo");
  with["Tavroalgoserver"] = "https://algo.test";
  with["Tavroport"] = 8443;
  with["Tavromicroservice"] = "svc";
  with["Tavroalgokey"] = "key-7";
  with["Tavrotoken"] = "very-secret-token";
  bytes(db, "algo", 51, with.dump());
  create_topic(db, "plain");
  const std::string text = bytes(db, "", 9);
  // The stored token never appears in 9; a set token is shown as a row of asterisks and an empty
  // one as n/a.
  EXPECT_EQ(text.find("very-secret-token"), std::string::npos);
  auto l9 = parse_listing(9, text);
  // Producer entries follow bucket name order, so algo comes first and plain second.
  auto algo = l9["ProducerDetails"][0];
  EXPECT_EQ(algo["TAVROALGOSERVER"], "https://algo.test");
  EXPECT_EQ(algo["TAVROPORT"], 8443);
  EXPECT_EQ(algo["TAVROMICROSERVICE"], "svc");
  EXPECT_EQ(algo["TAVROALGOKEY"], "key-7");
  EXPECT_EQ(algo["TAVROTOKEN"], "********************");
  auto plain = l9["ProducerDetails"][1];
  EXPECT_EQ(plain["TAVROALGOSERVER"], "not accessed");
  EXPECT_EQ(plain["TAVROPORT"], -1);
  EXPECT_EQ(plain["TAVROTOKEN"], "n/a");
  EXPECT_EQ(plain["TAVROALGOKEY"], "n/a");
  // No other listing shows the stored token either.
  for (int code : {8, 81, 82, 83, 32, 321}) {
    EXPECT_EQ(bytes(db, "", code).find("very-secret-token"), std::string::npos) << code;
  }
}

TEST(Listings, IncompleteRecordsAreLeftOutWhereThePartSays) {
  const std::string db = fresh_db();
  // A topic without Location: missing from 9's producers, listed by 321.
  auto t = topic_fields("noloc");
  t["Location"] = "";
  bytes(db, "noloc", 51, t.dump());
  EXPECT_EQ(parse_listing(9, bytes(db, "", 9))["ProducerDetails"].size(), 0u);
  EXPECT_EQ(parse_listing(321, bytes(db, "", 321))["Producers"].size(), 1u);
  // Groups missing one of Description, Topic, Brokerhost, Brokerport, Groupname: left out of 83,
  // still counted by 82 when active; an empty Companyname does not leave a group out.
  put_raw(db, "GroupId-a", {{"Isactive", "1"}, {"Topic", "t"}, {"Brokerhost", "h"}, {"Brokerport", "1"},
                            {"Groupname", "a"}});
  put_raw(db, "GroupId-b", {{"Isactive", "1"}, {"Description", "d"}, {"Brokerhost", "h"}, {"Brokerport", "1"},
                            {"Groupname", "b"}});
  put_raw(db, "GroupId-c", {{"Isactive", "1"}, {"Description", "d"}, {"Topic", "t"}, {"Brokerport", "1"},
                            {"Groupname", "c"}});
  put_raw(db, "GroupId-d", {{"Isactive", "1"}, {"Description", "d"}, {"Topic", "t"}, {"Brokerhost", "h"},
                            {"Groupname", "d"}});
  put_raw(db, "GroupId-e", {{"Isactive", "1"}, {"Description", "d"}, {"Topic", "t"}, {"Brokerhost", "h"},
                            {"Brokerport", "1"}});
  put_raw(db, "GroupId-f", {{"Isactive", "0"}, {"Description", "\"d\""}, {"Topic", "t"}, {"Brokerhost", "h"},
                            {"Brokerport", "\"1\""}, {"Groupname", "f"}, {"Groupid", "GroupId-f"}});
  // 82 counts the five active groups a to e although each lacks one field; f is inactive.
  EXPECT_EQ(bytes(db, "", 82), "5");
  auto l83 = parse_listing(83, bytes(db, "", 83));
  // Only f has every required field, so it alone is listed, though inactive.
  ASSERT_EQ(l83["GroupDetails"].size(), 1u);
  EXPECT_EQ(l83["GroupDetails"][0]["Groupname"], "f");
  EXPECT_EQ(l83["GroupDetails"][0]["Description"], "d");
  EXPECT_EQ(l83["GroupDetails"][0]["Brokerport"], 1);  // quote-stripped, then bare
  // f has no Companyname key and is still listed, with empty text.
  EXPECT_EQ(l83["GroupDetails"][0]["Companyname"], "");
}

}  // namespace
