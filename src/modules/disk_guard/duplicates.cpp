#include "modules/disk_guard/duplicates.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

// The confirming whole-file digest. A small file's first-stage key already is its whole-file
// digest, fresh from this scan or from a row that is valid for it (a row never survives a
// rewrite: see hash_cache.h), so it is not read a second time. A large one gets the cached
// digest when its row is valid, else a fresh one that is then cached.
std::optional<std::string> second_stage_digest(const WalkedFile& f, const std::string& key, HashCache& cache,
                                               HashCounters& counters, std::int64_t scan_time) {
  if (f.info.size <= kWholeSampleLimit) return key;
  if (cacheable(f)) {
    if (auto row = cache.lookup(f.info.path, f.info.modified, f.info.size, f.changed)) {
      counters.cache_hits.fetch_add(1, std::memory_order_relaxed);
      return row;
    }
  }
  auto digest = fs_noatime::sha256_file(f.open_path());
  if (!digest) return std::nullopt;
  if (cacheable(f)) cache.add(f.info.path, f.info.modified, f.info.size, *digest, scan_time);
  return std::move(*digest);
}

// Positions into `indices` grouped by key (and size), each group in walk order, groups in order
// of their first member; groups of one are dropped.
std::vector<std::vector<std::size_t>> groups_of_two_or_more(const std::vector<std::size_t>& indices,
                                                            const std::vector<std::optional<std::string>>& keys,
                                                            const std::vector<WalkedFile>& files) {
  std::vector<std::vector<std::size_t>> out;
  if (indices.size() <= 8) {
    // A few records (most size buckets): compare them pairwise.
    std::vector<bool> placed(indices.size(), false);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (placed[i] || !keys[i]) continue;
      std::vector<std::size_t> g{i};
      for (std::size_t j = i + 1; j < indices.size(); ++j) {
        if (!placed[j] && keys[j] && files[indices[j]].info.size == files[indices[i]].info.size &&
            *keys[j] == *keys[i]) {
          placed[j] = true;
          g.push_back(j);
        }
      }
      if (g.size() >= 2) {
        std::sort(g.begin(), g.end(), [&](std::size_t x, std::size_t y) { return indices[x] < indices[y]; });
        out.push_back(std::move(g));
      }
    }
    return out;
  }
  // Keys only count within one size. Digests are hexadecimal, so their first 16 characters
  // already make a good hash; shorter keys fall back to a hash of the whole text.
  auto hash_of = [&](std::size_t i) -> std::uint64_t {
    const std::string& k = *keys[i];
    std::uint64_t h = 0;
    if (k.size() >= 16) {
      std::memcpy(&h, k.data(), sizeof h);
      std::uint64_t h2 = 0;
      std::memcpy(&h2, k.data() + 8, sizeof h2);
      h ^= h2 * 0x9E3779B97F4A7C15ull;
    } else {
      h = std::hash<std::string>{}(k);
    }
    h ^= files[indices[i]].info.size * 0xC2B2AE3D27D4EB4Full;
    // Spread every bit over the low ones that pick the slot.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  };
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, indices.size() * 2));
  const std::size_t mask = slots - 1;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::vector<std::uint32_t> table(slots, kNone);  // a group's first position
  std::vector<std::uint32_t> group_of(indices.size(), kNone);
  std::vector<std::uint32_t> members;  // per first position: the group's size
  members.assign(indices.size(), 0);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (!keys[i]) continue;
    const std::uint64_t size = files[indices[i]].info.size;
    for (std::size_t at = hash_of(i) & mask;; at = (at + 1) & mask) {
      const std::uint32_t f = table[at];
      if (f == kNone) {
        table[at] = static_cast<std::uint32_t>(i);
        group_of[i] = static_cast<std::uint32_t>(i);
        members[i] = 1;
        break;
      }
      if (files[indices[f]].info.size == size && *keys[f] == *keys[i]) {
        group_of[i] = f;
        ++members[f];
        break;
      }
    }
  }
  // Groups in order of their first member; members in position order, i.e. walk order.
  std::vector<std::uint32_t> slot_of(indices.size(), kNone);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint32_t f = group_of[i];
    if (f == kNone || members[f] < 2) continue;
    if (slot_of[f] == kNone) {
      slot_of[f] = static_cast<std::uint32_t>(out.size());
      out.emplace_back().reserve(members[f]);
    }
    out[slot_of[f]].push_back(i);
  }
  for (auto& g : out) {
    std::sort(g.begin(), g.end(), [&](std::size_t x, std::size_t y) { return indices[x] < indices[y]; });
  }
  return out;
}

// The size buckets of two or more records (empty files never count): each bucket's positions
// in walk order, the buckets in order of their first record.
std::vector<std::vector<std::size_t>> size_buckets(const std::vector<WalkedFile>& files) {
  // (size, position) pairs sort without touching the records again.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_size;
  by_size.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].info.size > 0) by_size.emplace_back(files[i].info.size, i);
  }
  std::sort(by_size.begin(), by_size.end());
  std::vector<std::vector<std::size_t>> buckets;
  for (std::size_t i = 0; i < by_size.size();) {
    std::size_t j = i + 1;
    while (j < by_size.size() && by_size[j].first == by_size[i].first) ++j;
    if (j - i >= 2) {
      auto& b = buckets.emplace_back();
      b.reserve(j - i);
      for (std::size_t k = i; k < j; ++k) b.push_back(by_size[k].second);
    }
    i = j;
  }
  std::sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return buckets;
}

// Ends the cache's writer on every way out of the stages.
class WriterScope {
 public:
  WriterScope(HashCache& cache, db::Connection& conn) : cache_(cache) { cache_.start_writer(conn); }
  ~WriterScope() { cache_.finish_writer(); }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

 private:
  HashCache& cache_;
};

template <class F>
void parallel_each(std::size_t n, F&& f) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

}  // namespace

void keep_first_of_each_file(std::vector<WalkedFile>& files) {
  // (device, inode, position), sorted: the first of each run is the one the walk met first.
  struct Id {
    std::uint64_t dev, ino;
    std::size_t at;
    auto operator<=>(const Id&) const = default;
  };
  std::vector<Id> ids;
  ids.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) ids.push_back(Id{files[i].dev, files[i].ino, i});
  std::sort(ids.begin(), ids.end());
  std::vector<bool> drop(files.size(), false);
  bool any = false;
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i].dev == ids[i - 1].dev && ids[i].ino == ids[i - 1].ino) {
      drop[ids[i].at] = true;
      any = true;
    }
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (drop[i]) continue;
    if (out != i) files[out] = std::move(files[i]);
    ++out;
  }
  files.resize(out);
}

std::vector<DuplicateGroup> find_duplicate_groups(const std::vector<WalkedFile>& files, HashCache& cache,
                                                  db::Connection& conn, const CancelToken& token,
                                                  HashCounters& counters, std::int64_t scan_time,
                                                  const std::function<void(std::uint64_t)>& on_candidates) {
  const std::vector<std::vector<std::size_t>> buckets = size_buckets(files);
  std::uint64_t total = 0;
  for (const auto& b : buckets) total += b.size();
  if (on_candidates) on_candidates(total);

  // Each bucket goes through both stages on its own, so that the whole-file digests of one
  // bucket are computed while other buckets are still being keyed.
  auto scan_bucket = [&](const std::vector<std::size_t>& members) {
    std::vector<DuplicateGroup> found;
    std::vector<std::optional<std::string>> keys(members.size());
    parallel_each(members.size(), [&](std::size_t i) {
      keys[i] = first_stage_key(files[members[i]], cache, token, counters, scan_time);
    });
    // Second stage over the records that share a key with another.
    std::vector<std::size_t> confirm;
    std::vector<std::size_t> confirm_keys;
    for (const auto& g : groups_of_two_or_more(members, keys, files)) {
      for (std::size_t pos : g) {
        confirm.push_back(members[pos]);
        confirm_keys.push_back(pos);
      }
    }
    if (confirm.empty()) return found;
    std::vector<std::optional<std::string>> digests(confirm.size());
    parallel_each(confirm.size(), [&](std::size_t i) {
      digests[i] = second_stage_digest(files[confirm[i]], *keys[confirm_keys[i]], cache, counters, scan_time);
    });
    for (const auto& g : groups_of_two_or_more(confirm, digests, files)) {
      DuplicateGroup dg;
      dg.hash = *digests[g.front()];
      dg.size = files[confirm[g.front()]].info.size;
      for (std::size_t pos : g) dg.files.push_back(files[confirm[pos]].info);
      found.push_back(std::move(dg));
    }
    return found;
  };

  std::vector<std::vector<DuplicateGroup>> per_bucket(buckets.size());
  {
    // The rows of both stages are written while the stages hash, in one transaction.
    WriterScope writer(cache, conn);
    // One core is left to the writer, so that the rows are mostly in when the last digest is.
    tbb::task_arena arena(std::max(1, tbb::info::default_concurrency() - 1));
    arena.execute(
        [&] { parallel_each(buckets.size(), [&](std::size_t b) { per_bucket[b] = scan_bucket(buckets[b]); }); });
  }
  std::vector<DuplicateGroup> groups;
  for (auto& found : per_bucket) {
    for (auto& g : found) groups.push_back(std::move(g));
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

  // The cache's rows are read while the folders are walked: the walk does not use the connection.
  HashCache cache;
  std::exception_ptr load_failure;
  std::thread loader([&] {
    try {
      cache.load(**conn);
    } catch (...) {
      load_failure = std::current_exception();
    }
  });
  std::vector<WalkedFile> files;
  try {
    std::vector<std::string> walk_errors;  // not reported
    for (const auto& root : roots) {
      auto st = platform::stat_path(root, true);
      if (!st || st->kind != platform::FileKind::directory) continue;
      walk_files_filtered(root, files, walk_errors, filters, request.include_subdirs);
    }
  } catch (...) {
    loader.join();
    throw;
  }
  const std::int64_t scan_time = unix_now();
  HashCounters counters;

  // The reporter samples the counter every 100 ms until stage one is through or the task is
  // cancelled. It starts as soon as the walk is done and waits first; the candidate count, which
  // it needs for its first event, is set once the buckets are made. When the stages end, it
  // wakes at once and sends the event its next tick would have sent, so the scan never waits
  // out its 100 ms.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::uint64_t> total;
  bool failed = false;
  bool stages_done = false;
  std::thread reporter([&] {
    for (;;) {
      std::uint64_t n = 0;
      bool last = false;
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return stages_done || failed; });
        cv.wait(lock, [&] { return total.has_value() || failed; });
        if (failed) return;
        n = *total;
        last = stages_done;
      }
      if (token.is_cancelled()) return;
      std::uint64_t c = counters.processed.load();
      event(msg::kStageHashing, c, n);
      if (c >= n || last) return;
    }
  });
  auto set_total = [&](std::uint64_t n) {
    {
      std::lock_guard lock(mu);
      total = n;
    }
    cv.notify_all();
  };

  std::vector<DuplicateGroup> groups;
  try {
    keep_first_of_each_file(files);
    loader.join();
    if (load_failure) std::rethrow_exception(load_failure);
    groups = find_duplicate_groups(files, cache, **conn, token, counters, scan_time, set_total);
    {
      std::lock_guard lock(mu);
      stages_done = true;
    }
    cv.notify_all();
  } catch (...) {
    {
      std::lock_guard lock(mu);
      failed = true;
    }
    cv.notify_all();
    if (loader.joinable()) loader.join();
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
