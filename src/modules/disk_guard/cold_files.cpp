#include "modules/disk_guard/cold_files.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/anchored_entry.h"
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
  std::optional<std::error_code> failed;
  if (auto st = platform::stat_path(request.archive_path, true)) {
    if (st->kind != platform::FileKind::directory) failed = platform::errno_code(ENOTDIR);
  } else if (auto made = platform::make_folders(request.archive_path); !made) {
    failed = made.error();
  }
  if (failed) {
    result.errors.push_back(
        fmt::format(fmt::runtime(msg::kArchiveCreateFailed), request.archive_path, platform::describe_error(*failed)));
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
    const auto taken = std::filesystem::path(request.archive_path) / *name;
    if (platform::stat_path(taken, true)) {
      skip(entry, fmt::format(fmt::runtime(msg::kSkipNameTaken), taken.string()));
      ++handled;
      continue;
    }
    // A file written or replaced since the scan is not cold any more: it stays where it is.
    if (changed_since_scan(entry, seen)) {
      skip(entry, std::string(msg::kSkipChanged));
      ++handled;
      continue;
    }
    auto moved = steps.move(entry, seen);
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
