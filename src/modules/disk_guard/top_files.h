#pragma once
// The largest files below a folder: one walk of the whole tree that keeps only a bounded set of
// candidates, largest first in the answer, protected paths left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "dispatch/command.h"
#include "json/json.h"
#include "json/read.h"

namespace kestrav::disk_guard {

inline constexpr std::uint64_t kMaxTopFiles = 200;

// The command's argument "request"; fields in declared order.
struct TopFilesRequest {
  std::string mount_point;
  std::uint64_t top_n = 0;
};
json::Read<TopFilesRequest> read_top_files_request(const Json& value);

// One file of the answer; fields in the order of its JSON keys.
struct TopFileEntry {
  std::string path;  // the folder's path joined with the name, starting with mount_point as sent
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> extension;
  std::int64_t modified = 0;
};
Json to_json(const TopFileEntry& entry);

// The bounded candidate set: at most n entries, a min-heap by (size, path bytes). A file enters a
// full set only when it is strictly larger than the smallest candidate, which then leaves (of
// several of that size, the one whose path sorts first).
class TopFileSet {
 public:
  explicit TopFileSet(std::size_t n) : n_(n) {}
  void offer(TopFileEntry entry);
  // Whether a file of this size would enter the set (so that a record is built only then).
  bool admits(std::uint64_t size) const { return heap_.size() < n_ || (!heap_.empty() && size > heap_.front().size); }
  std::size_t size() const { return heap_.size(); }
  // The candidates, largest first (a stable sort of the heap's order).
  std::vector<TopFileEntry> take_sorted();

 private:
  std::size_t n_;
  std::vector<TopFileEntry> heap_;
};

// Walks `root` and offers every non-empty regular file to the set; links and mount points are
// neither entered nor counted. The token is read before every folder and every entry; a
// cancelled walk leaves the set with what it had found.
void scan_top_files(const std::string& root, TopFileSet& set, const CancelToken& token);

// The command's work after its checks: the walk, the sort, protected entries dropped.
std::vector<TopFileEntry> largest_files(const std::string& mount_point, std::uint64_t top_n, const CancelToken& token);

// " {} Top{}  {}MB5: {}": the activity-log detail of an answer with at least one entry.
std::string top_files_log_detail(const std::string& mount_point, const std::vector<TopFileEntry>& entries);

// Command.
Result diskguard_scan_top_files(dispatch::Call& call);

}  // namespace kestrav::disk_guard
