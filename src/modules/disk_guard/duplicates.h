#pragma once
// The duplicate scan: walk the roots, bucket the files by size, key every candidate (a cached or
// fresh whole-file digest up to 1 MiB, a head-and-tail digest above), confirm the candidates
// that share a key by whole-file digests, and answer the groups, most waste first.
//
// Each file (device and inode) is listed once, by the first path that reached it, so nested or
// repeated roots and hard links never make a file its own duplicate.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/disk_guard/hash_cache.h"
#include "modules/disk_guard/scan_types.h"
#include "modules/disk_guard/walk.h"
#include "state/db.h"

namespace kestrav::disk_guard {

using EmitProgress = std::function<void(const ProgressEvent&)>;

struct HashCounters {
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> cache_hits{0};
};

// The hashing stages over walked files (already one record per file): the groups of identical
// files, each in walk order, sorted by waste, largest first. Every size bucket goes through both
// stages on its own, the buckets in parallel; new cache rows are written to `conn` by a writer
// thread while the stages run, and are all written when this returns.
std::vector<DuplicateGroup> find_duplicate_groups(const std::vector<WalkedFile>& files, HashCache& cache,
                                                  db::Connection& conn, const CancelToken& token,
                                                  HashCounters& counters, std::int64_t scan_time,
                                                  const std::function<void(std::uint64_t total)>& on_candidates = {});

// Drops every record whose device and inode an earlier record has.
void keep_first_of_each_file(std::vector<WalkedFile>& files);

// The scan job, run on the blocking pool after the roots were checked and the task registered.
std::expected<DupScanResult, std::string> run_duplicate_scan(const std::shared_ptr<db::Pool>& pool,
                                                             const DupScanRequest& request,
                                                             const std::vector<std::string>& roots,
                                                             const std::string& task_id, const CancelToken& token,
                                                             const EmitProgress& emit);

}  // namespace kestrav::disk_guard
