#include "modules/disk_guard/duplicates.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "modules/disk_guard/messages.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "runtime/runtime.h"

namespace kestrav::disk_guard {
namespace {

using fs_noatime::kWholeSampleLimit;

std::int64_t unix_now() {
  auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

// A job on the runtime's blocking pool, waited for like a joined thread. The pool's threads live
// on from one scan to the next, and so do their allocator arenas, where threads of each scan's
// own would leave arenas (and the memory they keep) behind them.
class PoolJob {
 public:
  explicit PoolJob(std::function<void()> fn) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    done_ = task->get_future();
    // A pool that takes no more jobs (the process is ending) leaves a thread to run it.
    if (!runtime::Runtime::get().blocking().submit([task] { (*task)(); }))
      fallback_ = std::thread([task] { (*task)(); });
  }
  ~PoolJob() {
    if (done_.valid()) done_.wait();
    if (fallback_.joinable()) fallback_.join();
  }
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  // Waits for the job (once; later calls return at once).
  void join() {
    if (done_.valid()) done_.get();
  }

 private:
  std::future<void> done_;
  std::thread fallback_;
};

// Frees what a scan held on the blocking pool, off the path of the answer, and then hands the
// freed memory back to the system.
template <class... Parts>
void release_later(Parts&&... parts) {
  auto held = std::make_shared<std::tuple<std::decay_t<Parts>...>>(std::forward<Parts>(parts)...);
  (void)runtime::Runtime::get().blocking().submit([held]() mutable {
    held.reset();
    platform::return_free_memory();
  });
}

// How many records the last scans of the same folders walked. A rescan reserves that many (and
// an eighth more) at once: otherwise the list of 100,000 records is moved to new storage each
// time it doubles, which cost the walk (the one stage that runs on one thread) about a quarter of
// its time.
class WalkSizes {
 public:
  static std::string key(const std::vector<std::string>& roots, bool recursive) {
    std::string k(recursive ? "r" : "-");
    for (const auto& r : roots) {
      k.append(r);
      k.push_back('\0');
    }
    return k;
  }
  std::size_t last(const std::string& key) {
    std::lock_guard lock(mu_);
    for (const auto& [k, n] : sizes_) {
      if (k == key) return n;
    }
    return 0;
  }
  void remember(std::string key, std::size_t n) {
    std::lock_guard lock(mu_);
    std::erase_if(sizes_, [&](const auto& e) { return e.first == key; });
    if (sizes_.size() >= kKept) sizes_.erase(sizes_.begin());
    sizes_.emplace_back(std::move(key), n);
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::size_t>> sizes_;  // oldest first
};

WalkSizes& walk_sizes() {
  // Never destroyed: a scan may still run on the blocking pool while statics are destroyed.
  static WalkSizes* const sizes = new WalkSizes();
  return *sizes;
}

// A file whose name is not valid UTF-8 has a record path that another file may share; such a
// file neither reads nor writes the cache.
bool cacheable(const WalkedFile& f) { return f.raw_path.empty(); }

// What stage one reads of a file.
struct KeyedFile {
  std::string_view path;         // the record's path: the cache's key
  const std::string& open_path;  // the bytes to open it with
  bool cacheable;
  std::uint64_t size;
  std::int64_t modified;
  std::int64_t changed;
};

KeyedFile keyed(const WalkedFile& f) {
  return KeyedFile{f.info.path, f.open_path(), cacheable(f), f.info.size, f.info.modified, f.changed};
}

// The first-stage key: a small file's cached or fresh whole-file digest; a large file's
// head-and-tail digest, or its cached whole-file digest when `by_row` (every file of its size has
// a valid row: see hash_stages).
std::optional<std::string> first_stage_key(const KeyedFile& f, HashCache& cache, const CancelToken& token,
                                           HashCounters& counters, std::int64_t scan_time, bool by_row = false) {
  if (token.is_cancelled()) return std::nullopt;
  std::optional<std::string> key;
  if (f.size <= kWholeSampleLimit || by_row) {
    if (f.cacheable) {
      if (auto row = cache.lookup(f.path, f.modified, f.size, f.changed)) {
        counters.cache_hits.fetch_add(1, std::memory_order_relaxed);
        counters.processed.fetch_add(1, std::memory_order_relaxed);
        return row;
      }
    }
    auto digest = fs_noatime::sha256_file(f.open_path);
    if (digest) {
      if (f.cacheable) cache.add(f.path, f.modified, f.size, *digest, scan_time);
      key = std::move(*digest);
    }
  } else {
    auto digest = fs_noatime::sha256_partial(f.open_path);
    if (digest) key = std::move(*digest);
  }
  counters.processed.fetch_add(1, std::memory_order_relaxed);
  return key;
}

// Stage one started while the folders are still walked. Once the cache is in memory, a record
// becomes a candidate as soon as a second record of its size arrives (the first one then too)
// and gets a job in the stages' arena, unless it has a valid row; so most files
// are keyed before the walk is through, and the stages after the walk take those keys instead
// of keying the files again. The walk appends records (and so moves the ones it holds), so a job
// copies what stage one needs of its file. Records of a file already listed (same device and
// inode) are skipped exactly as keep_first_of_each_file drops them, so every job's file is a
// candidate of the stages and each job is taken by them once; its key, rows and counts are
// those the stages would have made.
class EarlyKeys {
 public:
  struct Job {
    Job(const WalkedFile& f, std::size_t record)
        : path(f.open_path()),
          cacheable(disk_guard::cacheable(f)),
          size(f.info.size),
          modified(f.info.modified),
          changed(f.changed),
          dev(f.dev),
          ino(f.ino),
          record(record) {}
    std::string path;  // the bytes to open; also the record's path when cacheable
    bool cacheable;
    std::uint64_t size;
    std::int64_t modified;
    std::int64_t changed;
    std::uint64_t dev, ino;
    std::size_t record;  // its position once the records of listed files are dropped
    std::optional<std::string> key;
    std::exception_ptr failure;
    std::atomic<std::uint8_t> state{kQueued};
  };

  EarlyKeys(HashCache& cache, const CancelToken& token, HashCounters& counters, std::int64_t scan_time,
            tbb::task_arena& arena)
      : cache_(cache), token_(token), counters_(counters), scan_time_(scan_time), arena_(arena) {}
  ~EarlyKeys() { wait(); }
  EarlyKeys(const EarlyKeys&) = delete;
  EarlyKeys& operator=(const EarlyKeys&) = delete;

  // The record the walk just appended (files.back()); on the walking thread.
  void on_record(const std::vector<WalkedFile>& files) {
    if (started_) catch_up(files);
  }

  // The cache is loaded: the records walked so far are gone through, and jobs run from now on.
  // On the walking thread.
  void start(const std::vector<WalkedFile>& files) {
    started_ = true;
    catch_up(files);
    flush();
  }

  // The walk is through: the last jobs go out.
  void walk_done() { flush(); }

  // Per record of the list without the records of listed files (keep_first_of_each_file): its
  // job, or null. A job is only ever matched with the file it keyed.
  std::vector<Job*> by_record(const std::vector<WalkedFile>& files) {
    std::vector<Job*> out(files.size(), nullptr);
    for (Job& j : jobs_) {
      if (j.record < files.size() && files[j.record].dev == j.dev && files[j.record].ino == j.ino) {
        out[j.record] = &j;
      }
    }
    return out;
  }

  // The key of a job's file, for the stages: the job's key when it ran or runs, else the key
  // the stages compute themselves (and the job is then skipped).
  std::optional<std::string> take(Job& job, const WalkedFile& f) {
    std::uint8_t s = kQueued;
    if (job.state.compare_exchange_strong(s, kTaken, std::memory_order_acq_rel)) {
      return first_stage_key(keyed(f), cache_, token_, counters_, scan_time_);
    }
    while (s == kRunning) {
      job.state.wait(kRunning, std::memory_order_acquire);
      s = job.state.load(std::memory_order_acquire);
    }
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(job.key);
  }

  // The jobs, for freeing elsewhere; call once every batch has ended (wait).
  std::deque<Job> take_jobs() { return std::exchange(jobs_, {}); }

  // Every batch handed to the arena has ended.
  void wait() {
    for (int n = outstanding_.load(std::memory_order_acquire); n != 0;
         n = outstanding_.load(std::memory_order_acquire)) {
      outstanding_.wait(n, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::uint8_t kQueued = 0, kRunning = 1, kDone = 2, kTaken = 3;
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kEnoughLookups = 2048;

  struct SizeEntry {
    bool used = false;
    bool submitted = false;
    std::uint32_t first_at = 0;      // in the walk's list
    std::uint32_t first_record = 0;  // without the records of listed files
  };

  // Open addressing over pairs of 64-bit keys, each slot holding its value (one cache line
  // touched per look-up); the table doubles at half load.
  template <class Value>
  class FlatMap {
   public:
    FlatMap() : slots_(4096) {}
    // The value of the key, a fresh one (`fresh` then set) when the key is new.
    Value& find_or_add(std::uint64_t key, std::uint64_t key2, bool& fresh) {
      if ((count_ + 1) * 2 > slots_.size()) grow();
      Slot& at = slot(slots_, key, key2);
      fresh = !at.used;
      if (fresh) {
        at = Slot{key, key2, true, Value{}};
        ++count_;
      }
      return at.value;
    }

   private:
    struct Slot {
      std::uint64_t key = 0, key2 = 0;
      bool used = false;
      Value value{};
    };
    static Slot& slot(std::vector<Slot>& slots, std::uint64_t key, std::uint64_t key2) {
      std::uint64_t h = key * 0x9E3779B97F4A7C15ull ^ key2;
      h ^= h >> 33;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 33;
      const std::size_t mask = slots.size() - 1;
      for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        Slot& s = slots[at];
        if (!s.used || (s.key == key && s.key2 == key2)) return s;
      }
    }
    void grow() {
      std::vector<Slot> bigger;
      platform::reserve_populated(bigger, slots_.size() * 2);
      bigger.resize(slots_.size() * 2);
      for (Slot& s : slots_) {
        if (s.used) slot(bigger, s.key, s.key2) = std::move(s);
      }
      slots_.swap(bigger);
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
  };

  struct Identities {
    // False when the identity was there already.
    bool insert(std::uint64_t dev, std::uint64_t ino) {
      bool fresh = false;
      (void)map.find_or_add(ino, dev, fresh);
      return fresh;
    }
    struct Nothing {};
    FlatMap<Nothing> map;
  };
  struct Sizes {
    SizeEntry& at(std::uint64_t size) {
      bool fresh = false;
      return map.find_or_add(size, 0, fresh);
    }
    FlatMap<SizeEntry> map;
  };

  void catch_up(const std::vector<WalkedFile>& files) {
    for (; !off_ && next_ < files.size(); ++next_) take_in(files, next_);
  }

  void take_in(const std::vector<WalkedFile>& files, std::size_t at) {
    const WalkedFile& f = files[at];
    if (!seen_.insert(f.dev, f.ino)) return;  // dropped later: another path of a listed file
    const std::size_t record = kept_++;
    if (f.info.size == 0) return;
    SizeEntry& e = sizes_.at(f.info.size);
    if (!e.used) {
      e = SizeEntry{true, false, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(record)};
      return;
    }
    if (!e.submitted) {
      e.submitted = true;
      candidate(files[e.first_at], e.first_record);
    }
    candidate(f, record);
  }

  // A record that the stages will key: it gets a job unless it has a valid row (the stages look
  // that up at no cost, and key a large file by head and tail themselves when one of its size
  // has no row).
  void candidate(const WalkedFile& f, std::size_t record) {
    if (cacheable(f)) {
      ++looked_up_;
      if (cache_.holds(f.info.path, f.info.modified, f.info.size, f.changed)) {
        // A tree the cache mostly knows has little to key early: the look-ups are all the
        // stages need, and they make them in parallel. The walk then goes on alone.
        if (++hits_ * 10 >= looked_up_ * 9 && looked_up_ >= kEnoughLookups) off_ = true;
        return;
      }
    }
    batch_.push_back(&jobs_.emplace_back(f, record));
    if (batch_.size() >= kBatch) flush();
  }

  void flush() {
    if (!started_) return;
    for (std::size_t from = 0; from < batch_.size(); from += kBatch) {
      std::vector<Job*> part(batch_.begin() + static_cast<std::ptrdiff_t>(from),
                             batch_.begin() + static_cast<std::ptrdiff_t>(std::min(batch_.size(), from + kBatch)));
      outstanding_.fetch_add(1, std::memory_order_acq_rel);
      arena_.enqueue([this, part = std::move(part)] {
        for (Job* j : part) run(*j);
        if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1) outstanding_.notify_all();
      });
    }
    batch_.clear();
  }

  void run(Job& job) {
    std::uint8_t s = kQueued;
    if (!job.state.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel)) return;
    try {
      job.key = first_stage_key(KeyedFile{job.path, job.path, job.cacheable, job.size, job.modified, job.changed},
                                cache_, token_, counters_, scan_time_);
    } catch (...) {
      job.failure = std::current_exception();
    }
    job.state.store(kDone, std::memory_order_release);
    job.state.notify_all();
  }

  HashCache& cache_;
  const CancelToken& token_;
  HashCounters& counters_;
  const std::int64_t scan_time_;
  tbb::task_arena& arena_;

  Identities seen_;
  Sizes sizes_;
  std::size_t next_ = 0;  // the first record of the walk not gone through
  std::size_t kept_ = 0;
  std::deque<Job> jobs_;  // stays in place while the walk adds jobs
  std::vector<Job*> batch_;
  bool started_ = false;
  bool off_ = false;  // no more jobs: the stages key every record not keyed yet
  std::size_t looked_up_ = 0, hits_ = 0;
  std::atomic<int> outstanding_{0};
};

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
  platform::reserve_populated(by_size, files.size());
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
  platform::reserve_populated(ids, files.size());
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

namespace {

// Both stages over the walked records; rows go to the cache's writer, which the caller runs.
// `early`, when set, holds the stage-one jobs started during the walk (`jobs`: per record).
std::vector<DuplicateGroup> hash_stages(const std::vector<WalkedFile>& files, HashCache& cache,
                                        const CancelToken& token, HashCounters& counters, std::int64_t scan_time,
                                        const std::function<void(std::uint64_t)>& on_candidates, tbb::task_arena& arena,
                                        EarlyKeys* early, const std::vector<EarlyKeys::Job*>& jobs) {
  const std::vector<std::vector<std::size_t>> buckets = size_buckets(files);
  std::uint64_t total = 0;
  for (const auto& b : buckets) total += b.size();
  if (on_candidates) on_candidates(total);

  auto key_of = [&](std::size_t record, bool by_row) {
    if (early && record < jobs.size() && jobs[record]) return early->take(*jobs[record], files[record]);
    return first_stage_key(keyed(files[record]), cache, token, counters, scan_time, by_row);
  };
  // Large files of one size that all have valid rows are keyed by those rows and none is read:
  // identical files share their whole-file digest, so the groups are those that head and tail
  // would give. Where one of them has no row, all are keyed by head and tail, so that identical
  // files always meet (a row's digest against a head-and-tail digest never would). A record with
  // a job from the walk had no row then, and the rows in memory do not change during a scan.
  auto all_rows = [&](const std::vector<std::size_t>& members) {
    if (files[members.front()].info.size <= kWholeSampleLimit) return false;
    return std::all_of(members.begin(), members.end(), [&](std::size_t r) {
      const WalkedFile& f = files[r];
      return cacheable(f) && cache.holds(f.info.path, f.info.modified, f.info.size, f.changed);
    });
  };

  // Each bucket goes through both stages on its own, so that the whole-file digests of one
  // bucket are computed while other buckets are still being keyed.
  auto scan_bucket = [&](const std::vector<std::size_t>& members) {
    std::vector<DuplicateGroup> found;
    std::vector<std::optional<std::string>> keys(members.size());
    const bool by_rows = all_rows(members);
    parallel_each(members.size(), [&](std::size_t i) { keys[i] = key_of(members[i], by_rows); });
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
  arena.execute(
      [&] { parallel_each(buckets.size(), [&](std::size_t b) { per_bucket[b] = scan_bucket(buckets[b]); }); });
  std::vector<DuplicateGroup> groups;
  for (auto& found : per_bucket) {
    for (auto& g : found) groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return (a.files.size() - 1) * a.size > (b.files.size() - 1) * b.size;
  });
  return groups;
}

// The arena the stages hash in. One core is left to the cache's writer, so that the rows are
// mostly in when the last digest is.
int hashing_threads() { return std::max(1, tbb::info::default_concurrency() - 1); }

}  // namespace

std::vector<DuplicateGroup> find_duplicate_groups(const std::vector<WalkedFile>& files, HashCache& cache,
                                                  db::Connection& conn, const CancelToken& token,
                                                  HashCounters& counters, std::int64_t scan_time,
                                                  const std::function<void(std::uint64_t)>& on_candidates) {
  tbb::task_arena arena(hashing_threads());
  // The rows of both stages are written while the stages hash.
  WriterScope writer(cache, conn);
  return hash_stages(files, cache, token, counters, scan_time, on_candidates, arena, nullptr, {});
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
  std::atomic<bool> loaded{false};
  PoolJob loader([&] {
    try {
      cache.load(**conn);
    } catch (...) {
      load_failure = std::current_exception();
    }
    loaded.store(true, std::memory_order_release);
  });

  // Taken before any file is read, so that no row is dated after the read it stands for.
  const std::int64_t scan_time = unix_now();
  HashCounters counters;
  tbb::task_arena arena(hashing_threads());
  std::optional<WriterScope> writer;
  EarlyKeys early(cache, token, counters, scan_time, arena);
  // Stage one starts once the rows are in memory; the writer then takes the connection. When
  // the walk is through before that, the stages key everything.
  std::vector<WalkedFile> files;
  const std::string walk_key = WalkSizes::key(roots, request.include_subdirs);
  if (const std::size_t before = walk_sizes().last(walk_key); before > 0) {
    platform::reserve_populated(files, std::min(kWalkCap, before + before / 8));
  }
  bool started = false;
  auto start_early = [&](bool walking) {
    started = true;
    loader.join();
    if (load_failure) return;  // rethrown once the walk is through
    writer.emplace(cache, **conn);
    if (walking) early.start(files);
  };

  {
    std::vector<std::string> walk_errors;  // not reported
    auto on_file = [&](const WalkedFile&) {
      if (!started && loaded.load(std::memory_order_acquire)) start_early(true);
      early.on_record(files);
    };
    for (const auto& root : roots) {
      auto st = platform::stat_path(root, true);
      if (!st || st->kind != platform::FileKind::directory) continue;
      walk_files_filtered(root, files, walk_errors, filters, request.include_subdirs, kWalkCap, on_file);
    }
  }
  if (!token.is_cancelled()) walk_sizes().remember(walk_key, files.size());
  if (!started) start_early(false);
  if (load_failure) std::rethrow_exception(load_failure);
  early.walk_done();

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
  PoolJob reporter([&] {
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
    groups = hash_stages(files, cache, token, counters, scan_time, set_total, arena, &early, early.by_record(files));
    early.wait();
    writer.reset();  // every row written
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
  // The prune reads the whole table; it is left out when the load saw no row it would delete.
  if (!result.cancelled && cache.may_hold_rows_before(scan_time - kCacheMaxAge)) HashCache::prune(**conn, scan_time);
  event(msg::kStageDone, *total, *total);

  for (const auto& g : groups) result.total_wasted += (g.files.size() - 1) * g.size;
  result.groups = std::move(groups);
  release_later(std::move(files), early.take_jobs());
  return result;
}

}  // namespace kestrav::disk_guard
