#pragma once
// The junk scan: the items of every category with their sizes, and the walkers it is made of.
// Sizes come from folder listings alone; no file is opened. Links and mount points are never
// listed and never entered.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "modules/file_guard/seen_record.h"
#include "modules/junk_cleaner/categories.h"

namespace kestrav::junk_cleaner {

struct JunkItem {
  std::string path;
  std::uint64_t size = 0;
  bool is_dir = false;
  // What the scan saw (the key "seen", last): a folder's identity, a file's identity, size and
  // time. The clean-up acts on the item only while it is still that one.
  file_guard::SeenItem seen;
};

struct JunkCategoryResult {
  std::string id;
  JunkSafety safety = JunkSafety::safe;
  std::uint64_t total_size = 0;
  std::vector<JunkItem> paths;  // largest first; equal sizes in the order found
};

struct JunkScanResult {
  std::vector<JunkCategoryResult> categories;  // table order, empty ones left out
  std::uint64_t total_size = 0;
};

// Adds the sizes of the files below `folder` to `total` and their number to `count`, going no
// deeper than `limit` (the folder's own entries are at depth `depth`).
void dir_size(const std::string& folder, std::size_t depth, std::size_t limit, std::uint64_t& total,
              std::uint64_t& count);

// Whether a file name matches a pattern: "*.ext" by a Unicode lower-case suffix test, anything
// else by equal length and ASCII case folding.
bool name_matches(std::string_view name, std::string_view pattern);

void collect_by_pattern(const JunkRoot& root, const std::string& folder, const std::vector<std::string_view>& patterns,
                        bool descend, std::vector<JunkItem>& items, std::size_t depth);
void collect_by_folder_name(const std::string& folder, const std::vector<std::string_view>& names,
                            std::vector<JunkItem>& items, std::size_t depth);
void collect_whole_entries(const JunkRoot& root, std::vector<JunkItem>& items);

JunkScanResult scan_junk();

// Whether an item directly inside a temporary folder is still left alone, by the scan's own tests:
// nothing in it (a folder) or the item itself (a file) modified since the root's busy time, no
// socket, pipe, device or other mount below it, everything below readable. An item of any other
// folder answers true.
bool still_idle(const std::vector<JunkRoot>& temporary, const std::string& path);

Json to_json(const JunkScanResult& result);

}  // namespace kestrav::junk_cleaner
