#pragma once
// SQLite connections, statements and the connection pool over kestrav.db.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrav::db {

// An SQLite failure: the result code and SQLite's message.
struct DbError {
  int code = 0;
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...).
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& v);

  // One step: true when a row is ready, false when done.
  DbResult<bool> step();
  // Steps to the end, ignoring rows.
  DbResult<void> run();
  void reset();

  int column_count() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  // The text without a copy: valid until the next step, reset or other read of this column.
  std::string_view column_view(int col) const;
  bool column_is_null(int col) const;
  std::string column_name(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A connection (owning or borrowed). Used by one thread at a time.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}

  static DbResult<std::unique_ptr<sqlite3, void (*)(sqlite3*)>> open(const std::string& path);

  DbResult<Statement> prepare(std::string_view sql);
  // Runs a batch of statements separated by semicolons; stops at the first failure.
  DbResult<void> exec(std::string_view sql);
  // Runs a single-row query and reads its first column as an integer.
  DbResult<std::int64_t> query_int(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  DbError last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

struct PoolConfig {
  std::size_t max_size = 16;
  std::size_t min_idle = 16;
  std::chrono::milliseconds checkout_timeout{30000};
  std::chrono::seconds max_lifetime{1800};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds reaper_interval{30};
  int busy_timeout_ms = 5000;
};

class Pool;

// A connection checked out of the pool; goes back when destroyed.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<Pool> pool, std::size_t slot, sqlite3* db)
      : pool_(std::move(pool)), slot_(slot), conn_(db) {}
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() { return conn_; }
  Connection* operator->() { return &conn_; }

 private:
  void release();
  std::shared_ptr<Pool> pool_;
  std::size_t slot_ = 0;
  Connection conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and waits (up to the checkout timeout) until min_idle connections are open.
  // The error text is the pool's: "timed out waiting for connection[: last error]".
  static std::expected<std::shared_ptr<Pool>, std::string> create(std::string path, PoolConfig config = {});
  ~Pool();

  std::expected<PooledConnection, std::string> get();
  std::expected<PooledConnection, std::string> get(std::chrono::milliseconds timeout);

  const std::string& path() const { return path_; }
  const PoolConfig& config() const { return config_; }

 private:
  friend class PooledConnection;
  struct Slot {
    sqlite3* db = nullptr;
    bool in_use = false;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point last_used;
  };

  Pool(std::string path, PoolConfig config);
  void give_back(std::size_t slot);
  bool open_one_locked(std::unique_lock<std::mutex>& lock);
  void maintain();
  std::string timeout_text() const;

  std::string path_;
  PoolConfig config_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::optional<std::string> last_error_;
  bool stopping_ = false;
  std::thread maintenance_;
  std::condition_variable stop_cv_;
};

// Sets up a freshly opened connection: busy timeout and foreign keys.
DbResult<void> configure_connection(sqlite3* db, int busy_timeout_ms);

// The current time as Unix seconds, 0 before 1970.
std::int64_t unix_now();

}  // namespace kestrav::db
