// The largest-files scan. The walk lists folders ahead on worker threads but feeds the candidate
// set on one thread in walk order, so which of two equally large files stays at the border is
// the same as in a sequential walk.

#include "modules/disk_guard/top_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/types.h"
#include "platform/file_ops.h"
#include "platform/anchored_entry.h"
#include "platform/folder_walk_ahead.h"
#include "runtime/runtime.h"
#include "text/utf8.h"

namespace kestrav::disk_guard {
namespace {

// The heap's order: true when `a` ranks above `b`, so that the smallest (size, path) is the root.
bool heap_before(const TopFileEntry& a, const TopFileEntry& b) {
  if (a.size != b.size) return a.size > b.size;
  return a.path > b.path;
}

}  // namespace

json::Read<TopFilesRequest> read_top_files_request(const Json& value) {
  json::Record r(value, "TopFilesRequest", 2);
  TopFilesRequest out;
  out.mount_point = r.get<std::string>("mount_point");
  out.top_n = r.get<std::uint64_t>("top_n");
  return r.finish(std::move(out));
}

Json to_json(const TopFileEntry& entry) {
  Json j = Json::object();
  j["path"] = entry.path;
  j["name"] = entry.name;
  j["size"] = entry.size;
  j["extension"] = entry.extension ? Json(*entry.extension) : Json(nullptr);
  j["modified"] = entry.modified;
  return j;
}

void TopFileSet::offer(TopFileEntry entry) {
  if (heap_.size() < n_) {
    heap_.push_back(std::move(entry));
    std::push_heap(heap_.begin(), heap_.end(), heap_before);
    return;
  }
  if (heap_.empty() || entry.size <= heap_.front().size) return;
  std::pop_heap(heap_.begin(), heap_.end(), heap_before);
  heap_.back() = std::move(entry);
  std::push_heap(heap_.begin(), heap_.end(), heap_before);
}

std::vector<TopFileEntry> TopFileSet::take_sorted() {
  std::vector<TopFileEntry> out = std::move(heap_);
  heap_.clear();
  std::stable_sort(out.begin(), out.end(),
                   [](const TopFileEntry& a, const TopFileEntry& b) { return a.size > b.size; });
  return out;
}

void scan_top_files(const std::string& root, TopFileSet& set, const CancelToken& token) {
  if (token.is_cancelled()) return;
  platform::WalkHandlers handlers;
  handlers.on_entry = [&](const platform::WalkEntry& w) {
    if (token.is_cancelled()) return platform::WalkStep::stop;
    switch (w.entry.kind) {
      case platform::EntryKind::folder:
        return platform::WalkStep::descend;
      case platform::EntryKind::file:
        if (w.entry.size > 0 && set.admits(w.entry.size)) {
          std::string name = text::lossy_utf8(w.entry.name);
          auto extension = file_guard::extension_of(name);
          set.offer(TopFileEntry{text::lossy_utf8(w.path), std::move(name), w.entry.size, std::move(extension),
                                 w.entry.modified});
        }
        return platform::WalkStep::next;
      default:  // links, mount points, devices and unreadable entries
        return platform::WalkStep::next;
    }
  };
  // A folder's first entry is met only after the check above, so the token is also read
  // before every folder.
  platform::walk_tree_ahead(root, handlers);
}

std::vector<TopFileEntry> largest_files(const std::string& mount_point, std::uint64_t top_n, const CancelToken& token) {
  TopFileSet set(static_cast<std::size_t>(std::min(top_n, kMaxTopFiles)));
  scan_top_files(mount_point, set, token);
  std::vector<TopFileEntry> found = set.take_sorted();
  // Dropped entries are not replaced by smaller files: the answer may hold fewer than n.
  std::erase_if(found, [](const TopFileEntry& e) { return file_guard::is_protected(e.path); });
  return found;
}

std::string top_files_log_detail(const std::string& mount_point, const std::vector<TopFileEntry>& entries) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::string firsts;
  for (std::size_t i = 0; i < entries.size() && i < 5; ++i) {
    if (i > 0) firsts += ", ";
    firsts += fmt::format(msg::kTopFilesDetailEntry, entries[i].name, entries[i].size / kMiB);
  }
  return fmt::format(msg::kTopFilesDetail, mount_point, entries.size(), total / kMiB, firsts);
}

Result diskguard_scan_top_files(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<TopFilesRequest>("request", read_top_files_request);
  if (!request) return std::unexpected(request.error());
  if (!platform::stat_path(request->mount_point, true)) {
    return std::unexpected(fmt::format(msg::kPathNotFound, request->mount_point));
  }
  const std::string mount_point = request->mount_point;
  // The walk starts from the real folder, so that a row's path reaches its file without a link.
  const std::string root = platform::resolve_user_path(mount_point).string();
  const std::uint64_t top_n = request->top_n;

  std::vector<TopFileEntry> found;
  {
    // The id is removed when the job has ended, whichever way it ended.
    TaskGuard guard((*state)->tasks, std::string(msg::kTopFilesTask));
    std::string failure;
    auto ran = runtime::Runtime::get().run_blocking(
        [&root, top_n, token = guard.token()] { return largest_files(root, top_n, token); }, failure);
    if (!ran) return std::unexpected(call.join_failure(failure));
    found = std::move(*ran);
  }

  if (!found.empty()) {
    activity_log::log_operation((*state)->db, msg::kModule, msg::kTopFilesAction,
                                top_files_log_detail(mount_point, found), true, std::nullopt);
  }
  Json out = Json::array();
  for (const auto& e : found) out.push_back(to_json(e));
  return out;
}

}  // namespace kestrav::disk_guard
