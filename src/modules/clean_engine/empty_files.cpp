/*
 * Walks a folder tree for zero-byte regular files and, as a separate step, works through a
 * request's paths and deletes them. The scan lower-cases both the exclusions and the paths it
 * tests, so case does not matter; folders are tested by prefix, files by substring. The two steps
 * share no state: size and kind are checked again at deletion time. The deletion loop takes its
 * delete function as a parameter and does the counting, error collection and progress events
 * itself.
 */
#include "modules/clean_engine/empty_files.h"

#include <fmt/format.h>

#include "modules/clean_engine/messages.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::clean_engine {

std::vector<std::string> normalize_exclusions(const std::vector<std::string>& exclude_paths) {
  std::vector<std::string> out;
  for (const auto& entry : exclude_paths) {
    std::string_view e = entry;
    while (!e.empty() && (e.back() == '/' || e.back() == '\\')) e.remove_suffix(1);
    // "/Data/Tmp//" is kept as "/data/tmp", while "/" loses its only character and is dropped
    // here. An empty exclusion would be a prefix of every path and would hide everything.
    if (e.empty()) continue;
    out.push_back(platform::unicode_lower(e));
  }
  return out;
}

std::string lowered_path(std::string_view path) { return platform::unicode_lower(text::lossy_utf8(path)); }

bool starts_with_any(const std::string& lowered, const std::vector<std::string>& exclusions) {
  for (const auto& e : exclusions) {
    if (lowered.starts_with(e)) return true;
  }
  return false;
}

bool contains_any(const std::string& lowered, const std::vector<std::string>& exclusions) {
  for (const auto& e : exclusions) {
    if (lowered.find(e) != std::string::npos) return true;
  }
  return false;
}

void scan_empty_files(const std::string& folder, std::vector<file_guard::FileInfo>& files,
                      const std::vector<std::string>& exclude_paths, bool recursive) {
  if (files.size() > msg::kMaxResults) return;
  const auto exclusions = normalize_exclusions(exclude_paths);
  if (starts_with_any(lowered_path(folder), exclusions)) return;

  platform::walk_tree(
      folder, {.on_entry = [&](const platform::WalkEntry& w) {
        const auto& e = w.entry;
        if (e.kind == platform::EntryKind::folder) {
          // The limit is tested before a descent, not per file, so the folder being listed may
          // push the list past it: 999,999 entries still allow a descent, 1,000,000 do not.
          if (!recursive || files.size() > msg::kMaxResults) return platform::WalkStep::next;
          if (starts_with_any(lowered_path(w.path), exclusions)) return platform::WalkStep::next;
          return platform::WalkStep::descend;
        }
        // Only regular files: links, pipes, sockets and devices are never listed.
        if (e.kind != platform::EntryKind::file || e.size != 0) return platform::WalkStep::next;
        // With the exclusion "cache", the folder "/a/cache" is entered, since its path does not
        // start with that text, but its files are dropped here.
        if (contains_any(lowered_path(w.path), exclusions)) return platform::WalkStep::next;
        files.push_back(file_guard::make_file_info(std::string(w.path), 0, e.modified, e.modified_nsec, e.accessed, 0));
        return platform::WalkStep::next;
      }});
}

file_guard::Status delete_empty_file(const std::string& path, bool use_trash) {
  return file_guard::safe_delete(path, use_trash, [&path](const platform::FileStat& now) -> file_guard::Status {
    if (now.kind != platform::FileKind::regular || now.size != 0) {
      return std::unexpected(fmt::format(fmt::runtime(msg::kFileNotEmpty), path));
    }
    return {};
  });
}

CleanExecuteResult run_clean_execute(const CleanExecuteRequest& request, bool use_trash, const Emit& emit) {
  return run_deletions(
      request, [use_trash](const std::string& path) { return delete_empty_file(path, use_trash); }, emit);
}

CleanExecuteResult run_deletions(const CleanExecuteRequest& request,
                                 const std::function<file_guard::Status(const std::string&)>& remove,
                                 const Emit& emit) {
  CleanExecuteResult result;
  ProgressPacer pacer;
  const std::uint64_t n = request.files.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    auto done = remove(request.files[i]);
    // A failure does not end the run, so at the end `deleted` plus the number of errors equals n.
    if (done) {
      ++result.deleted;
      result.rows.done.push_back(request.files[i]);
    } else {
      result.errors.push_back(done.error());
      result.rows.failed.push_back(RowFailure{request.files[i], done.error()});
    }
    if (pacer.due()) emit(ProgressEvent{request.task_id, 0, 0, i + 1, n, std::string(msg::kStageDeleting)});
  }
  // Sent past the pacer, so a short run or an empty request (0 of 0) still gets its final event.
  emit(ProgressEvent{request.task_id, 0, 0, n, n, std::string(msg::kStageDone)});
  return result;
}

}  // namespace kestrav::clean_engine
