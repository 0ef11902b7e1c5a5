#pragma once
// A rule's action on one file: copy or move it into the target folder, or delete it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "modules/file_guard/file_guard.h"
#include "modules/rule_engine/types.h"

namespace kestrav::rule_engine {

// Carries out `action_type` ("copy", "move" or "delete") on `file`. With a `base` folder that
// holds the file, copies and moves recreate the file's sub-folder below `target_path`. A copy
// or move whose result is already in place, and a move or delete whose file is gone, answer
// skipped with "SKIPPED_IDENTICAL". Blocks; call it on a blocking thread.
// `walked_as` is the file's path as a walk from `base` found it, when a link to a folder on the
// way makes it differ from `file`: the sub-folders kept below the target follow it.
ActionOutcome execute_rule_action(const std::filesystem::path& file, std::string_view target_path,
                                  std::string_view action_type, const std::optional<std::filesystem::path>& base,
                                  bool preserve_timestamps, const file_guard::GuardOptions& guard = {},
                                  const std::optional<std::filesystem::path>& walked_as = std::nullopt);

}  // namespace kestrav::rule_engine
