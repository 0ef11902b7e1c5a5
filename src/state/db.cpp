/*
 * Wraps SQLite statements and connections and shares a fixed number of connection slots among
 * threads. A Statement owns its compiled handle, while a Connection merely points at one that
 * something else closes. Pool guards its slots with one mutex: get() marks a slot as in use and
 * wraps it in a PooledConnection, whose end hands the slot back through give_back(). A maintenance
 * thread closes connections that are old or long unused and refills the pool to its minimum.
 * Statement and connection failures carry SQLite's code and message, those of the pool plain text.
 */
#include "state/db.h"

#include <ctime>

#include <sqlite3.h>

namespace kestrav::db {

std::int64_t unix_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : secs;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}
Statement& Statement::bind(int index, double v) {
  sqlite3_bind_double(stmt_, index, v);
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
  // step. A view without a data pointer binds NULL, not empty text.
  sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& v) {
  if (v) return bind(index, std::string_view(*v));
  return bind_null(index);
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(DbError{rc, sqlite3_errmsg(db_)});
}

DbResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // sqlite3_reset alone keeps the old bindings; clearing them makes parameters that are not bound
  // again NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_text(int col) const {
  // The text is asked for first because that may convert the value, and the byte count then
  // matches the converted form. NULL comes back as empty text; column_is_null tells the two apart.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
std::string_view Statement::column_view(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}
bool Statement::column_is_null(int col) const { return column_type(col) == SQLITE_NULL; }
std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

// ---- Connection ----

DbResult<std::unique_ptr<sqlite3, void (*)(sqlite3*)>> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  // With NOMUTEX SQLite does not lock the connection itself, so only one thread at a time may use
  // it; the pool's in_use mark gives each connection a single holder.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto closer = [](sqlite3* d) { sqlite3_close_v2(d); };
  // SQLite can hand back a handle even when opening fails; owning it here closes it on that path
  // too, after its message has been copied.
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> owned(raw, closer);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(DbError{rc, msg});
  }
  return owned;
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(DbError{rc, sqlite3_errmsg(db_)});
  }
  return Statement(db_, stmt);
}

DbResult<void> Connection::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) {
      if (stmt) sqlite3_finalize(stmt);
      return std::unexpected(DbError{rc, sqlite3_errmsg(db_)});
    }
    // For "A; B;" the first pass compiles A and leaves p at " B;". Statements before a failing one
    // have already taken effect, unless a transaction around them is rolled back.
    p = tail;
    if (!stmt) continue;  // blank or comment
    Statement s(db_, stmt);
    auto r = s.run();
    if (!r) return r;
  }
  return {};
}

DbResult<std::int64_t> Connection::query_int(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row is an error here, but a NULL in the first column reads as 0.
  if (!*row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
  return st->column_int64(0);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
DbError Connection::last_error() const { return DbError{sqlite3_errcode(db_), sqlite3_errmsg(db_)}; }

DbResult<void> configure_connection(sqlite3* db, int busy_timeout_ms) {
  sqlite3_busy_timeout(db, busy_timeout_ms);
  Connection c(db);
  // SQLite keeps this setting per connection, not in the database file, so each one opened needs
  // it.
  return c.exec("PRAGMA foreign_keys=ON;");
}

// ---- PooledConnection ----

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), slot_(other.slot_), conn_(other.conn_) {
  other.conn_ = Connection();
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    slot_ = other.slot_;
    conn_ = other.conn_;
    other.conn_ = Connection();
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (pool_) {
    // A non-null pool_ marks a held slot, so a moved-from object does nothing. The slot goes back
    // before the pointer is dropped, as that may destroy the pool.
    pool_->give_back(slot_);
    pool_.reset();
  }
}

// ---- Pool ----

Pool::Pool(std::string path, PoolConfig config) : path_(std::move(path)), config_(config) {
  slots_.resize(config_.max_size);
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (maintenance_.joinable()) {
    // The maintenance thread holds a shared pointer while it works, so it may drop the last one
    // and run this destructor itself; a thread cannot join itself and is detached instead.
    if (maintenance_.get_id() == std::this_thread::get_id()) maintenance_.detach();
    else maintenance_.join();
  }
  for (auto& s : slots_) {
    if (s.db) sqlite3_close_v2(s.db);
  }
}

std::string Pool::timeout_text() const {
  std::string text = "timed out waiting for connection";
  if (last_error_) text += ": " + *last_error_;
  return text;
}

// Opens one connection into a free, closed slot. The lock is released while opening.
bool Pool::open_one_locked(std::unique_lock<std::mutex>& lock) {
  // Expects the lock held and returns with it held. False means either that no closed slot is free
  // or that opening failed; only the second sets last_error_.
  std::size_t index = slots_.size();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].db && !slots_[i].in_use) {
      index = i;
      break;
    }
  }
  if (index == slots_.size()) return false;
  // With db still null, the mark keeps other threads from opening the same slot and get() from
  // handing it out. slots_ keeps its size after construction, so the index stays valid while
  // unlocked.
  slots_[index].in_use = true;  // reserve while opening
  lock.unlock();
  auto opened = Connection::open(path_);
  std::optional<std::string> error;
  sqlite3* db = nullptr;
  if (opened) {
    auto configured = configure_connection(opened->get(), config_.busy_timeout_ms);
    if (configured) db = opened->release();
    else error = configured.error().message;
  } else {
    error = opened.error().message;
  }
  lock.lock();
  slots_[index].in_use = false;
  if (db) {
    auto now = std::chrono::steady_clock::now();
    slots_[index].db = db;
    slots_[index].opened = now;
    slots_[index].last_used = now;
    cv_.notify_all();
    return true;
  }
  last_error_ = error;
  return false;
}

std::expected<std::shared_ptr<Pool>, std::string> Pool::create(std::string path, PoolConfig config) {
  std::shared_ptr<Pool> pool(new Pool(std::move(path), config));
  {
    std::unique_lock lock(pool->mu_);
    auto deadline = std::chrono::steady_clock::now() + config.checkout_timeout;
    std::size_t open = 0;
    // min_idle must not exceed max_size: with 17 and 16 the last open finds no slot and is retried
    // until the deadline, then creation fails.
    while (open < config.min_idle) {
      if (pool->open_one_locked(lock)) {
        ++open;
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(pool->timeout_text());
      pool->cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  // A strong pointer captured by the thread would keep the pool alive for ever.
  std::weak_ptr<Pool> weak = pool;
  pool->maintenance_ = std::thread([weak, interval = config.reaper_interval] {
    for (;;) {
      auto p = weak.lock();
      if (!p) return;
      {
        std::unique_lock lock(p->mu_);
        if (p->stop_cv_.wait_for(lock, interval, [&] { return p->stopping_; })) return;
      }
      p->maintain();
    }
  });
  return pool;
}

void Pool::maintain() {
  std::unique_lock lock(mu_);
  auto now = std::chrono::steady_clock::now();
  for (auto& s : slots_) {
    if (!s.db || s.in_use) continue;
    // Age counts from opening, idleness from the last checkout or return; with the defaults the
    // limits are 1800 and 600 seconds.
    if (now - s.opened >= config_.max_lifetime || now - s.last_used >= config_.idle_timeout) {
      sqlite3_close_v2(s.db);
      s.db = nullptr;
    }
  }
  std::size_t open = 0;
  for (auto& s : slots_) open += s.db ? 1 : 0;
  while (open < config_.min_idle && !stopping_) {
    if (!open_one_locked(lock)) break;
    ++open;
  }
}

std::expected<PooledConnection, std::string> Pool::get() { return get(config_.checkout_timeout); }

std::expected<PooledConnection, std::string> Pool::get(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The deadline bounds only the waiting: a zero timeout still looks for a free connection and
  // tries to open one.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      auto& s = slots_[i];
      if (s.db && !s.in_use) {
        s.in_use = true;
        s.last_used = std::chrono::steady_clock::now();
        return PooledConnection(shared_from_this(), i, s.db);
      }
    }
    // A closed slot can be reopened on the spot.
    if (open_one_locked(lock)) continue;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look before giving up.
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto& s = slots_[i];
        if (s.db && !s.in_use) {
          s.in_use = true;
          s.last_used = std::chrono::steady_clock::now();
          return PooledConnection(shared_from_this(), i, s.db);
        }
      }
      return std::unexpected(timeout_text());
    }
  }
}

void Pool::give_back(std::size_t slot) {
  {
    std::lock_guard lock(mu_);
    auto& s = slots_[slot];
    s.in_use = false;
    auto now = std::chrono::steady_clock::now();
    s.last_used = now;
    // An expired connection is closed on its return, since maintain() skips those in use.
    if (now - s.opened >= config_.max_lifetime) {
      sqlite3_close_v2(s.db);
      s.db = nullptr;
    }
  }
  // One slot became free, so waking one waiter is enough; if its connection was closed just now,
  // the waiter can reopen the slot.
  cv_.notify_one();
}

}  // namespace kestrav::db
