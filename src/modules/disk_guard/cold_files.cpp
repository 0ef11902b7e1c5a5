#include "modules/disk_guard/cold_files.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/anchored_entry.h"
#include "platform/fault_point.h"
#include "platform/file_ops.h"

namespace kestrav::disk_guard {
namespace {

constexpr std::uint64_t kDay = 86'400;

// The final file-name component, or nothing for a root, "." or "..".
std::optional<std::string> final_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// Whether the file at `path` is no longer the one the scan saw (another file of the name, or
// written since). A path that cannot be reached is left to the move, which names its failure.
bool changed_since_scan(const std::string& path, const file_guard::SeenItem& seen) {
  auto entry = platform::AnchoredEntry::open(file_guard::to_long_path(path));
  if (!entry) return false;
  auto checked = entry->check(seen);
  return !checked && (checked.error() == platform::EntryChange::entry_changed ||
                      checked.error() == platform::EntryChange::folder_changed);
}

}  // namespace

ColdScanResult select_cold_files(const std::vector<WalkedFile>& files, std::uint64_t days_threshold, std::int64_t now) {
  ColdScanResult out;
  const auto now_u = static_cast<std::uint64_t>(now < 0 ? 0 : now);
  for (const auto& f : files) {
    const auto accessed = static_cast<std::uint64_t>(f.info.accessed < 0 ? 0 : f.info.accessed);
    if (accessed >= now_u) continue;
    const std::uint64_t days = (now_u - accessed) / kDay;
    if (days < days_threshold) continue;
    out.total_size += f.info.size;
    // The file as it was seen: a regular file of its identity, size and last-write second.
    file_guard::SeenItem seen = file_guard::seen_file(f.info);
    seen.dev = f.dev;
    seen.ino = f.ino;
    seen.btime = f.btime;
    out.files.push_back(ColdFile{f.info, days, seen});
  }
  return out;
}

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

MigrateResult migrate_cold_files(const MigrateRequest& request, const CancelToken& token, const MigrationSteps& steps) {
  MigrateResult result;
  auto archive = platform::TargetTree::open(request.archive_path, true);
  if (!archive) {
    result.errors.push_back(fmt::format(fmt::runtime(msg::kArchiveCreateFailed), request.archive_path,
                                        platform::describe_error(archive.error())));
    return result;
  }

  const std::uint64_t total = request.files.size();
  std::uint64_t handled = 0;
  auto clock = std::chrono::steady_clock::now();
  auto skip = [&](const std::string& entry, std::string reason) {
    ++result.skipped;
    result.skipped_files.push_back(SkippedFile{entry, std::move(reason)});
  };
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    const std::string& entry = request.files[i];
    const file_guard::SeenItem seen = i < request.seen.size() ? request.seen[i] : file_guard::SeenItem{};
    if (token.is_cancelled()) {
      result.errors.emplace_back();
      break;
    }
    auto name = final_name(entry);
    if (!name) {
      result.errors.push_back(fmt::format(fmt::runtime(msg::kNoFileName), entry));
      skip(entry, std::string(msg::kSkipNoName));
      ++handled;
      continue;
    }
    platform::pause_point("cold-before-move");
    // The archive still the folder opened at the start, reached without links.
    auto into = archive->folder(archive->root(), false);
    if (!into) {
      const std::string why =
          platform::is_entry_change(into.error())
              ? file_guard::path_changed_text(request.archive_path, into.error(), file_guard::seen_since_start())
              : platform::describe_error(into.error());
      result.errors.push_back(fmt::format(fmt::runtime(msg::kMoveFailed), entry, why));
      skip(entry, fmt::format(fmt::runtime(msg::kSkipMoveFailed), why));
      ++handled;
      continue;
    }
    // The name is looked up in the folder opened (a link there counts as taken).
    const bool name_taken = [&] {
      auto taken = into->entry(*name);
      return taken && taken->stat(false).has_value();
    }();
    // A file written or replaced since the scan is not cold any more: it stays where it is.
    if (changed_since_scan(entry, seen)) {
      skip(entry, std::string(msg::kSkipChanged));
      ++handled;
      continue;
    }
    // A taken name holds either this file's own copy, from a move that was ended before its
    // source went (the move is finished now), or another file (the source stays).
    std::expected<bool, std::string> moved;
    if (name_taken) {
      moved = steps.finish(entry, seen, *into, *name);
      if (moved && !*moved) {
        skip(entry, fmt::format(fmt::runtime(msg::kSkipNameTaken), (into->path() / *name).string()));
        ++handled;
        continue;
      }
    } else {
      auto done = steps.move(entry, seen, *into);
      if (done) {
        moved = true;
      } else {
        moved = std::unexpected(done.error());
      }
    }
    if (!moved && file_guard::is_stopped(moved.error())) {
      // Cancelled while the move waited for the file to become stable, or during its copy: the
      // file stays untouched.
      result.errors.emplace_back();
      break;
    }
    if (moved) {
      steps.record(entry);
      ++result.migrated;
    } else if (moved.error().find("PERMISSION_DENIED") != std::string::npos) {
      result.errors.push_back(fmt::format(fmt::runtime(msg::kMoveDenied), entry));
      skip(entry, fmt::format(fmt::runtime(msg::kSkipMoveFailed), moved.error()));
    } else {
      result.errors.push_back(fmt::format(fmt::runtime(msg::kMoveFailed), entry, moved.error()));
      skip(entry, fmt::format(fmt::runtime(msg::kSkipMoveFailed), moved.error()));
    }
    ++handled;
    auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - clock).count() >= 100) {
      steps.emit(ProgressEvent{"", 0, 0, handled, total, std::string(msg::kStageMigrating)});
      clock = now;
    }
  }
  steps.emit(ProgressEvent{"", 0, 0, total, total, std::string(msg::kStageDone)});
  return result;
}

}  // namespace kestrav::disk_guard
