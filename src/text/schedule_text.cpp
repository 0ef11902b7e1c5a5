/*
 * Turns stored schedule texts into a kind, a day number and a time, and times of day into seconds.
 * parse_day_schedule() tries the forms in a fixed order, using numbered() for those with a day,
 * and leaves the time part unchecked. parse_time_of_day() judges such a part on its own; both rely
 * on parse_number() for digits.
 */
#include "text/schedule_text.h"

#include <limits>

namespace kestrav::text {
namespace {

// An unsigned decimal with an optional leading '+', no more than `max`.
std::optional<std::uint64_t> parse_number(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v within max, so with the 8-bit and 32-bit limits used here
    // the next step cannot overflow 64 bits.
    if (v > max) return std::nullopt;
  }
  return v;
}

// "<number>-<rest>" with the number from 1 to `last`.
std::optional<DaySchedule> numbered(std::string_view s, ScheduleKind kind, std::uint64_t last) {
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto n = parse_number(s.substr(0, dash), std::numeric_limits<std::uint8_t>::max());
  if (!n || *n < 1 || *n > last) return std::nullopt;
  return DaySchedule{kind, static_cast<std::uint8_t>(*n), std::string(s.substr(dash + 1))};
}

}  // namespace

DaySchedule parse_day_schedule(std::string_view text) {
  if (text.starts_with("D-")) return DaySchedule{ScheduleKind::Daily, 0, std::string(text.substr(2))};
  if (text.starts_with("M")) {
    if (auto s = numbered(text.substr(1), ScheduleKind::Monthly, 31)) return *s;
  }
  if (text.starts_with("W")) {
    if (auto s = numbered(text.substr(1), ScheduleKind::Weekly, 7)) return *s;
  }
  // "M32-08:00" gets here too: 32 is over 31 and "M32" is no number, so the whole text becomes a
  // daily time.
  if (auto s = numbered(text, ScheduleKind::Weekly, 7)) return *s;
  return DaySchedule{ScheduleKind::Daily, 0, std::string(text)};
}

std::optional<std::uint32_t> parse_time_of_day(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto hour = parse_number(text.substr(0, colon), std::numeric_limits<std::uint32_t>::max());
  auto minute = parse_number(text.substr(colon + 1), std::numeric_limits<std::uint32_t>::max());
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // "9:5" gives 9 * 3600 + 5 * 60 = 32700.
  return static_cast<std::uint32_t>(*hour * 3600 + *minute * 60);
}

}  // namespace kestrav::text
