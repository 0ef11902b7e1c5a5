#include "modules/disk_guard/duplicates.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "modules/disk_guard/messages.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "platform/file_ops.h"

namespace kestrav::disk_guard {
namespace {

using fs_noatime::kWholeSampleLimit;

std::int64_t unix_now() {
  auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

// A file whose name is not valid UTF-8 has a record path that another file may share; such a
// file neither reads nor writes the cache.
bool cacheable(const WalkedFile& f) { return f.raw_path.empty(); }

// The first-stage key: a small file's cached or fresh whole-file digest, a large file's
// head-and-tail digest (never its cached digest, so identical large files always meet).
std::optional<std::string> first_stage_key(const WalkedFile& f, HashCache& cache, const CancelToken& token,
                                           HashCounters& counters, std::int64_t scan_time) {
  if (token.is_cancelled()) return std::nullopt;
  std::optional<std::string> key;
  if (f.info.size <= kWholeSampleLimit) {
    if (cacheable(f)) {
      if (auto row = cache.lookup(f.info.path, f.info.modified, f.info.size, f.changed)) {
        counters.cache_hits.fetch_add(1, std::memory_order_relaxed);
        counters.processed.fetch_add(1, std::memory_order_relaxed);
        return row;
      }
    }
    auto digest = fs_noatime::sha256_file(f.open_path());
    if (digest) {
      if (cacheable(f)) cache.add(f.info.path, f.info.modified, f.info.size, *digest, scan_time);
      key = std::move(*digest);
    }
  } else {
    auto digest = fs_noatime::sha256_partial(f.open_path());
    if (digest) key = std::move(*digest);
  }
  counters.processed.fetch_add(1, std::memory_order_relaxed);
  return key;
}

// The confirming whole-file digest: always fresh for a small file; for a large one the cached
// digest when its row is valid, else a fresh one that is then cached.
std::optional<std::string> second_stage_digest(const WalkedFile& f, HashCache& cache, HashCounters& counters,
                                               std::int64_t scan_time) {
  if (f.info.size > kWholeSampleLimit && cacheable(f)) {
    if (auto row = cache.lookup(f.info.path, f.info.modified, f.info.size, f.changed)) {
      counters.cache_hits.fetch_add(1, std::memory_order_relaxed);
      return row;
    }
  }
  auto digest = fs_noatime::sha256_file(f.open_path());
  if (!digest) return std::nullopt;
  if (f.info.size > kWholeSampleLimit && cacheable(f)) {
    cache.add(f.info.path, f.info.modified, f.info.size, *digest, scan_time);
  }
  return std::move(*digest);
}

// Positions into `indices` grouped by key (and size), each group in walk order, groups in order
// of their first member; groups of one are dropped.
std::vector<std::vector<std::size_t>> groups_of_two_or_more(const std::vector<std::size_t>& indices,
                                                            const std::vector<std::optional<std::string>>& keys,
                                                            const std::vector<WalkedFile>& files) {
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (!keys[i]) continue;
    // Keys only count within one size.
    std::string k = fmt::format("{}:{}", files[indices[i]].info.size, *keys[i]);
    auto [it, fresh] = slot.try_emplace(std::move(k), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::vector<std::size_t>> out;
  for (auto& g : groups) {
    if (g.size() < 2) continue;
    std::sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) { return indices[a] < indices[b]; });
    out.push_back(std::move(g));
  }
  return out;
}

template <class F>
void parallel_each(std::size_t n, F&& f) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

}  // namespace

void keep_first_of_each_file(std::vector<WalkedFile>& files) {
  struct Key {
    std::uint64_t dev, ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}(k.dev * 0x9E3779B97F4A7C15ull ^ k.ino);
    }
  };
  std::unordered_set<Key, KeyHash> seen;
  seen.reserve(files.size());
  std::erase_if(files, [&](const WalkedFile& f) { return !seen.insert(Key{f.dev, f.ino}).second; });
}

std::vector<DuplicateGroup> find_duplicate_groups(const std::vector<WalkedFile>& files, HashCache& cache,
                                                  db::Connection& conn, const CancelToken& token,
                                                  HashCounters& counters, std::int64_t scan_time,
                                                  const std::function<void(std::uint64_t)>& on_candidates) {
  // Size buckets; empty files never count.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].info.size > 0) buckets[files[i].info.size].push_back(i);
  }
  std::vector<std::size_t> candidates;
  for (auto& [size, members] : buckets) {
    if (members.size() >= 2) candidates.insert(candidates.end(), members.begin(), members.end());
  }
  std::sort(candidates.begin(), candidates.end());
  if (on_candidates) on_candidates(candidates.size());

  // First stage.
  std::vector<std::optional<std::string>> keys(candidates.size());
  parallel_each(candidates.size(), [&](std::size_t i) {
    keys[i] = first_stage_key(files[candidates[i]], cache, token, counters, scan_time);
  });
  cache.flush(conn);

  // Second stage over the records that share a key with another of their size.
  std::vector<std::size_t> confirm;
  for (const auto& g : groups_of_two_or_more(candidates, keys, files)) {
    for (std::size_t pos : g) confirm.push_back(candidates[pos]);
  }
  std::vector<std::optional<std::string>> digests(confirm.size());
  parallel_each(confirm.size(), [&](std::size_t i) {
    digests[i] = second_stage_digest(files[confirm[i]], cache, counters, scan_time);
  });
  cache.flush(conn);

  std::vector<DuplicateGroup> groups;
  for (const auto& g : groups_of_two_or_more(confirm, digests, files)) {
    DuplicateGroup dg;
    dg.hash = *digests[g.front()];
    dg.size = files[confirm[g.front()]].info.size;
    for (std::size_t pos : g) dg.files.push_back(files[confirm[pos]].info);
    groups.push_back(std::move(dg));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return (a.files.size() - 1) * a.size > (b.files.size() - 1) * b.size;
  });
  return groups;
}

std::expected<DupScanResult, std::string> run_duplicate_scan(const std::shared_ptr<db::Pool>& pool,
                                                             const DupScanRequest& request,
                                                             const std::vector<std::string>& roots,
                                                             const std::string& task_id, const CancelToken& token,
                                                             const EmitProgress& emit) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fmt::format(fmt::runtime(msg::kNoConnection), conn.error()));

  const WalkFilters filters = make_filters(request.exclude_dirs, request.exclude_extensions);
  auto event = [&](std::string_view stage, std::uint64_t done, std::uint64_t total) {
    emit(ProgressEvent{task_id, 0, 0, done, total, std::string(stage)});
  };
  event(msg::kStageCollecting, 0, 0);

  std::vector<WalkedFile> files;
  std::vector<std::string> walk_errors;  // not reported
  for (const auto& root : roots) {
    auto st = platform::stat_path(root, true);
    if (!st || st->kind != platform::FileKind::directory) continue;
    walk_files_filtered(root, files, walk_errors, filters, request.include_subdirs);
  }
  keep_first_of_each_file(files);

  HashCache cache;
  cache.load(**conn);
  const std::int64_t scan_time = unix_now();
  HashCounters counters;

  // The reporter samples the counter every 100 ms until stage one is through or the task is
  // cancelled; it learns the candidate count once the buckets are made.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::uint64_t> total;
  std::atomic<bool> failed{false};
  std::thread reporter([&] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return total.has_value(); });
    }
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (token.is_cancelled() || failed.load()) return;
      std::uint64_t c = counters.processed.load();
      event(msg::kStageHashing, c, *total);
      if (c >= *total) return;
    }
  });
  auto start_reporter = [&](std::uint64_t n) {
    {
      std::lock_guard lock(mu);
      total = n;
    }
    cv.notify_one();
  };

  std::vector<DuplicateGroup> groups;
  try {
    groups = find_duplicate_groups(files, cache, **conn, token, counters, scan_time, start_reporter);
  } catch (...) {
    failed = true;
    if (!total) start_reporter(0);
    reporter.join();
    throw;
  }
  reporter.join();

  const std::uint64_t processed = counters.processed.load();
  const std::uint64_t hits = counters.cache_hits.load();
  std::fputs(
      fmt::format(fmt::runtime(msg::kScanSummary), processed, hits, processed >= hits ? processed - hits : 0).c_str(),
      stderr);

  DupScanResult result;
  result.cancelled = token.is_cancelled();
  if (!result.cancelled) HashCache::prune(**conn, scan_time);
  event(msg::kStageDone, *total, *total);

  for (const auto& g : groups) result.total_wasted += (g.files.size() - 1) * g.size;
  result.groups = std::move(groups);
  return result;
}

}  // namespace kestrav::disk_guard
