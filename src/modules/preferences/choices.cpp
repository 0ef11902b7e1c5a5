/*
 * Looks a value up in the choice's accepted list and, when it is missing, builds the refusal text,
 * with names_view selecting the wording that leaves the list out.
 */
#include "modules/preferences/choices.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestrav::preferences {

std::optional<std::string> refuse_choice(const Choice& choice, std::string_view value) {
  if (std::ranges::find(choice.accepted, value) != choice.accepted.end()) return std::nullopt;
  if (choice.names_view) return fmt::format("unsupported view: {}", value);
  return fmt::format(": {}: {}", value, fmt::join(choice.accepted, ", "));
}

}  // namespace kestrav::preferences
