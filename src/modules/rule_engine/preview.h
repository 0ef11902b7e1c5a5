#pragma once
// Which files an unsaved rule would pick right now. Changes nothing.

#include "json/json.h"
#include "modules/rule_engine/types.h"

namespace kestrav::rule_engine {

inline constexpr std::size_t kPreviewLimit = 500;

// The files of the request's watch path (the path itself when it names a file) that pass its
// pattern and conditions, among the first 500 found, as {file_link, link, modified, mount, name,
// passed_over, path, relative_path, size} objects (`file_link`: the entry is itself a link to a
// file; `link`: the link to a folder the file was reached through, or null; `mount`: the mount
// point through which it lies on another mount than the watched folder, or null; `passed_over`:
// for a move or delete, why the rule would leave the file alone as outside the watched folder, or
// null);
// or "PATH_NOT_FOUND: {}" when the watch path cannot be read. Blocks.
Result preview_rule(const RuleCreateRequest& request);

}  // namespace kestrav::rule_engine
