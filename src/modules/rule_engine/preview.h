#pragma once
// Which files an unsaved rule would pick right now. Changes nothing.

#include "json/json.h"
#include "modules/rule_engine/types.h"

namespace kestrav::rule_engine {

inline constexpr std::size_t kPreviewLimit = 500;

// The files of the request's watch path (the path itself when it names a file) that pass its
// pattern and conditions, among the first 500 found, as {link, modified, name, passed_over, path,
// relative_path, size} objects (`link`: the link to a folder the file was reached through, or null;
// `passed_over`: for a move or delete, why the rule would leave the file alone, or null);
// or "PATH_NOT_FOUND: {}" when the watch path cannot be read. Blocks.
Result preview_rule(const RuleCreateRequest& request);

}  // namespace kestrav::rule_engine
