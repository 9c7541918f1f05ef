#pragma once
// The day count of the inactivity alerts: whole days since 23:30 UTC of a
// calendar date.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace datediffs {

using Clock = std::chrono::system_clock;

// Days from `date` ("year-month-day"; the first three "-"-separated pieces,
// each a decimal integer or 0) at 23:30:00 UTC to `now`: the elapsed time in
// hours divided by 24, truncated toward zero, so future dates count negative.
// Month and day out of range carry over as in the proleptic Gregorian
// calendar. Nothing when the text has fewer than three pieces.
std::optional<std::int64_t> Checkdates(std::string_view date, Clock::time_point now = Clock::now());

// How many characters of a stored date and time the alerts read.
inline constexpr std::size_t kDateLength = 10;

// The date part of a stored timestamp: its first kDateLength characters, or
// nothing when it is shorter.
std::optional<std::string_view> date_part(std::string_view stamp);

// A decimal integer with an optional sign; anything else is 0.
std::int64_t whole_number(std::string_view text);

}  // namespace datediffs
