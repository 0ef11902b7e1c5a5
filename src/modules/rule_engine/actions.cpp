#include "modules/rule_engine/actions.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "modules/rule_engine/messages.h"
#include "platform/file_ops.h"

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
file_guard::SeenItem seen_now(const fs::path& p) {
  file_guard::SeenItem seen = file_guard::seen_since_start();
  if (auto own = platform::stat_path(file_guard::to_long_path(p), false)) {
    seen.kind = own->kind;
    seen.dev = own->dev;
    seen.ino = own->ino;
  }
  return seen;
}

// Gives the copy the source's last-write time; failures are ignored.
void stamp_like(const fs::path& copy, const FileStat& source) {
  auto f = platform::open_for_reading(file_guard::to_long_path(copy));
  if (f) (void)platform::set_modified_time(*f, source.mtime_sec, source.mtime_nsec);
}

ActionOutcome copy_file(const fs::path& file, const fs::path& target, bool preserve_timestamps,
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
    const fs::path destination = target / file.filename();
    if (stat_of(destination)) {
      auto src = stat_of(file);
      auto dst = stat_of(destination);
      if (src && dst) {
        if (identical_at_target(*src, *dst)) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
        // A different file of that name is replaced whole, or kept when the copy fails.
        auto replaced = file_guard::safe_copy_over(file, destination, preserve_timestamps, guard);
        if (!replaced) return ActionOutcome::failed(replaced.error());
        if (preserve_timestamps) (void)warn_if_modified();
        return ActionOutcome::done();
      }
    }
  }
  auto copied = file_guard::safe_copy(file, target, guard);
  if (!copied) return ActionOutcome::failed(copied.error());
  if (preserve_timestamps) {
    if (auto after = warn_if_modified()) stamp_like(*copied, *after);
  }
  return ActionOutcome::done();
}

}  // namespace

ActionOutcome execute_rule_action(const fs::path& file, std::string_view target_path, std::string_view action_type,
                                  const std::optional<fs::path>& base, bool preserve_timestamps,
                                  const file_guard::GuardOptions& guard, const std::optional<fs::path>& walked_as) {
  fs::path target{std::string(target_path)};
  const bool copy = action_type == "copy";
  const bool move = action_type == "move";
  if ((copy || move) && base) {
    if (auto sub = sub_folder(walked_as.value_or(file), *base); sub && !sub->empty()) {
      target /= *sub;
      if (auto made = platform::make_folders(file_guard::to_long_path(target)); !made) {
        return ActionOutcome::failed(fmt::format(fmt::runtime(msg::kCreateSubdirFailed), target.string(),
                                                 platform::describe_error(made.error())));
      }
    }
  }
  if (copy) return copy_file(file, target, preserve_timestamps, guard);
  if (move) {
    auto src = stat_of(file);
    if (!src) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
    file_guard::GuardOptions options = guard;
    options.source_seen = seen_now(file);
    if (file.has_filename()) {
      const fs::path destination = target / file.filename();
      if (stat_of(destination)) {
        auto again = stat_of(file);
        auto dst = stat_of(destination);
        if (again && dst && identical_at_target(*again, *dst)) {
          return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
        }
      }
    }
    auto moved = file_guard::safe_move(file, target, preserve_timestamps, options);
    if (!moved) return ActionOutcome::failed(moved.error());
    return ActionOutcome::done();
  }
  if (action_type == "delete") {
    auto src = stat_of(file);
    if (!src) return ActionOutcome::skipped(std::string(msg::kSkippedIdentical));
    if (src->kind == platform::FileKind::directory) {
      return ActionOutcome::failed(fmt::format(fmt::runtime(msg::kSafetyBlock), file.string()));
    }
    // The guarded delete keeps protected files and refuses links.
    auto deleted = file_guard::safe_delete(file, false, {}, seen_now(file));
    if (!deleted) return ActionOutcome::failed(deleted.error());
    return ActionOutcome::done();
  }
  return ActionOutcome::failed(fmt::format(fmt::runtime(msg::kUnsupportedAction), action_type));
}

}  // namespace kestrav::rule_engine
