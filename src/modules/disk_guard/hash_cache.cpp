#include "modules/disk_guard/hash_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>

#include "platform/memory.h"

namespace kestrav::disk_guard {
namespace {

constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO file_hash_cache (path,mtime,size,hash,cached_at) VALUES(?1,?2,?3,?4,?5)";

// SQLite's page cache while a scan writes its rows: a large table's index pages then stay in
// memory instead of being read back for every insert. The connection's own size is put back.
constexpr std::string_view kWriteCacheSize = "PRAGMA cache_size=-65536";

std::size_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

std::string_view column_view(sqlite3_stmt* st, int col) {
  const unsigned char* p = sqlite3_column_text(st, col);
  const int n = sqlite3_column_bytes(st, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

// Raises the page cache for the lifetime of the object.
constexpr auto kWriterCommitInterval = std::chrono::milliseconds(250);
// After a commit the writer stays out of the database this long. SQLite's busy handler sleeps up
// to 100 ms between its tries, so a shorter gap can fall between two tries of a waiting writer
// again and again until its timeout runs out.
constexpr auto kWriterYield = std::chrono::milliseconds(150);

class WriteCache {
 public:
  explicit WriteCache(db::Connection& conn) : conn_(conn) {
    auto before = conn.query_int("PRAGMA cache_size");
    if (before && conn.exec(kWriteCacheSize)) before_ = *before;
  }
  ~WriteCache() {
    if (before_) (void)conn_.exec("PRAGMA cache_size=" + std::to_string(*before_));
  }
  WriteCache(const WriteCache&) = delete;
  WriteCache& operator=(const WriteCache&) = delete;

 private:
  db::Connection& conn_;
  std::optional<std::int64_t> before_;
};

}  // namespace

HashCache::~HashCache() {
  if (writer_.joinable()) finish_writer();
}

void HashCache::load(db::Connection& conn) {
  text_.clear();
  rows_.clear();
  index_.clear();
  complete_ = false;
  oldest_ = INT64_MAX;
  auto st = conn.prepare("SELECT path, mtime, size, hash, cached_at FROM file_hash_cache");
  if (!st) return;
  sqlite3_stmt* raw = st->raw();
  for (;;) {
    auto more = st->step();
    if (!more) break;
    if (!*more) {
      complete_ = true;
      break;
    }
    const std::string_view path = column_view(raw, 0);
    const std::string_view hash = column_view(raw, 3);
    Row r{text_.size(),
          static_cast<std::uint32_t>(path.size()),
          static_cast<std::uint32_t>(hash.size()),
          sqlite3_column_int64(raw, 1),
          sqlite3_column_int64(raw, 2),
          sqlite3_column_int64(raw, 4)};
    platform::room_for(text_, path.size() + hash.size());
    text_.append(path);
    text_.append(hash);
    oldest_ = std::min(oldest_, r.cached_at);
    platform::room_for(rows_);
    rows_.push_back(r);
  }
  build_index();
}

void HashCache::build_index() {
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, rows_.size() * 2));
  index_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::string_view path = path_of(rows_[i]);
    for (std::size_t at = path_hash(path) & mask;; at = (at + 1) & mask) {
      if (index_[at] == 0) {
        index_[at] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      if (path_of(rows_[index_[at] - 1]) == path) {  // the key is unique; keep the last read
        index_[at] = static_cast<std::uint32_t>(i + 1);
        break;
      }
    }
  }
}

const HashCache::Row* HashCache::find(std::string_view path) const {
  if (index_.empty()) return nullptr;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = path_hash(path) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = index_[at];
    if (slot == 0) return nullptr;
    const Row& r = rows_[slot - 1];
    if (path_of(r) == path) return &r;
  }
}

const HashCache::Row* HashCache::valid_row(std::string_view path, std::int64_t mtime, std::uint64_t size,
                                           std::int64_t changed) const {
  const Row* row = find(path);
  if (!row) return nullptr;
  if (row->mtime != mtime || row->size != static_cast<std::int64_t>(size) || changed >= row->cached_at) {
    return nullptr;
  }
  return row;
}

std::optional<std::string> HashCache::lookup(std::string_view path, std::int64_t mtime, std::uint64_t size,
                                             std::int64_t changed) const {
  const Row* row = valid_row(path, mtime, size, changed);
  if (!row) return std::nullopt;
  return std::string(text_, row->path_at + row->path_len, row->hash_len);
}

bool HashCache::holds(std::string_view path, std::int64_t mtime, std::uint64_t size, std::int64_t changed) const {
  return valid_row(path, mtime, size, changed) != nullptr;
}

void HashCache::add(std::string_view path, std::int64_t mtime, std::uint64_t size, std::string_view hash,
                    std::int64_t cached_at) {
  std::string text;
  text.reserve(path.size() + hash.size());
  text.append(path);
  text.append(hash);
  Pending row{std::move(text), path.size(), mtime, size, cached_at};
  std::lock_guard lock(pending_mu_);
  pending_.push_back(std::move(row));
}

std::vector<HashCache::Pending> HashCache::take_pending() {
  std::vector<Pending> rows;
  std::lock_guard lock(pending_mu_);
  rows.swap(pending_);
  return rows;
}

void HashCache::write_rows(std::vector<Pending>& rows, db::Statement* insert) {
  if (!insert) return;
  // In path order, so that neighbouring rows land on the same pages of the path index.
  std::sort(rows.begin(), rows.end(), [](const Pending& a, const Pending& b) { return a.path() < b.path(); });
  sqlite3_stmt* raw = insert->raw();
  for (const auto& r : rows) {
    insert->reset();
    // The texts stay in `rows` until the row is written: SQLite need not copy them.
    sqlite3_bind_text64(raw, 1, r.path().data(), r.path().size(), SQLITE_STATIC, SQLITE_UTF8);
    insert->bind(2, r.mtime).bind(3, static_cast<std::int64_t>(r.size));
    sqlite3_bind_text64(raw, 4, r.hash().data(), r.hash().size(), SQLITE_STATIC, SQLITE_UTF8);
    insert->bind(5, r.cached_at);
    (void)insert->run();
  }
  insert->reset();  // no binding outlives `rows`
}

void HashCache::flush(db::Connection& conn) {
  std::vector<Pending> rows = take_pending();
  if (rows.empty()) return;
  WriteCache big(conn);
  if (!conn.exec("BEGIN")) return;
  {
    auto st = conn.prepare(kInsert);
    write_rows(rows, st ? &*st : nullptr);
  }  // finalized before the commit
  if (!conn.exec("COMMIT")) (void)conn.exec("ROLLBACK");
}

void HashCache::start_writer(db::Connection& conn) {
  {
    std::lock_guard lock(pending_mu_);
    writer_stop_ = false;
  }
  writer_ = std::thread([this, &conn] {
    WriteCache big(conn);
    bool open = false;
    std::optional<db::Statement> insert;
    std::chrono::steady_clock::time_point opened_at;
    std::chrono::steady_clock::time_point closed_at{};
    std::vector<Pending> held;  // rows taken while the writer leaves the database to others
    for (;;) {
      bool last = false;
      {
        std::unique_lock lock(pending_mu_);
        // Rows are written in batches: the hashing threads only queue, never wake the writer.
        pending_cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return writer_stop_; });
        if (held.empty()) {
          held.swap(pending_);
        } else {
          held.insert(held.end(), std::make_move_iterator(pending_.begin()),
                      std::make_move_iterator(pending_.end()));
          pending_.clear();
        }
        last = writer_stop_;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!held.empty() && (open || last || now - closed_at >= kWriterYield)) {
        if (!open) {
          open = static_cast<bool>(conn.exec("BEGIN"));
          opened_at = now;
          if (open && !insert) {
            if (auto st = conn.prepare(kInsert)) insert = std::move(*st);
          }
        }
        if (open) write_rows(held, insert ? &*insert : nullptr);
        held.clear();
      }
      if (last) break;
      // The transaction holds the database's write lock: it is committed every
      // kWriterCommitInterval and not opened again for kWriterYield, so that other writers (the
      // activity log, preferences) never wait out their busy timeout behind a long scan.
      if (open && now - opened_at >= kWriterCommitInterval) {
        if (insert) insert->reset();
        if (!conn.exec("COMMIT")) (void)conn.exec("ROLLBACK");
        open = false;
        closed_at = std::chrono::steady_clock::now();
      }
    }
    insert.reset();  // finalized before the commit
    if (open && !conn.exec("COMMIT")) (void)conn.exec("ROLLBACK");
  });
}

void HashCache::finish_writer() {
  {
    std::lock_guard lock(pending_mu_);
    writer_stop_ = true;
  }
  pending_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void HashCache::prune(db::Connection& conn, std::int64_t scan_time) {
  auto st = conn.prepare("DELETE FROM file_hash_cache WHERE cached_at < ?1");
  if (!st) return;
  st->bind(1, scan_time - kCacheMaxAge);
  (void)st->run();
}

}  // namespace kestrav::disk_guard
