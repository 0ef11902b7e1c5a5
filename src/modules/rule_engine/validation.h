#pragma once
// The checks every created or edited rule passes before it is stored.

#include <string>
#include <string_view>

#include "modules/rule_engine/types.h"
#include "state/db.h"

namespace kestrav::rule_engine {

using Check = std::expected<void, std::string>;

// Trailing '/' and '\' removed, '\' turned into '/', lower-cased by the Unicode mapping.
std::string normalize_rule_path(std::string_view path);

// The pattern, its type, the action, and the two folders' traversal and containment.
Check validate_rule_request(std::string_view pattern, std::string_view pattern_type, std::string_view action_type,
                            std::string_view watch_path, std::string_view target_path);

// Refuses a target equal to the watch folder or leading back to it through the stored copy and
// move rules (and the rule under test).
Check check_rule_cycle(db::Connection& conn, std::string_view watch_path, std::string_view target_path);

}  // namespace kestrav::rule_engine
