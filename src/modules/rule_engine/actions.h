#pragma once
// A rule's action on one file: copy or move it into the target folder, or delete it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "modules/file_guard/file_guard.h"
#include "modules/rule_engine/types.h"
#include "platform/target_tree.h"

namespace kestrav::rule_engine {

// Where a rule's copies and moves go (and an intercept's): the target folder as the run, the
// watcher or the intercept resolved it when it started. It is opened without links then when it
// exists, or by the first copy or move that needs it (which must still find it at the path
// resolved at the start). Every folder below is entered from it without following links; a link
// there, or a target swapped since, refuses the file. One object serves a run's actions, or a
// watcher's, from any thread.
class RuleTarget {
 public:
  // `resolved`: the target with the user's links followed (platform::resolve_user_path).
  explicit RuleTarget(std::filesystem::path resolved);

  const std::filesystem::path& path() const { return path_; }

  // The folder `sub` below the target (relative; empty: the target itself), created when
  // missing. The failure is the file's error text.
  file_guard::Outcome<platform::TargetFolder> folder(const std::filesystem::path& sub) const;

  // Whether `into`, given for `sub`, is still that folder: the target and the folders down to it
  // reached again without links lead to it.
  file_guard::Status still_there(const std::filesystem::path& sub, const platform::TargetFolder& into) const;

 private:
  file_guard::Outcome<const platform::TargetTree*> tree() const;
  std::string refusal(const std::filesystem::path& sub, const std::error_code& ec) const;

  std::filesystem::path path_;
  mutable std::mutex mu_;
  mutable std::optional<platform::TargetTree> tree_;
  // The folders below the target that actions of this run have entered: a link found there
  // later appeared while the run was busy.
  mutable std::set<std::string> entered_;
};

// Carries out `action_type` ("copy", "move" or "delete") on `file`. With a `base` folder that
// holds the file, copies and moves recreate the file's sub-folder below the target. A copy over
// a different file of the same name decides at the replace: a file that changed since (another
// file, another modification time) is kept and the copy discarded. A copy
// or move whose result is already in place, and a move or delete whose file is gone, answer
// skipped with "SKIPPED_IDENTICAL". Blocks; call it on a blocking thread.
// `walked_as` is the file's path as a walk from `base` found it, when a link to a folder on the
// way makes it differ from `file`: the sub-folders kept below the target follow it.
ActionOutcome execute_rule_action(const std::filesystem::path& file, const RuleTarget& target,
                                  std::string_view action_type, const std::optional<std::filesystem::path>& base,
                                  bool preserve_timestamps, const file_guard::GuardOptions& guard = {},
                                  const std::optional<std::filesystem::path>& walked_as = std::nullopt);

// The same with the target resolved now, for one action on its own.
ActionOutcome execute_rule_action(const std::filesystem::path& file, std::string_view target_path,
                                  std::string_view action_type, const std::optional<std::filesystem::path>& base,
                                  bool preserve_timestamps, const file_guard::GuardOptions& guard = {},
                                  const std::optional<std::filesystem::path>& walked_as = std::nullopt);

}  // namespace kestrav::rule_engine
