// The day count of the inactivity alerts, against a fixed "now".
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "datediffs/datediffs.hpp"

namespace {

using namespace std::chrono;

// Builds a UTC time point at minute precision from a calendar day plus hour and minute; each
// case's fixed "now" comes from it.
sys_time<minutes> at(year_month_day day, int hour, int minute) {
  return sys_days(day) + hours(hour) + minutes(minute);
}

// One table row: a label used as the test name, the date text given to Checkdates, the moment it
// is counted against, and the expected day count, or nullopt when the text cannot be counted.
struct DayCase {
  const char* name;
  const char* date;
  sys_time<minutes> now;
  std::optional<std::int64_t> days;
};

// Lets gtest name a failing case by its label rather than dumping the struct's bytes.
void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class Checkdates : public ::testing::TestWithParam<DayCase> {};

// The count switches at 23:30 UTC, not at midnight. In the limit rows, 23:29 on D+31 still gives
// 30, while 23:30 gives 31.
TEST_P(Checkdates, CountsWholeDaysSince2330UtcOfTheDate) {
  const DayCase& c = GetParam();
  EXPECT_EQ(datediffs::Checkdates(c.date, c.now), c.days) << c.date;
}

// The shared "now" day of most rows, always taken at 10:00.
constexpr auto kMar31 = 2024y / March / 31;

INSTANTIATE_TEST_SUITE_P(
    Table, Checkdates,
    ::testing::Values(
        // Last read on D = 29 Feb: at 10:00 on D + 31 the count is 30, equal to a limit of 30.
        DayCase{"LimitDayMorning", "2024-02-29", at(kMar31, 10, 0), 30},
        DayCase{"LimitDayJustBefore2330", "2024-02-29", at(kMar31, 23, 29), 30},
        DayCase{"LimitDayAt2330", "2024-02-29", at(kMar31, 23, 30), 31},
        // 0 from 23:30 on the day before D until 23:30 on the day after D.
        DayCase{"DayBeforeJustAfter2330", "2024-03-01", at(2024y / February / 29, 23, 31), 0},
        DayCase{"DayBeforeJustBefore2330", "2024-03-01", at(2024y / February / 29, 23, 29), -1},
        DayCase{"DayAfterJustBefore2330", "2024-03-01", at(2024y / March / 2, 23, 29), 0},
        DayCase{"DayAfterAt2330", "2024-03-01", at(2024y / March / 2, 23, 30), 1},
        DayCase{"FutureDateIsNegative", "2024-04-30", at(kMar31, 10, 0), -30},
        // Out-of-range months and days carry over.
        DayCase{"Month13IsJanuaryOfNextYear", "2023-13-01", at(kMar31, 10, 0), 89},
        DayCase{"Month0IsDecemberOfYearBefore", "2024-00-31", at(kMar31, 10, 0), 90},
        DayCase{"Day0IsLastDayOfPreviousMonth", "2024-03-00", at(kMar31, 10, 0), 30},
        DayCase{"Day32CarriesIntoNextMonth", "2024-01-60", at(kMar31, 10, 0), 30},
        DayCase{"PieceThatIsNoNumberCountsAs0", "2024-xx-31", at(kMar31, 10, 0), 90},
        DayCase{"ExtraPiecesAreIgnored", "2024-02-29-junk", at(kMar31, 10, 0), 30},
        DayCase{"TwoPiecesCannotBeCounted", "2024-02", at(kMar31, 10, 0), std::nullopt},
        DayCase{"NoDashCannotBeCounted", "20240229", at(kMar31, 10, 0), std::nullopt}));

// Pieces at the int64 limit. A far-future year must give exactly the int64 minimum, and huge month
// and day pieces must still give a negative count. Year 0 is counted forward across the whole
// calendar to "now".
TEST(CheckdatesExtremes, HugePiecesNeitherOverflowNorCrash) {
  const auto now = at(kMar31, 10, 0);
  const auto far_future = datediffs::Checkdates("9223372036854775807-12-31", now);
  const auto huge_month_and_day = datediffs::Checkdates("2024-9223372036854775807-9223372036854775807", now);
  const auto year_zero = datediffs::Checkdates("0-01-01", now);
  ASSERT_TRUE(far_future);
  EXPECT_EQ(*far_future, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(huge_month_and_day);
  EXPECT_LT(*huge_month_and_day, 0);
  ASSERT_TRUE(year_zero);
  EXPECT_EQ(*year_zero, 739340);  // 0000-01-01 to 2024-03-31, less the 13.5 hours
}

// date_part returns the first ten characters only when the text has at least ten. A nine-character
// date without a leading zero, or empty text, gives nullopt.
TEST(DatePart, TakesTheFirstTenCharactersOrNothing) {
  EXPECT_EQ(datediffs::date_part("2024-02-29T09:00:00+01:00"), "2024-02-29");
  EXPECT_EQ(datediffs::date_part("2024-02-29"), "2024-02-29");
  EXPECT_EQ(datediffs::date_part("2024-2-29"), std::nullopt);
  EXPECT_EQ(datediffs::date_part(""), std::nullopt);
}

// whole_number accepts an optional single sign followed by decimal digits that fill the whole
// text. Anything else, including a trailing space, a decimal point, two signs or empty text, gives
// 0 rather than an error.
TEST(WholeNumber, DecimalIntegersWithASignElse0) {
  EXPECT_EQ(datediffs::whole_number("30"), 30);
  EXPECT_EQ(datediffs::whole_number("+30"), 30);
  EXPECT_EQ(datediffs::whole_number("-4"), -4);
  EXPECT_EQ(datediffs::whole_number("abc"), 0);
  EXPECT_EQ(datediffs::whole_number("30 "), 0);
  EXPECT_EQ(datediffs::whole_number("3.5"), 0);
  EXPECT_EQ(datediffs::whole_number("+-3"), 0);
  EXPECT_EQ(datediffs::whole_number(""), 0);
}

}  // namespace
