#pragma once
// The text form of day schedules: "D-09:00" (daily), "W3-18:30" or "3-18:30" (weekly, 1 =
// Monday), "M15-08:00" (monthly), or a bare time of day (daily). One reading for every module
// that stores such texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrav::text {

enum class ScheduleKind { Daily, Weekly, Monthly };

struct DaySchedule {
  ScheduleKind kind = ScheduleKind::Daily;
  std::uint8_t day = 0;  // Weekly: 1 (Monday) to 7 (Sunday); Monthly: 1 to 31; Daily: unused
  std::string time;      // the time-of-day part as written
  bool operator==(const DaySchedule&) const = default;
};

// Reads a schedule text; never fails. The first form that matches decides: "D-" and the time;
// "M", a day 1-31, "-" and the time; "W", a weekday 1-7, "-" and the time; a weekday 1-7, "-"
// and the time; otherwise daily with the whole text as the time. Day numbers are decimal
// digits with an optional leading '+', within 8 bits; a lettered form whose number fails falls
// through to the later forms.
DaySchedule parse_day_schedule(std::string_view text);

// "H:M" as seconds since midnight (hour <= 23, minute <= 59, each a decimal number with an
// optional leading '+' within 32 bits); nothing for every other text.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text);

}  // namespace kestrav::text
