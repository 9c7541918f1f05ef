// The identifier generator.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gentoken/gentoken.hpp"

namespace {

// A count of 0 must still give a present, empty result, not a failure.
TEST(GenerateRandomBytes, GivesExactlyTheAskedCount) {
  for (std::size_t n : {0u, 1u, 30u, 63u, 256u, 4096u}) {
    auto bytes = gentoken::GenerateRandomBytes(n);
    ASSERT_TRUE(bytes.has_value()) << n;
    EXPECT_EQ(bytes->size(), n);
  }
}

// Identifiers are "KXQ-" followed by n characters from kAlphabet, so the length is n + 4. For
// example, n = 0 yields just the four-character prefix.
TEST(GenerateRandomStringConsumer, PrefixLengthAndAlphabet) {
  struct Case {
    std::size_t n;
    std::size_t length;
  };
  const Case cases[] = {{0, 4}, {1, 5}, {30, 34}, {100, 104}};
  for (const auto& c : cases) {
    const std::string id = gentoken::GenerateRandomStringConsumer(c.n);
    EXPECT_EQ(id.size(), c.length) << c.n;
    EXPECT_TRUE(id.starts_with("KXQ-")) << id;
    for (char ch : id.substr(4)) EXPECT_NE(gentoken::kAlphabet.find(ch), std::string_view::npos) << id;
  }
}

// Pins the exact alphabet: ten digits, upper and lower case letters, and a dash.
TEST(GenerateRandomStringConsumer, AlphabetIsTheDocumentedSixtyThree) {
  EXPECT_EQ(gentoken::kAlphabet, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-");
  EXPECT_EQ(gentoken::kAlphabet.size(), 63u);
}

// 2000 identifiers with 30 random characters each must all differ, and together they must use
// every character of the alphabet.
TEST(GenerateRandomStringConsumer, IdentifiersDifferAndCoverTheAlphabet) {
  std::set<std::string> ids;
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = gentoken::GenerateRandomStringConsumer(30);
    ids.insert(id);
    for (char ch : id.substr(4)) seen.insert(ch);
  }
  EXPECT_EQ(ids.size(), 2000u);
  // 60,000 draws: every one of the 63 characters shows up.
  EXPECT_EQ(seen.size(), 63u);
}

}  // namespace
