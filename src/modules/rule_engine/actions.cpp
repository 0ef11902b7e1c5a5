#include "modules/rule_engine/actions.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "async_task/claim_registry.h"
#include "modules/file_guard/messages.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/walk.h"
#include "platform/anchored_entry.h"
#include "platform/fault_point.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;
using platform::FileStat;

std::optional<FileStat> stat_of(const fs::path& p) {
  auto st = platform::stat_path(file_guard::to_long_path(p), true);
  if (!st) return std::nullopt;
  return *st;
}

std::int64_t clamp_epoch(std::int64_t t) { return t < 0 ? 0 : t; }

// The destination already holds this file: the same length, and written no earlier.
bool identical_at_target(const FileStat& source, const FileStat& destination) {
  return source.size == destination.size && clamp_epoch(destination.mtime_sec) >= clamp_epoch(source.mtime_sec);
}

// The file's folder below `base`, when the file lies inside it ("" directly in it).
std::optional<fs::path> sub_folder(const fs::path& file, const fs::path& base) {
  fs::path rel = file.lexically_relative(base);
  if (rel.empty() || rel.native().starts_with("..") || rel.is_absolute()) return std::nullopt;
  return rel.parent_path();
}

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count();
}

// The file as the action found it (its own entry, a link not followed): the move or delete acts
// on that file only, reached without links.
// `stay_on`: the mount it and its folder must still lie on when the action comes.
file_guard::SeenItem seen_now(const fs::path& p, const std::optional<platform::MountOf>& stay_on) {
  file_guard::SeenItem seen = file_guard::seen_since_start();
  seen.mount = stay_on;
  if (auto own = platform::stat_path(file_guard::to_long_path(p), false)) {
    seen.kind = own->kind;
    seen.dev = own->dev;
    seen.ino = own->ino;
  }
  return seen;
}

// Gives the copy (named in `into`) the source's last-write time; failures are ignored.
void stamp_like(const platform::TargetFolder& into, const fs::path& copy, const FileStat& source) {
  auto entry = into.entry(copy.filename().string());
  if (!entry) return;
  auto f = entry->open_for_reading();
  if (f) (void)platform::set_modified_time(*f, source.mtime_sec, source.mtime_nsec);
}

// The path with a trailing separator dropped, made absolute and folded, for comparing.
fs::path folded(const fs::path& p) {
  fs::path out = file_guard::to_long_path(p).lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The identity and the modification time of the file a replace was decided on.
bool same_file_as_decided(const FileStat& decided, const FileStat& now) {
  return now.dev == decided.dev && now.ino == decided.ino && now.size == decided.size &&
         now.mtime_sec == decided.mtime_sec && now.mtime_nsec == decided.mtime_nsec &&
         !platform::birth_times_differ(decided.btime, now.btime);
}

ActionOutcome copy_file(const fs::path& file, const RuleTarget& target, const fs::path& sub,
                        const platform::TargetFolder& into, bool preserve_timestamps,
                        const file_guard::GuardOptions& guard) {
  const std::int64_t started = now_seconds();
  auto warn_if_modified = [&] {
    auto after = stat_of(file);
    if (after && after->mtime_sec > started) {
      fmt::print(stderr, fmt::runtime(msg::kSourceModifiedDuringCopy), file.string());
    }
    return after;
  };
  if (file.has_filename()) {
    const std::string name = file.filename().string();
    auto entry = into.entry(name);
    // The file of that name in the target as it is now, reached without links; only a regular
    // file is replaced (a link there is never written through: the copy takes a free name).
    auto dst = entry ? entry->stat(false) : platform::SysResult<FileStat>(std::unexpected(entry.error()));
    auto src = stat_of(file);
    if (dst && src && dst->kind == platform::FileKind::regular) {
      // A save within the second of the last copy looks identical by its times alone.
      if (!guard.source_changed && identical_at_target(*src, *dst)) {
        return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
      }
      // A different file of that name is replaced whole, or kept when the copy fails. Whether
      // it is replaced is decided again right before the replace: the file the copy was decided
      // on, in the folder it was decided in.
      const FileStat decided = *dst;
      const fs::path shown = into.path() / name;
      auto check = [&](const FileStat& now) -> file_guard::Status {
        if (!same_file_as_decided(decided, now)) {
          return std::unexpected(fmt::format(fmt::runtime(msg::kTargetChangedBeforeReplace), shown.string()));
        }
        return target.still_there(sub, into);
      };
      auto replaced = file_guard::safe_copy_over(file, into, name, preserve_timestamps, check, guard);
      if (!replaced) return ActionOutcome::failed(replaced.error());
      if (preserve_timestamps) (void)warn_if_modified();
      return ActionOutcome::done();
    }
  }
  auto copied = file_guard::safe_copy(file, into, guard);
  if (!copied) return ActionOutcome::failed(copied.error());
  if (preserve_timestamps) {
    if (auto after = warn_if_modified()) stamp_like(into, *copied, *after);
  }
  return ActionOutcome::done();
}

// The move of a claimed file into `into`.
ActionOutcome move_file(const fs::path& file, const platform::TargetFolder& into, bool preserve_timestamps,
                        const file_guard::GuardOptions& guard, const std::optional<platform::MountOf>& stay_on) {
  auto src = stat_of(file);
  if (!src) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
  file_guard::GuardOptions options = guard;
  options.source_seen = seen_now(file, stay_on);
  if (file.has_filename()) {
    if (auto entry = into.entry(file.filename().string())) {
      auto dst = entry->stat(false);
      auto again = stat_of(file);
      if (again && dst && dst->kind == platform::FileKind::regular && identical_at_target(*again, *dst)) {
        return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
      }
    }
  }
  auto moved = file_guard::safe_move(file, into, preserve_timestamps, options);
  if (!moved) return ActionOutcome::failed(moved.error());
  return ActionOutcome::done();
}

// A copy (or a move's copy) whose source another program wrote meanwhile left nothing: once the
// file is quiet again it is tried once more, and that answer stands.
template <class Act>
ActionOutcome once_more_if_changed(const fs::path& file, const file_guard::GuardOptions& guard, Act&& act) {
  ActionOutcome first = act();
  if (first.kind != ActionOutcome::Kind::Failed || !file_guard::changed_while_copied(first.text)) return first;
  if (auto quiet = file_guard::wait_until_stable(file, guard.stable); !quiet) {
    return ActionOutcome::failed(quiet.error());
  }
  return act();
}

// Claims `paths` for the action on `file`, waiting for another trigger's action on them (or for a
// task that holds a folder around them); the caller's stop ends the wait as it ends a wait for a
// stable file. `report` hears of the wait and of its end.
file_guard::Outcome<Claim> claim_or_stop(const std::vector<fs::path>& paths, const fs::path& file,
                                         const file_guard::GuardOptions& guard, const ClaimWaitReport& report) {
  std::vector<fs::path> folded;
  folded.reserve(paths.size());
  for (const auto& p : paths) {
    fs::path f = p.lexically_normal();
    if (!f.has_filename() && f != f.root_path()) f = f.parent_path();
    folded.push_back(std::move(f));
  }
  bool waited = false;
  auto waiting = [&](const ClaimConflict& conflict) {
    if (report) report(&conflict);
    if (!waited) platform::pause_point("rule-claim-wait");
    waited = true;
  };
  auto claim = ClaimRegistry::process().claim_waiting(folded, fmt::format("a rule's action on {}", file.string()),
                                                      waiting, guard.stable.cancelled);
  if (waited && report) report(nullptr);
  if (!claim) return std::unexpected(fmt::format(fmt::runtime(file_guard::msg::kWaitCancelled), file.string()));
  return std::move(*claim);
}

// For a move or a delete of a rule with a watched folder: the mount the file must lie on (that
// folder's), or, for a file on another mount, why it is left alone.
struct MountCheck {
  std::optional<platform::MountOf> stay_on;
  std::optional<std::string> outside;
};
MountCheck check_mount(const fs::path& file, const std::optional<fs::path>& watched) {
  MountCheck out;
  if (!watched) return out;
  const fs::path folder = file_guard::to_long_path(*watched);
  auto st = platform::stat_path(folder, true);
  if (!st) return out;
  out.stay_on = platform::mount_of(*st);
  if (auto crossed = mount_crossed(file_guard::to_long_path(file).native(), folder.native(), *out.stay_on)) {
    out.outside = fmt::format(fmt::runtime(msg::kOutsideThroughMount), text::lossy_utf8(*crossed));
  }
  return out;
}

}  // namespace

std::optional<std::string> folder_link_outside(const fs::path& entry, const fs::path& watched) {
  const fs::path at = file_guard::to_long_path(entry);
  auto own = platform::stat_path(at, false);
  if (!own || own->kind != platform::FileKind::symlink) return std::nullopt;
  auto target = platform::stat_path(at, true);
  if (!target || target->kind != platform::FileKind::directory) return std::nullopt;
  auto folder = platform::stat_path(file_guard::to_long_path(watched), true);
  const bool elsewhere =
      !lies_within(platform::resolve_user_path(at).native(), platform::resolve_user_path(watched).native()) ||
      (folder && !platform::same_mount(platform::mount_of(*target), platform::mount_of(*folder)));
  if (!elsewhere) return std::nullopt;
  return fmt::format(fmt::runtime(msg::kOutsideWatchFolder), text::lossy_utf8(entry.native()));
}

RuleTarget::RuleTarget(fs::path resolved) : path_(std::move(resolved)) {
  if (path_.empty()) return;
  auto st = platform::stat_path(file_guard::to_long_path(path_), false);
  if (!st || st->kind != platform::FileKind::directory) return;
  if (auto opened = platform::TargetTree::open(file_guard::to_long_path(path_), false);
      opened && folded(opened->root()) == folded(path_)) {
    tree_ = std::make_shared<const platform::TargetTree>(std::move(*opened));
  }
}

std::unique_ptr<RuleTarget> RuleTarget::lasting(const fs::path& given) {
  auto target = std::make_unique<RuleTarget>(given.empty() ? fs::path() : platform::resolve_user_path(given));
  if (!given.empty()) target->given_ = given;
  return target;
}

fs::path RuleTarget::current_path() const {
  std::lock_guard lock(mu_);
  return path_;
}

file_guard::Outcome<RuleTarget::Tree> RuleTarget::open_locked(const fs::path& want) const {
  auto opened = platform::TargetTree::open(file_guard::to_long_path(want), true);
  if (!opened) {
    if (platform::is_entry_change(opened.error())) {
      return std::unexpected(file_guard::path_changed_text(want, opened.error(), file_guard::seen_since_start()));
    }
    if (platform::is_access_denied(opened.error())) {
      return std::unexpected(fmt::format(fmt::runtime(file_guard::msg::kMkdirDenied), want.string()));
    }
    return std::unexpected(fmt::format(fmt::runtime(file_guard::msg::kMkdirFailed), want.string(),
                                       platform::describe_error(opened.error())));
  }
  // A link that appeared on the path since it was resolved led the open elsewhere.
  if (folded(opened->root()) != folded(want)) {
    return std::unexpected(file_guard::path_changed_text(
        want, platform::make_error_code(platform::EntryChange::link_in_path), file_guard::seen_since_start()));
  }
  tree_ = std::make_shared<const platform::TargetTree>(std::move(*opened));
  path_ = want;
  entered_.clear();
  return tree_;
}

file_guard::Outcome<RuleTarget::Tree> RuleTarget::tree(bool refind) const {
  std::lock_guard lock(mu_);
  if (!given_) {
    if (tree_) return tree_;
    // Missing when the run started: created now, where the start resolved it to be.
    return open_locked(path_);
  }
  if (tree_) {
    if (!refind) return tree_;
    // The folder opened before, if its path still leads to it.
    auto root = tree_->folder(tree_->root(), false);
    if (root) return tree_;
    const std::error_code ec = root.error();
    const bool gone = platform::is_not_found(ec) || ec == platform::EntryChange::folder_changed;
    // A link in its place, or a folder that cannot be reached: the action meets it and is
    // refused as before.
    if (!gone) return tree_;
  }
  // Gone, another folder in its place, or never there: looked for again. A link where the real
  // folder was is not the user's: it stays refused, and nothing is made through it.
  const fs::path full = file_guard::to_long_path(path_);
  if (platform::first_link_on_path(full / "x")) {
    return std::unexpected(file_guard::path_changed_text(
        path_, platform::make_error_code(platform::EntryChange::link_in_path), file_guard::seen_since_start()));
  }
  // The user's own links are followed as they lead now, as a run's start follows them.
  return open_locked(platform::resolve_user_path(*given_));
}

std::string RuleTarget::refusal(const fs::path& sub, const std::error_code& ec) const {
  const fs::path root = current_path();
  const fs::path shown = sub.empty() ? root : root / sub;
  if (ec == platform::EntryChange::link_in_path && !sub.empty()) {
    // A link below the target: one on a folder this run has already entered appeared while it
    // ran; any other is refused as the link it is.
    auto link = platform::first_link_on_path(file_guard::to_long_path(shown));
    const bool at_root = link && folded(root).native().starts_with(folded(*link).native());
    bool entered_before = false;
    {
      std::lock_guard lock(mu_);
      entered_before = entered_.contains(sub.native());
    }
    if (!at_root && !entered_before) {
      return fmt::format(fmt::runtime(msg::kLinkBelowTarget), shown.string(),
                         link ? link->string() : shown.string());
    }
  }
  if (platform::is_entry_change(ec)) return file_guard::path_changed_text(shown, ec, file_guard::seen_since_start());
  return fmt::format(fmt::runtime(msg::kCreateSubdirFailed), shown.string(), platform::describe_error(ec));
}

file_guard::Outcome<platform::TargetFolder> RuleTarget::folder(const fs::path& sub) const {
  auto t = tree(true);
  if (!t) return std::unexpected(t.error());
  auto into = (*t)->folder(sub.empty() ? (*t)->root() : sub, true);
  if (!into) return std::unexpected(refusal(sub, into.error()));
  if (!sub.empty()) {
    std::lock_guard lock(mu_);
    entered_.insert(sub.native());
  }
  return std::move(*into);
}

file_guard::Status RuleTarget::still_there(const fs::path& sub, const platform::TargetFolder& into) const {
  // The tree the folder came from: a check looks, it never makes the target again.
  auto t = tree(false);
  if (!t) return std::unexpected(t.error());
  if (auto same = (*t)->still_leads_to(into); !same) return std::unexpected(refusal(sub, same.error()));
  return {};
}

ActionOutcome execute_rule_action(const fs::path& file, std::string_view target_path, std::string_view action_type,
                                  const std::optional<fs::path>& base, bool preserve_timestamps,
                                  const file_guard::GuardOptions& guard, const std::optional<fs::path>& walked_as) {
  const bool writes = action_type == "copy" || action_type == "move";
  const RuleTarget target(writes ? platform::resolve_user_path(fs::path(std::string(target_path))) : fs::path());
  return execute_rule_action(file, target, action_type, base, preserve_timestamps, guard, walked_as);
}

ActionOutcome execute_rule_action(const fs::path& file, const RuleTarget& target, std::string_view action_type,
                                  const std::optional<fs::path>& base, bool preserve_timestamps,
                                  const file_guard::GuardOptions& guard, const std::optional<fs::path>& walked_as,
                                  const ClaimWaitReport& on_claim_wait, const std::optional<fs::path>& watched) {
  const bool copy = action_type == "copy";
  const bool move = action_type == "move";
  if (copy || move) {
    platform::pause_point("rule-before-action");
    // A copy may read anywhere; a move stays on the watched folder's mount.
    const MountCheck mount = move ? check_mount(file, watched) : MountCheck{};
    if (mount.outside) return ActionOutcome::outside(*mount.outside);
    // The file's sub-folder below the target, entered (and made) from the target without links.
    fs::path sub;
    if (base) {
      if (auto below = sub_folder(walked_as.value_or(file), *base)) sub = *below;
    }
    auto into = target.folder(sub);
    if (!into) return ActionOutcome::failed(into.error());
    // The name the file takes in the target, and the file itself, which a move takes and a copy
    // reads: both wait for a task that holds it (an encryption that erases its folder, say).
    std::vector<fs::path> changes;
    if (file.has_filename()) changes.push_back(into->path() / file.filename());
    changes.push_back(file_guard::to_long_path(file));
    auto claim = claim_or_stop(changes, file, guard, on_claim_wait);
    if (!claim) return ActionOutcome::failed(claim.error());
    if (copy) {
      return once_more_if_changed(file, guard,
                                  [&] { return copy_file(file, target, sub, *into, preserve_timestamps, guard); });
    }
    return once_more_if_changed(file, guard,
                                [&] { return move_file(file, *into, preserve_timestamps, guard, mount.stay_on); });
  }
  if (action_type == "delete") {
    auto src = stat_of(file);
    if (!src) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
    const MountCheck mount = check_mount(file, watched);
    if (mount.outside) return ActionOutcome::outside(*mount.outside);
    if (src->kind == platform::FileKind::directory) {
      return ActionOutcome::failed(fmt::format(fmt::runtime(msg::kSafetyBlock), file.string()));
    }
    auto claim = claim_or_stop({file_guard::to_long_path(file)}, file, guard, on_claim_wait);
    if (!claim) return ActionOutcome::failed(claim.error());
    // Deleted by the action that held it meanwhile.
    if (!stat_of(file)) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
    // The guarded delete keeps protected files and refuses links.
    auto deleted = file_guard::safe_delete(file, false, {}, seen_now(file, mount.stay_on));
    if (!deleted) return ActionOutcome::failed(deleted.error());
    return ActionOutcome::done();
  }
  return ActionOutcome::failed(fmt::format(fmt::runtime(msg::kUnsupportedAction), action_type));
}

}  // namespace kestrav::rule_engine
