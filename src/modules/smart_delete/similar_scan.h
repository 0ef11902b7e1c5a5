#pragma once
// The similar-file scan: every non-empty regular file below a folder, bucketed
// by extension, fingerprinted on the work-stealing pool, and grouped greedily
// around base files whose sizes are close and whose fingerprints agree in most
// bits.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/file_guard/seen_record.h"
#include "modules/smart_delete/types.h"

namespace kestrav::smart_delete {

inline constexpr std::size_t kMaxCandidates = 500'000;

// One file the walk found: its record and the path bytes to open it by.
struct Candidate {
  file_guard::FileInfo info;
  std::string open_path;
  file_guard::SeenItem seen;  // the file as the walk listed it
};

// Lines for the standard error stream (the walk's and the scan's warnings).
using WarningSink = std::function<void(const std::string&)>;

// Depth-first, pre-order; links, mount points, pipes, sockets and devices are
// left out.
std::vector<Candidate> collect_similar_candidates(const std::string& folder, bool recursive, const WarningSink& warn);

// What grouping sees of a candidate.
struct GroupItem {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> fingerprint;
};

// One group as candidate indices: the base, the members in bucket order with
// their scores.
struct IndexGroup {
  std::size_t base = 0;
  std::vector<std::pair<std::size_t, double>> members;
  double similarity = 0;
};

// The size test of two files for a threshold: (L - S) / L <= (1.0 - threshold)
// + 0.05.
bool sizes_close(std::uint64_t a, std::uint64_t b, double threshold);

// Greedy grouping of each bucket (indices into `items`, each bucket in walk
// order). Buckets are visited in the given order. Stops at the next base
// candidate once `token` is cancelled and answers the groups made so far. Sorts
// each bucket by size and looks candidates up in a size window, through an
// index of fingerprint bands where the threshold allows few differing bits, so
// that a large bucket is not compared pair by pair.
std::vector<IndexGroup> group_similar_files(const std::vector<GroupItem>& items,
                                            const std::vector<std::vector<std::size_t>>& buckets, double threshold,
                                            const CancelToken& token);

// The same grouping as a plain loop over every pair, as defined: the reference
// for the above.
std::vector<IndexGroup> group_similar_files_plain(const std::vector<GroupItem>& items,
                                                  const std::vector<std::vector<std::size_t>>& buckets,
                                                  double threshold, const CancelToken& token);

// The scan job: walk, drop empty files, cap, bucket, fingerprint, group.
// `threshold` is already clamped to [0, 1]. Cancellation before or after
// fingerprinting answers no groups.
std::vector<SimilarGroup> run_similar_scan(const std::string& folder, double threshold, bool recursive,
                                           const CancelToken& token, const WarningSink& warn);

}  // namespace kestrav::smart_delete
