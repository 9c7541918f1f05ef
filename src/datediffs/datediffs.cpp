#include "datediffs/datediffs.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace datediffs {
namespace {

using Wide = __int128;

// The counted instant lies this far into its calendar day.
constexpr Wide kSecondsIntoDay = 23 * 3600 + 30 * 60;
constexpr Wide kSecondsPerDay = 86400;

Wide floor_div(Wide a, Wide b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to year-month-1 (month 1..12) in the proleptic
// Gregorian calendar (H. Hinnant's days_from_civil), on wide integers so that
// any year a text can hold stays exact.
Wide days_from_civil(Wide year, Wide month) {
  year -= month <= 2;
  const Wide era = floor_div(year, 400);
  const Wide year_of_era = year - era * 400;
  const Wide day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const Wide day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::vector<std::string_view> split_dash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return pieces;
    start = dash + 1;
  }
}

}  // namespace

std::int64_t whole_number(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

std::optional<std::string_view> date_part(std::string_view stamp) {
  if (stamp.size() < kDateLength) return std::nullopt;
  return stamp.substr(0, kDateLength);
}

std::optional<std::int64_t> Checkdates(std::string_view date, Clock::time_point now) {
  const auto pieces = split_dash(date);
  if (pieces.size() < 3) return std::nullopt;
  const Wide year = whole_number(pieces[0]);
  const Wide month = whole_number(pieces[1]);
  const Wide day = whole_number(pieces[2]);

  // Month 13 is January of the next year, month 0 December of the one before.
  const Wide months_from_zero = month - 1;
  const Wide carried_year = year + floor_div(months_from_zero, 12);
  const Wide normal_month = months_from_zero - floor_div(months_from_zero, 12) * 12 + 1;
  // Day 0 is the last day of the previous month: days simply add on.
  const Wide day_number = days_from_civil(carried_year, normal_month) + (day - 1);
  const Wide instant_seconds = day_number * kSecondsPerDay + kSecondsIntoDay;

  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const Wide elapsed_ns = Wide(now_ns) - instant_seconds * 1'000'000'000;

  // Hours as a floating-point number: whole hours plus the remainder.
  constexpr Wide kNanosPerHour = Wide(3600) * 1'000'000'000;
  const Wide whole_hours = elapsed_ns / kNanosPerHour;
  const Wide remainder = elapsed_ns % kNanosPerHour;
  const double hours = static_cast<double>(whole_hours) + static_cast<double>(remainder) / 3.6e12;
  const double days = std::trunc(hours / 24.0);
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (days >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (days <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(days);
}

}  // namespace datediffs
