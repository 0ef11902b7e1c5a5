#pragma once
// A rule's action on one file: copy or move it into the target folder, or delete it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "async_task/claim_registry.h"
#include "modules/file_guard/file_guard.h"
#include "modules/rule_engine/types.h"
#include "platform/target_tree.h"

namespace kestrav::rule_engine {

// Where a rule's copies and moves go (and an intercept's). A run's target is the folder the run
// resolved when it started: opened without links then when it exists, or by the first copy or
// move that needs it (which must still find it at the path resolved at the start). A watcher's or
// an intercept's target lives as long as they do and is looked for again whenever its folder went
// or another folder took its place (deleted and made again, a disk mounted again): resolved
// afresh from the path the user gave and made when missing. Every folder below is entered from it
// without following links; a link there, or a link in place of the target, refuses the file.
// One object serves a run's actions, or a watcher's, from any thread.
class RuleTarget {
 public:
  // For one run. `resolved`: the target with the user's links followed
  // (platform::resolve_user_path).
  explicit RuleTarget(std::filesystem::path resolved);

  // For a watcher or an intercept: `given` is the target as the user wrote it.
  static std::unique_ptr<RuleTarget> lasting(const std::filesystem::path& given);

  // The folder `sub` below the target (relative; empty: the target itself), created when
  // missing. The failure is the file's error text.
  file_guard::Outcome<platform::TargetFolder> folder(const std::filesystem::path& sub) const;

  // Whether `into`, given for `sub`, is still that folder: the target and the folders down to it
  // reached again without links lead to it.
  file_guard::Status still_there(const std::filesystem::path& sub, const platform::TargetFolder& into) const;

 private:
  using Tree = std::shared_ptr<const platform::TargetTree>;
  // `refind`: a lasting target whose folder went or changed is looked for again.
  file_guard::Outcome<Tree> tree(bool refind) const;
  // Opens (and makes) the target at `want`, under mu_.
  file_guard::Outcome<Tree> open_locked(const std::filesystem::path& want) const;
  std::string refusal(const std::filesystem::path& sub, const std::error_code& ec) const;
  std::filesystem::path current_path() const;

  std::optional<std::filesystem::path> given_;
  mutable std::mutex mu_;
  // The target's real path, as last resolved; under mu_.
  mutable std::filesystem::path path_;
  mutable Tree tree_;
  // The folders below the target that actions have entered since it was opened: a link found
  // there later appeared while the rule was busy.
  mutable std::set<std::string> entered_;
};

// Told when an action must wait for a claim that another action or task holds, with what it waits
// for (the path it wants, the holder's description), again when that changes, and with nullptr
// once the wait is over, however it ended.
using ClaimWaitReport = std::function<void(const ClaimConflict* waiting)>;

// Carries out `action_type` ("copy", "move" or "delete") on `file`. With a `base` folder that
// holds the file, copies and moves recreate the file's sub-folder below the target. A copy over
// a different file of the same name decides at the replace: a file that changed since (another
// file, another modification time) is kept and the copy discarded. A copy
// or move whose result is already in place, and a move or delete whose file is gone, answer
// skipped with "SKIPPED_IDENTICAL". The action claims what it changes (ClaimRegistry::claim_waiting) before it
// looks at it: another trigger's action on the same file is waited for (a stop of the caller ends
// that wait as it ends a wait for a stable file), and then judged afresh. Blocks; call it on a
// blocking thread.
// `walked_as` is the file's path as a walk from `base` found it, when a link to a folder on the
// way makes it differ from `file`: the sub-folders kept below the target follow it. `on_claim_wait`
// hears of the action's waits for a claim. With `watched` (the rule's watched folder, resolved), a
// move or delete leaves a file on another mount than that folder alone, answered Outside with the
// mount point ("outside the watched folder, reached through the mount {}"); the move or delete
// itself, anchored, refuses the file should it lie on another mount by then.
ActionOutcome execute_rule_action(const std::filesystem::path& file, const RuleTarget& target,
                                  std::string_view action_type, const std::optional<std::filesystem::path>& base,
                                  bool preserve_timestamps, const file_guard::GuardOptions& guard = {},
                                  const std::optional<std::filesystem::path>& walked_as = std::nullopt,
                                  const ClaimWaitReport& on_claim_wait = {},
                                  const std::optional<std::filesystem::path>& watched = std::nullopt);

// Why a watcher's move or delete leaves the folder (or link to a folder) `entry` that arrived in
// `watched` alone: a link to a folder outside the watched tree or on another mount, with the
// run's text for it; nullopt for anything else (a plain folder, a link into the tree).
std::optional<std::string> folder_link_outside(const std::filesystem::path& entry,
                                               const std::filesystem::path& watched);

// The same with the target resolved now, for one action on its own.
ActionOutcome execute_rule_action(const std::filesystem::path& file, std::string_view target_path,
                                  std::string_view action_type, const std::optional<std::filesystem::path>& base,
                                  bool preserve_timestamps, const file_guard::GuardOptions& guard = {},
                                  const std::optional<std::filesystem::path>& walked_as = std::nullopt);

}  // namespace kestrav::rule_engine
