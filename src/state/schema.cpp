/*
 * Brings a SQLite database to the table layout the program expects. migrate() first executes
 * kSchemaBatch, which creates what is missing, then reads the highest version in schema_version
 * and walks the list from migrations(), where a step's position gives its version. A step is a
 * callable, made by batch() or when() or written as a lambda, and its SQL goes through
 * run_tolerant(), which forgives one kind of error. Later steps rely on columns that earlier ones
 * added, so the list order is also the order in which they must run.
 */
#include "state/schema.h"

#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

namespace kestrav::db {
namespace {

constexpr std::string_view kSchemaBatch = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS schema_version (
    version    INTEGER PRIMARY KEY,
    applied_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS virtual_dirs (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL,
    parent_id  TEXT REFERENCES virtual_dirs(id),
    depth      INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO virtual_dirs (id, name, parent_id, depth, created_at)
    VALUES ('__root__', '__root__', NULL, -1, 0);
CREATE TABLE IF NOT EXISTS virtual_file_refs (
    id        TEXT PRIMARY KEY,
    vdir_id   TEXT NOT NULL REFERENCES virtual_dirs(id) ON DELETE CASCADE,
    real_path TEXT NOT NULL,
    name      TEXT NOT NULL,
    added_at  INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rules (
    id            TEXT PRIMARY KEY,
    name          TEXT NOT NULL,
    watch_path    TEXT NOT NULL,
    pattern       TEXT NOT NULL,
    pattern_type  TEXT NOT NULL CHECK(pattern_type IN ('glob','regex')),
    action_type   TEXT NOT NULL CHECK(action_type IN ('copy','move','delete')),
    target_path   TEXT NOT NULL,
    enabled       INTEGER NOT NULL DEFAULT 1,
    created_at    INTEGER NOT NULL,
    schedule_secs INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS launcher_entries (
    id         TEXT PRIMARY KEY,
    path       TEXT NOT NULL,
    name       TEXT NOT NULL,
    entry_type TEXT NOT NULL CHECK(entry_type IN ('file','program','command','url')),
    use_count  INTEGER NOT NULL DEFAULT 0,
    last_used  INTEGER NOT NULL,
    pinned     INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS preferences (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS operation_logs (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL,
    module    TEXT NOT NULL,
    action    TEXT NOT NULL,
    detail    TEXT,
    success   INTEGER NOT NULL DEFAULT 1,
    error_msg TEXT
);
)SQL";

// SQLite cannot change a CHECK in place, so the table is built anew, filled, and renamed over the
// old one; the new CHECK admits 'delete'. The copy reads schedule_secs, which migration 1 has
// added by then. A column not listed here would be lost in the rebuild.
constexpr std::string_view kRulesRebuild = R"SQL(
CREATE TABLE rules_new (
    id            TEXT PRIMARY KEY,
    name          TEXT NOT NULL,
    watch_path    TEXT NOT NULL,
    pattern       TEXT NOT NULL,
    pattern_type  TEXT NOT NULL CHECK(pattern_type IN ('glob','regex')),
    action_type   TEXT NOT NULL CHECK(action_type IN ('copy','move','delete')),
    target_path   TEXT NOT NULL,
    enabled       INTEGER NOT NULL DEFAULT 1,
    created_at    INTEGER NOT NULL,
    schedule_secs INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO rules_new (id, name, watch_path, pattern, pattern_type, action_type,
                                 target_path, enabled, created_at, schedule_secs)
    SELECT id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled,
           created_at, COALESCE(schedule_secs, 0) FROM rules;
DROP TABLE rules;
ALTER TABLE rules_new RENAME TO rules;
)SQL";

// Dropping the old table drops its indexes too, which is how the UNIQUE index that migration 3
// looks for disappears. The primary key's automatic index does not set off the probe, since its
// sql in sqlite_master is NULL.
constexpr std::string_view kLauncherRebuild3 = R"SQL(
CREATE TABLE launcher_entries_new (
    id         TEXT PRIMARY KEY,
    path       TEXT NOT NULL,
    name       TEXT NOT NULL,
    entry_type TEXT NOT NULL CHECK(entry_type IN ('file','program','command','url')),
    use_count  INTEGER NOT NULL DEFAULT 0,
    last_used  INTEGER NOT NULL,
    pinned     INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO launcher_entries_new (id, path, name, entry_type, use_count, last_used, pinned)
    SELECT id, path, name, entry_type, use_count, last_used, pinned FROM launcher_entries;
DROP TABLE launcher_entries;
ALTER TABLE launcher_entries_new RENAME TO launcher_entries;
)SQL";

// Runs without a probe, so new files pass through it as well. The SELECT needs the columns of
// migrations 5, 7 and 9, and only the ten columns listed survive, so tag, enabled and sort_order
// have to be added after this step. OR IGNORE leaves out a row that breaks a constraint instead of
// failing the step.
constexpr std::string_view kLauncherRebuild10 = R"SQL(
CREATE TABLE launcher_entries_v10 (
    id            TEXT PRIMARY KEY,
    path          TEXT NOT NULL,
    name          TEXT NOT NULL,
    entry_type    TEXT NOT NULL CHECK(entry_type IN ('file','program','command','url')),
    use_count     INTEGER NOT NULL DEFAULT 0,
    last_used     INTEGER NOT NULL,
    pinned        INTEGER NOT NULL DEFAULT 0,
    run_as_admin  INTEGER NOT NULL DEFAULT 0,
    schedule_secs INTEGER NOT NULL DEFAULT 0,
    schedule_time TEXT NOT NULL DEFAULT ''
);
INSERT OR IGNORE INTO launcher_entries_v10 (id, path, name, entry_type, use_count, last_used, pinned,
                                            run_as_admin, schedule_secs, schedule_time)
    SELECT id, path, name, entry_type, use_count, last_used, pinned,
           COALESCE(run_as_admin, 0), COALESCE(schedule_secs, 0), COALESCE(schedule_time, '')
    FROM launcher_entries;
DROP TABLE launcher_entries;
ALTER TABLE launcher_entries_v10 RENAME TO launcher_entries;
)SQL";

constexpr std::string_view kInterceptConfigs = R"SQL(
CREATE TABLE IF NOT EXISTS intercept_configs (
    id          TEXT PRIMARY KEY,
    watch_path  TEXT NOT NULL,
    strategy    TEXT NOT NULL CHECK(strategy IN ('notify','move','delete')),
    move_target TEXT NOT NULL DEFAULT '',
    enabled     INTEGER NOT NULL DEFAULT 1,
    created_at  INTEGER NOT NULL
);
)SQL";

// The index on hash is not unique, since several paths may hold the same content; the path is the
// key, so a path has one row.
constexpr std::string_view kFileHashCache = R"SQL(
CREATE TABLE IF NOT EXISTS file_hash_cache (
    path      TEXT PRIMARY KEY,
    mtime     INTEGER NOT NULL,
    size      INTEGER NOT NULL,
    hash      TEXT NOT NULL,
    cached_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_fhc_hash ON file_hash_cache(hash);
)SQL";

constexpr std::string_view kProtectedFiles = R"SQL(
CREATE TABLE IF NOT EXISTS protected_files (
    path         TEXT PRIMARY KEY,
    display_path TEXT NOT NULL,
    name         TEXT NOT NULL,
    added_at     INTEGER NOT NULL
);
)SQL";

// The log's pages, newest first, and its pruning walk this index instead of sorting the table
// (the row id, which breaks ties of one second, is part of every index entry).
constexpr std::string_view kLogTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_operation_logs_timestamp ON operation_logs(timestamp);";

// Keeps one row for each pair of directory and path: the one with the smallest id in text order,
// which need not be the first added. Of ids 'b7' and 'a3' for one pair, 'a3' stays.
constexpr std::string_view kDedupeRefs = R"SQL(
DELETE FROM virtual_file_refs WHERE id NOT IN (
    SELECT MIN(id) FROM virtual_file_refs GROUP BY vdir_id, real_path
);
)SQL";

constexpr std::string_view kUniqueRefs =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_vfile_refs_unique ON virtual_file_refs(vdir_id, real_path);";

// SQLite reports this case with its general error code, so only the text tells it apart, as in
// "duplicate column name: tag". rfind at position 0 compares the start of the message alone.
bool is_duplicate_column(const DbError& e) {
  return e.message.rfind("duplicate column name", 0) == 0;
}

// Runs a batch statement by statement. Adding a column that is already there is the one failure
// that is expected (a file that already has it); anything else fails the migration.
DbResult<void> run_tolerant(Connection& conn, std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Compiles only the first statement of what is left and sets tail just behind it. The length
    // is passed because a string_view need not end in a null byte.
    int rc = sqlite3_prepare_v2(conn.raw(), p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) {
      if (raw) sqlite3_finalize(raw);
      DbError e{rc, sqlite3_errmsg(conn.raw())};
      if (!is_duplicate_column(e)) return std::unexpected(e);
      // The statement could not be prepared because the column exists; skip to its end.
      const char* semi = p;
      while (semi < end && *semi != ';') ++semi;
      // The scan takes the next ';' as the end, so an ADD COLUMN statement must not hold one
      // inside a literal. If conditions already exists in migration 18, p lands on the ALTER for
      // condition_logic, and the other two columns are still added.
      p = semi < end ? semi + 1 : end;
      continue;
    }
    p = tail;
    // Blank text gives no statement: the line break after the last ';' of a raw string ends up
    // here.
    if (!raw) continue;
    Statement st(conn.raw(), raw);
    auto r = st.run();
    if (!r && !is_duplicate_column(r.error())) return r;
  }
  return {};
}

DbResult<bool> count_positive(Connection& conn, std::string_view sql) {
  auto n = conn.query_int(sql);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

using Migration = std::function<DbResult<void>(Connection&)>;

// The lambda keeps only a view of the SQL, so the text must have static lifetime, as literals and
// the constants above do.
Migration batch(std::string_view sql) {
  return [sql](Connection& c) { return run_tolerant(c, sql); };
}

// The probe runs when the step's turn comes, so it sees what earlier steps did. A count of 0 makes
// the step succeed without a change, and its version is still recorded. On a new file, migration 2
// counts 0 because the text of rules already contains 'delete'.
Migration when(std::string_view probe, std::string_view sql) {
  return [probe, sql](Connection& c) -> DbResult<void> {
    auto needed = count_positive(c, probe);
    if (!needed || !*needed) return {};
    return run_tolerant(c, sql);
  };
}

// New steps belong at the end. One put in the middle would shift the versions behind it: a file
// recorded at 16 would then skip the inserted step and run the old step 16 again.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      /* 1 */ batch("ALTER TABLE rules ADD COLUMN schedule_secs INTEGER NOT NULL DEFAULT 0;"),
      /* 2 */
      when("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='rules' AND sql LIKE "
           "'%copy%move%' AND sql NOT LIKE '%delete%'",
           kRulesRebuild),
      /* 3 */
      when("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='launcher_entries' AND "
           "sql LIKE '%UNIQUE%'",
           kLauncherRebuild3),
      /* 4 */ batch(kInterceptConfigs),
      /* 5 */ batch("ALTER TABLE launcher_entries ADD COLUMN run_as_admin INTEGER NOT NULL DEFAULT 0;"),
      /* 6 */ batch(kFileHashCache),
      /* 7 */ batch("ALTER TABLE launcher_entries ADD COLUMN schedule_secs INTEGER NOT NULL DEFAULT 0;"),
      /* 8 */ batch("ALTER TABLE rules ADD COLUMN schedule_time TEXT NOT NULL DEFAULT '';"),
      /* 9 */ batch("ALTER TABLE launcher_entries ADD COLUMN schedule_time TEXT NOT NULL DEFAULT '';"),
      /* 10 */ batch(kLauncherRebuild10),
      /* 11 */ batch("ALTER TABLE launcher_entries ADD COLUMN tag TEXT NOT NULL DEFAULT '';"),
      /* 12 */ batch("ALTER TABLE rules ADD COLUMN tag TEXT NOT NULL DEFAULT '';"),
      /* 13 */ batch("ALTER TABLE launcher_entries ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;"),
      /* 14 */ batch("ALTER TABLE rules ADD COLUMN recursive INTEGER NOT NULL DEFAULT 0;"),
      /* 15 */ batch("ALTER TABLE rules ADD COLUMN preserve_structure INTEGER NOT NULL DEFAULT 0;"),
      /* 16 */ batch("ALTER TABLE rules ADD COLUMN exclude_dirs TEXT NOT NULL DEFAULT '';"),
      /* 17 */
      [](Connection& c) -> DbResult<void> {
        // The duplicates must go first, because SQLite refuses to build a unique index over rows
        // that repeat a pair.
        auto r = run_tolerant(c, kDedupeRefs);
        if (!r) return r;
        return run_tolerant(c, kUniqueRefs);
      },
      /* 18 */
      batch("ALTER TABLE rules ADD COLUMN conditions TEXT NOT NULL DEFAULT '';"
            "ALTER TABLE rules ADD COLUMN condition_logic TEXT NOT NULL DEFAULT 'and';"
            "ALTER TABLE rules ADD COLUMN skip_duplicates INTEGER NOT NULL DEFAULT 0;"),
      /* 19 */ batch("ALTER TABLE rules ADD COLUMN preserve_timestamps INTEGER NOT NULL DEFAULT 0;"),
      /* 20 */ batch("ALTER TABLE launcher_entries ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;"),
      /* 21 */ batch(kProtectedFiles),
      /* 22 */ batch(kLogTimeIndex),
  };
  return list;
}

}  // namespace

// A new file starts at 0 and runs the whole list, even though the batch has just created rules
// with schedule_secs; migration 1 then meets the existing column and passes. If step 5 fails,
// steps 1 to 4 stay committed and the next call resumes at 5.
DbResult<void> migrate(Connection& conn, std::int64_t applied_at) {
  if (auto r = conn.exec(kSchemaBatch); !r) return r;

  // MAX over an empty table is NULL, which COALESCE turns into 0.
  auto current = conn.query_int("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!current) return std::unexpected(current.error());

  const auto& list = migrations();
  for (std::size_t i = 0; i < list.size(); ++i) {
    int version = static_cast<int>(i) + 1;
    if (version <= *current) continue;
    // IMMEDIATE takes the write lock at once, so a database locked by another writer fails here
    // and not halfway through the step.
    if (auto r = conn.exec("BEGIN IMMEDIATE;"); !r) return r;
    auto body = list[i](conn);
    // Starts out as success and is only set when the body succeeded, so the check below has to
    // look at both results.
    DbResult<void> recorded;
    if (body) {
      auto st = conn.prepare(
          fmt::format("INSERT OR IGNORE INTO schema_version (version, applied_at) VALUES ({}, ?1)", version));
      if (!st) {
        recorded = std::unexpected(st.error());
      } else {
        st->bind(1, applied_at);
        recorded = st->run();
      }
    }
    if (!body || !recorded) {
      DbError e = !body ? body.error() : recorded.error();
      (void)conn.exec("ROLLBACK;");
      // The code is kept and the text gains the step, as in "migration 17: ...".
      return std::unexpected(DbError{e.code, fmt::format("migration {}: {}", version, e.message)});
    }
    // A failed COMMIT can leave the transaction open; the rollback closes it so that the
    // connection can begin another.
    if (auto r = conn.exec("COMMIT;"); !r) {
      (void)conn.exec("ROLLBACK;");
      return r;
    }
  }
  return {};
}

}  // namespace kestrav::db
