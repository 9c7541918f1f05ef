// The store and the entry point.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "registry_helpers.hpp"

namespace {

using namespace regtest;
namespace store = nolvadb::store;

// For every pair of names, including the empty name, embedded NUL bytes and 0xFF bytes, bucket
// prefixes must compare the same way the names do, and every record key of a bucket must sort
// before the next bucket's marker, so one ordered key space can hold all buckets.
TEST(RegistryKeyLayout, PrefixesSortLikeBucketNames) {
  const std::vector<std::string> names = {
      "",        std::string("a\0", 2), "a",          "aa", "ab", std::string("a\0b", 3), std::string("a\xff", 2),
      "b",       std::string("\0", 1),  std::string("\0\0", 2), "TopicId-x", "TopicId-", "ConsumerId-KXQ",
      "\x01",    "\xff\xfe",           std::string("x\0\x01y", 4)};
  for (const auto& a : names) {
    for (const auto& b : names) {
      if (a == b) continue;
      // Prefix order has to match name order so that a walk over keys meets buckets in byte order
      // of their names.
      EXPECT_EQ(a < b, store::bucket_prefix(a) < store::bucket_prefix(b));
      // The keys of a bucket sort before the next bucket's marker.
      if (a < b) {
        // A key starting with two 0xFF bytes is a high record key; for example, "a" with that key
        // must still sort before the marker of "a\0", the name one NUL byte longer.
        EXPECT_LT(store::record_key(a, "\xff\xff Key"), store::bucket_prefix(b));
      }
    }
    std::string bucket;
    std::string_view key;
    // split_key gets back both the bucket name and the record key, even when the key holds a NUL
    // byte.
    ASSERT_TRUE(store::split_key(store::record_key(a, std::string("k\0ey", 4)), bucket, key));
    EXPECT_EQ(bucket, a);
    EXPECT_EQ(key, std::string_view("k\0ey", 4));
    ASSERT_TRUE(store::split_key(store::marker_key(a), bucket, key));
    EXPECT_EQ(bucket, a);
    // A marker key splits into its bucket and an empty record key.
    EXPECT_TRUE(key.empty());
  }
}

// Buckets whose names have unusual bytes, plus one empty bucket, must come back from
// for_each_bucket in byte order of their names, each with its keys in byte order.
TEST(RegistryStore, WalksBucketsAndKeysInByteOrderWithAnyBytesAndEmptyBuckets) {
  const std::string db = fresh_db();
  std::string error;
  auto env = store::open_env(db, error);
  ASSERT_TRUE(env) << error;
  std::vector<std::string> names = {"b", "a", std::string("a\0z", 3), "\xff", "ab", "A", "ConsumerId-1", "empty"};
  store::update(*env, [&](store::Txn& txn) {
    for (const auto& n : names) {
      txn.create_bucket(n);
      if (n != "empty") {
        txn.put(n, "zeta", "1");
        txn.put(n, "Alpha", "2");
        txn.put(n, std::string("\0k", 2), "3");
        // An empty value is stored and later read as an empty text, which is not the same as a
        // missing key.
        txn.put(n, "alpha", "");
      }
    }
    return true;
  });
  std::vector<std::string> seen;
  std::vector<std::vector<std::string>> keys;
  store::view(*env, [&](store::Txn& txn) {
    EXPECT_TRUE(txn.bucket_exists("empty"));
    EXPECT_FALSE(txn.bucket_exists("missing"));
    // The empty name is never a bucket, which matches create_bucket refusing it below.
    EXPECT_FALSE(txn.bucket_exists(""));
    EXPECT_EQ(txn.get("a", "alpha"), std::optional<std::string_view>(""));  // empty, not absent
    EXPECT_FALSE(txn.get("a", "beta").has_value());
    EXPECT_FALSE(txn.get("missing", "alpha").has_value());
    // The first callback chooses which buckets to visit; the second gets the fields of each chosen
    // bucket.
    txn.for_each_bucket([](const std::string&) { return true; },
                        [&](const std::string& name, const store::Fields& f) {
                          seen.push_back(name);
                          std::vector<std::string> k;
                          for (const auto& [key, value] : f.items()) k.emplace_back(key);
                          keys.push_back(k);
                        });
  });
  // std::string compares bytes as unsigned, so the expected order is "A", "ConsumerId-1", "a",
  // "a\0z", "ab", "b", "empty", "\xff".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(seen, names);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == "empty") {
      EXPECT_TRUE(keys[i].empty());
    } else {
      // "\0k" sorts first, and uppercase "Alpha" (0x41) sorts before "alpha" (0x61).
      EXPECT_EQ(keys[i], (std::vector<std::string>{std::string("\0k", 2), "Alpha", "alpha", "zeta"})) << i;
    }
  }
  // A walk that skips buckets still sees the wanted ones whole.
  std::vector<std::string> wanted;
  store::view(*env, [&](store::Txn& txn) {
    // Only names containing 'a' pass; buckets skipped in between, such as "A", "ConsumerId-1" and
    // "b", must not cut any chosen bucket short of its four keys.
    txn.for_each_bucket([](const std::string& n) { return n.find('a') != std::string::npos; },
                        [&](const std::string& n, const store::Fields& f) {
                          EXPECT_EQ(f.size(), 4u) << n;
                          wanted.push_back(n);
                        });
  });
  EXPECT_EQ(wanted, (std::vector<std::string>{"a", std::string("a\0z", 3), "ab"}));
}

// create_bucket throws StoreError for an empty name; the lambda catches it and returns false.
TEST(RegistryStore, CreateBucketFailsForAnEmptyName) {
  const std::string db = fresh_db();
  std::string error;
  auto env = store::open_env(db, error);
  std::string what;
  store::update(*env, [&](store::Txn& txn) {
    try {
      txn.create_bucket("");
    } catch (const store::StoreError& e) {
      what = e.what();
    }
    return false;
  });
  EXPECT_EQ(what, "bucket name required");
}

// A new database file and its "-lock" file are owner-only, and two spellings of one path share a
// single environment object.
TEST(RegistryStore, FileIsCreatedOwnerOnlyAndOneEnvironmentServesEverySpelling) {
  const std::string db = fresh_db();
  EXPECT_EQ(create_topic(db, "t1").substr(0, 15), "ProducerId-KXQ-");
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat((db + "-lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string other_spelling = folder_of(db) + "/./nolva.db";
  std::string error;
  // Equal pointers show that open_env gives one environment for "folder/nolva.db" and for
  // "folder/./nolva.db".
  EXPECT_EQ(store::open_env(db, error).get(), store::open_env(other_spelling, error).get());
  // Operation 242 through the other spelling reads the producer that was written through the first
  // spelling.
  EXPECT_EQ(bytes(other_spelling, "t1", 242), dump(db)["TopicId-t1"]["Producerid"]);
}

// Starts from a 256 KiB map, writes forty 60 KiB values in separate transactions, and then 64 of
// them in one transaction (3840 KiB, far more than the first map); every write has to succeed and
// the map size has to grow.
TEST(RegistryStore, MapGrowsWhenFullSoWritesNeverFailForSpace) {
  nolvadb::store::set_initial_map_size(256 * 1024);
  const std::string db = fresh_db();
  std::string error;
  auto env = store::open_env(db, error);
  // Resetting right after this open means only this environment starts with the small map.
  nolvadb::store::set_initial_map_size(0);
  ASSERT_TRUE(env) << error;
  const std::size_t start = env->map_size();
  const std::string big(60 * 1024, 'v');
  // Many transactions, then one transaction larger than the whole first map.
  for (int i = 0; i < 40; ++i) {
    store::update(*env, [&](store::Txn& txn) {
      txn.create_bucket("b" + std::to_string(i));
      txn.put("b" + std::to_string(i), "v", big);
      return true;
    });
  }
  store::update(*env, [&](store::Txn& txn) {
    txn.create_bucket("huge");
    for (int i = 0; i < 64; ++i) txn.put("huge", "k" + std::to_string(i), big);
    return true;
  });
  EXPECT_GT(env->map_size(), start);
  auto all = dump(db);
  // The forty "b" buckets plus "huge" make 41.
  EXPECT_EQ(all.size(), 41u);
  EXPECT_EQ(all["huge"].size(), 64u);
  EXPECT_EQ(all["b39"]["v"], big);
  // Registry operations keep working on the grown map.
  EXPECT_EQ(create_topic(db, "after-growth").substr(0, 11), "ProducerId-");
}

// A directory, a path inside a missing folder and a file of 8192 'x' bytes all fail to open; the
// call still returns an empty error and empty bytes and prints the open line, then a non-empty
// error line.
TEST(Opendb, FileThatCannotBeOpenedGivesTheErrorLineAndEmptyBytes) {
  const std::string dir = testsupport::make_temp_dir("nolvadb-bad");
  const std::string garbage = dir + "/garbage.db";
  testsupport::write_file(garbage, std::string(8192, 'x'));
  struct Case {
    std::string path;
  };
  const Case cases[] = {{dir}, {dir + "/missing-folder/nolva.db"}, {garbage}};
  for (const auto& c : cases) {
    Call r = call(c.path, "TopicId-a", 18);
    EXPECT_EQ(r.result.error, "") << c.path;
    EXPECT_EQ(r.result.bytes, "") << c.path;
    ASSERT_EQ(r.lines.size(), 2u) << r.raw;
    EXPECT_EQ(r.lines[0], "INFO Opendb nolvadb");
    EXPECT_TRUE(r.lines[1].starts_with("ERROR Opendb nolvadb - ")) << r.lines[1];
    EXPECT_GT(r.lines[1].size(), std::string("ERROR Opendb nolvadb - ").size());
  }
}

// Codes that name no operation, negative ones included, still open the database (creating the
// file) and print the open line, but they store nothing and return nothing.
TEST(Opendb, UnknownCodeOpensWritesTheInfoLineAndReturnsNothing) {
  const std::string db = fresh_db();
  for (int code : {0, 1, 7, 10, 99, 512, -5, 3000}) {
    Call r = call(db, "x", code, R"({"Key":"x"})");
    EXPECT_EQ(r.result.error, "");
    EXPECT_EQ(r.result.bytes, "");
    EXPECT_EQ(r.lines, std::vector<std::string>{"INFO Opendb nolvadb"}) << code;
  }
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_TRUE(dump(db).empty());
}

// Any payload that does not parse as a JSON object, including a truncated object, is handled as if
// no payload were given.
TEST(Opendb, PayloadThatIsNotAJsonObjectCountsAsNoPayload) {
  const std::string db = fresh_db();
  const std::string producer = create_topic(db, "t");
  ASSERT_EQ(producer, dump(db)["TopicId-t"]["Producerid"]);
  // Operation 30 without payload only reads.
  for (const char* payload : {"", "not json", "[1,2]", "null", "\"text\"", "{\"Value\":", "42"}) {
    EXPECT_EQ(bytes(db, "CLOUD_USERNAME", 30, payload), "") << payload;
  }
  EXPECT_FALSE(dump(db).contains("CLOUD_USERNAME"));
  // Subscribe with a broken payload: no fields, so no topic named "".
  EXPECT_EQ(bytes(db, "x", 5, "{broken"), "ERROR: Topic does not exist");
}

// Topic fields are decoded by JSON type: a text field that holds a non-text becomes empty, a
// number field that holds text, a fraction or null becomes 0, and a negative whole number is kept,
// so Tavroport -7 is stored as "-7".
TEST(Opendb, FieldsOfTheWrongTypeDecodeToEmptyOrZero) {
  const std::string db = fresh_db();
  auto fields = topic_fields("typed");
  fields["Companyname"] = 17;             // not a text: empty
  fields["Brokerport"] = "9092";          // not a number: 0
  fields["Replicationfactor"] = 2.5;      // not a whole number: 0
  fields["Partitions"] = nullptr;         // null: 0
  fields["Description"] = {{"a", 1}};     // an object: empty
  fields["Tavroport"] = -7;
  // With a server given, the port is taken from the payload; the topic tests show it empty when no
  // server is given.
  fields["Tavroalgoserver"] = "http://algo";
  ASSERT_FALSE(bytes(db, "typed", 51, fields.dump()).empty());
  auto r = dump(db)["TopicId-typed"];
  EXPECT_EQ(r["Companyname"], "");
  EXPECT_EQ(r["Brokerport"], "0");
  EXPECT_EQ(r["Replicationfactor"], "0");
  EXPECT_EQ(r["Partitions"], "0");
  EXPECT_EQ(r["Description"], "");
  EXPECT_EQ(r["TAVROPORT"], "-7");
}

}  // namespace
