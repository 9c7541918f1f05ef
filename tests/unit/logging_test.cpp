/*
 * Checks the console log line and the JSON log record. A console line shows a UTC stamp whose
 * microseconds are cut to four fraction digits, then the level, then the message in brackets. A
 * record holds five members in fixed order and must stay valid JSON whatever the message contains.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>

#include "logging/log.hpp"

namespace {

using namespace std::chrono;

// Sets TZ to UTC and calls tzset before each test, so the expected stamps end in UTC whatever zone
// the machine uses.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(UtcZone, ConsoleLineHasExactFormatWithCutFractions) {
  // 2026-12-14 13:03:19.042199 UTC: the fraction is cut to 0421, not rounded to 0422.
  const auto when = system_clock::time_point(seconds(1797253399)) + microseconds(42199);
  EXPECT_EQ(logging::console_line(logging::Level::Info, "getcreds Getting credentials", when),
            "[Mon, 14 Dec 2026 13:03:19.0421 UTC] INFO [getcreds Getting credentials]");
}

// 0 µs shows .0000, and 999999 is cut to .9999 rather than rounded into the next second. 99 µs is
// below one tenth of a millisecond, so it also shows .0000.
TEST_F(UtcZone, LevelsAndFractionEdges) {
  struct Case {
    logging::Level level;
    long micros;
    const char* expected;
  };
  const Case cases[] = {
      {logging::Level::Warn, 0, "[Mon, 14 Dec 2026 13:03:19.0000 UTC] WARN [x]"},
      {logging::Level::Error, 999999, "[Mon, 14 Dec 2026 13:03:19.9999 UTC] ERROR [x]"},
      {logging::Level::Info, 99, "[Mon, 14 Dec 2026 13:03:19.0000 UTC] INFO [x]"},
  };
  for (const auto& c : cases) {
    const auto when = system_clock::time_point(seconds(1797253399)) + microseconds(c.micros);
    EXPECT_EQ(logging::console_line(c.level, "x", when), c.expected);
  }
}

// The message holds quotes, a backslash, newline, tab and a 0x01 byte. Parsing the record back
// must return it unchanged, and PORT must come back as a number, not text.
TEST(LogRecord, StaysValidJsonWithQuotesAndControlCharacters) {
  const std::string message = "say \"hi\"\\ \n\t\x01 end";
  const std::string record = logging::log_record(message, "STRANDIX", "127.0.0.1", 8001, "a:1,b:2");
  const auto parsed = nlohmann::json::parse(record);
  EXPECT_EQ(parsed["MESSAGE"], message);
  EXPECT_EQ(parsed["SERVICE"], "STRANDIX");
  EXPECT_EQ(parsed["HOST"], "127.0.0.1");
  EXPECT_EQ(parsed["PORT"], 8001);
  EXPECT_EQ(parsed["KAFKA_CONNECT_BOOTSTRAP_SERVERS"], "a:1,b:2");
}

// Exact text: no spaces, and members in the order MESSAGE, SERVICE, HOST, PORT,
// KAFKA_CONNECT_BOOTSTRAP_SERVERS.
TEST(LogRecord, IsCompactWithMembersInOrder) {
  EXPECT_EQ(logging::log_record("m", "NOLVA", "h", 7, "a:1"),
            R"({"MESSAGE":"m","SERVICE":"NOLVA","HOST":"h","PORT":7,"KAFKA_CONNECT_BOOTSTRAP_SERVERS":"a:1"})");
}

}  // namespace
