#pragma once
// Reading the stored log settings.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrav::activity_log {

// A stored number: one optional leading "+", then one or more ASCII digits and nothing else,
// no larger than `max`. Anything else reads as nothing.
std::optional<std::uint64_t> parse_stored_number(std::string_view text, std::uint64_t max);

}  // namespace kestrav::activity_log
