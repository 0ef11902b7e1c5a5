#pragma once
// Smart delete's deletion: a list of files, one after another, through the
// guarded delete.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/smart_delete/types.h"

namespace kestrav::smart_delete {

// The sizes of the files (links followed), 0 for one whose metadata cannot be
// read.
std::vector<std::uint64_t> measure_file_sizes(const std::vector<std::string>& files);

// Deletes one file, held to what its scan row saw; answers its failure text.
using DeleteOne = std::function<std::expected<void, std::string>(const std::string& path, const SeenRow& row)>;

// The guarded delete of one file of a similar-file group: only while it is the file the row saw
// and, when the row names its group's base file, while that base is still there as the scan saw
// it (PATH_CHANGED otherwise, nothing touched). A row that recorded nothing: the file of the
// name, never through a link.
std::expected<void, std::string> delete_as_seen(const std::string& path, const SeenRow& row, bool to_trash);
using EmitProgress = std::function<void(const ProgressEvent&)>;

// Runs `remove` for every file in order, counting what went and what it freed,
// with a "deleting" event at most every 100 ms (the first no sooner than 100 ms
// after the start) and one "done" event at the end.
SmartDeleteResult run_smart_delete(const SmartDeleteRequest& request, const std::vector<std::uint64_t>& sizes,
                                   const DeleteOne& remove, const EmitProgress& emit);

}  // namespace kestrav::smart_delete
