/*
 * Tests for a sharded map keyed by int and for the consumer identifier generator. They check the
 * FNV-1 hash against fixed values, and that lookups, updates and removals of absent keys change
 * nothing. Setting a key again replaces its entry in the same shard, repeated GetKeySock walks
 * over all shards reach every stored key, and concurrent writers on separate keys leave exactly
 * the expected entries.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "concurrentmap/concurrent_map.hpp"
#include "gentoken/gentoken.hpp"

namespace {

using Map = concurrentmap::ConcurrentMapSock<int, std::string>;

TEST(Fnv1, KnownValues) {
  // FNV-1 of the empty string is its offset basis.
  EXPECT_EQ(concurrentmap::fnv1_32(""), 2166136261u);
  EXPECT_EQ(concurrentmap::fnv1_32("a"), 0x050c5d7eu);  // FNV-1 (not 1a) of "a"
}

TEST(ConcurrentMapSock, MissingKeys) {
  Map m;
  EXPECT_FALSE(m.GetSock(1).has_value());
  EXPECT_FALSE(m.UpdateKeySock(1, "x"));
  EXPECT_FALSE(m.GetSock(1).has_value()) << "update must not insert";
  m.RemoveSock(1);  // removing an absent key does nothing
  // GetKeySock takes a shard index; every one of the SHARD_COUNT shards of an empty map yields
  // nothing.
  for (std::size_t i = 0; i < concurrentmap::SHARD_COUNT; ++i) EXPECT_FALSE(m.GetKeySock(i).has_value());
}

TEST(ConcurrentMapSock, SetGetUpdateRemove) {
  Map m;
  m.SetSock(7, "first");
  EXPECT_EQ(m.GetSock(7), "first");
  EXPECT_TRUE(m.UpdateKeySock(7, "second"));
  EXPECT_EQ(m.GetSock(7), "second");
  const auto shard = m.shard_of(7);
  ASSERT_TRUE(shard.has_value());
  EXPECT_EQ(m.GetKeySock(*shard), 7);
  m.RemoveSock(7);
  EXPECT_FALSE(m.GetSock(7).has_value());
}

TEST(ConcurrentMapSock, SettingAgainReplacesInsteadOfDuplicating) {
  Map m;
  m.SetSock(3, "a");
  const auto shard = m.shard_of(3);
  for (int i = 0; i < 50; ++i) m.SetSock(3, "v" + std::to_string(i));
  EXPECT_EQ(m.shard_of(3), shard);
  EXPECT_EQ(m.GetSock(3), "v49");
  m.RemoveSock(3);
  EXPECT_FALSE(m.GetSock(3).has_value()) << "one removal leaves nothing behind";
}

TEST(ConcurrentMapSock, WalksReachEveryKeyOfACrowdedShard) {
  Map m;
  // Enough keys that many shards hold several of them.
  for (int k = 0; k < 1000; ++k) m.SetSock(k, "v");
  std::set<int> seen;
  // Each call yields at most one key per shard, so walks repeat, up to 200 times, until all 1000
  // keys are seen; a shard that kept returning one key would fail the test.
  for (int walk = 0; walk < 200 && seen.size() < 1000; ++walk) {
    for (std::size_t i = 0; i < concurrentmap::SHARD_COUNT; ++i) {
      if (auto key = m.GetKeySock(i)) seen.insert(*key);
    }
  }
  EXPECT_EQ(seen.size(), 1000u) << "some keys were never reached by the walks";
}

TEST(ConcurrentMapSock, ConcurrentWritersKeepOneEntryPerKey) {
  Map m;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&m, t] {
      for (int k = 0; k < 200; ++k) {
        const int key = t * 1000 + k;
        m.SetSock(key, "x");
        m.UpdateKeySock(key, "y");
        if (k % 2 == 0) m.RemoveSock(key);
      }
    });
  }
  // Clearing the jthreads joins them, so every writer has finished before the checks.
  threads.clear();
  for (int t = 0; t < 8; ++t) {
    for (int k = 0; k < 200; ++k) {
      const auto v = m.GetSock(t * 1000 + k);
      // Even keys were removed after their update; odd keys keep "y".
      if (k % 2 == 0) {
        EXPECT_FALSE(v.has_value());
      } else {
        EXPECT_EQ(v, "y");
      }
    }
  }
}

TEST(Identifier, HasPrefixLengthAndAlphabet) {
  for (int i = 0; i < 100; ++i) {
    const std::string id = gentoken::GenerateRandomStringConsumer(30);
    // The prefix "KXQ-" is four characters, so 30 random characters give 34.
    ASSERT_EQ(id.size(), 34u);
    EXPECT_TRUE(id.starts_with("KXQ-"));
    EXPECT_EQ(id.find_first_not_of(gentoken::kAlphabet, 4), std::string::npos) << id;
  }
  // Two successive identifiers must differ.
  EXPECT_NE(gentoken::GenerateRandomStringConsumer(30), gentoken::GenerateRandomStringConsumer(30));
}

}  // namespace
