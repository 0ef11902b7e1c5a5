// The connection pool, the schema batch and the migrations.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "state/app_state.h"
#include "state/db.h"
#include "state/schema.h"
#include "support/program.h"

namespace db = kestrav::db;
using kestrav::AppState;
using kestrav::testing::TempDir;

namespace {

// Opens a plain connection (outside the pool) for building fixtures and checking results.
struct Raw {
  // For a path that can be opened: the result of `open` is dereferenced without a check.
  explicit Raw(const std::string& path) : owned(std::move(*db::Connection::open(path))), conn(owned.get()) {}
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves this helper and marks the
  // test as failed, but the calling test runs on.
  void exec(const std::string& sql) {
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }
  // The query must succeed, since the result is dereferenced directly.
  std::int64_t num(const std::string& sql) { return *conn.query_int(sql); }
  std::string text(const std::string& sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    return row && *row ? st->column_text(0) : std::string("<none>");
  }
  // Declared before `conn`, which is built from its pointer. Members are destroyed in reverse
  // order, so the handle is closed after `conn` is gone.
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> owned;
  db::Connection conn;
};

// SQLite lists one row per column here. An unknown table gives 0 and not an error.
std::int64_t column_count(Raw& raw, const std::string& table) {
  return raw.num("SELECT COUNT(*) FROM pragma_table_info('" + table + "')");
}

}  // namespace

TEST(Schema, FreshFileGetsEveryMigrationAndTheRootFolder) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  {
    // The state lives in its own block, so it is gone before the checks read the file through a
    // separate connection.
    auto state = AppState::create(path);
    ASSERT_TRUE(state) << state.error().text();
  }
  Raw raw(path);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // `version` is the key of this table in the older files built below. With 22 rows, a smallest
  // version of 1 and a largest of 22, no number can be missing.
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM schema_version"), 22);
  // One distinct time means that all rows of a first start are stamped with the same moment.
  EXPECT_EQ(raw.num("SELECT COUNT(DISTINCT applied_at) FROM schema_version"), 1);
  EXPECT_EQ(raw.num("SELECT MIN(version) FROM schema_version"), 1);
  EXPECT_EQ(raw.num("SELECT MAX(version) FROM schema_version"), 22);
  EXPECT_EQ(column_count(raw, "rules"), 19);
  EXPECT_EQ(column_count(raw, "launcher_entries"), 13);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM virtual_dirs"), 1);
  EXPECT_EQ(raw.num("SELECT depth FROM virtual_dirs WHERE id='__root__'"), -1);
  for (const char* t : {"intercept_configs", "file_hash_cache", "protected_files", "preferences", "operation_logs"}) {
    EXPECT_EQ(raw.num(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + t + "'"), 1)
        << t;
  }
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_vfile_refs_unique'"), 1);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_fhc_hash'"), 1);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_operation_logs_timestamp'"), 1);
}

TEST(Schema, AnExistingLogGetsItsTimeIndexAndPagesWithoutASort) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  // The quickest way to an older file is to create a current one and take back what the last
  // migration did.
  ASSERT_TRUE(AppState::create(path));
  {
    Raw raw(path);
    // A file from before the index: version 21 at most, the rows already there.
    raw.exec("DROP INDEX idx_operation_logs_timestamp; DELETE FROM schema_version WHERE version > 21;");
    // Two rows share time 5, so the id has to decide between them. The ids rise in the order a, b,
    // c, and newest first with the higher id first reads b, a, c.
    raw.exec("INSERT INTO operation_logs (timestamp, module, action) VALUES (5, 'm', 'a'), (5, 'm', 'b'), (3, 'm', 'c');");
  }
  ASSERT_TRUE(AppState::create(path));
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT MAX(version) FROM schema_version"), 22);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM operation_logs"), 3);
  // The newest-first page reads the index backwards; no temporary sort.
  auto plan = raw.conn.prepare(
      "EXPLAIN QUERY PLAN SELECT id FROM operation_logs WHERE 1 ORDER BY timestamp DESC, id DESC LIMIT 100");
  ASSERT_TRUE(plan);
  std::string steps;
  while (true) {
    auto row = plan->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    // Column 3 of EXPLAIN QUERY PLAN is the readable description of the step.
    steps += plan->column_text(3) + "\n";
  }
  EXPECT_NE(steps.find("idx_operation_logs_timestamp"), std::string::npos) << steps;
  // SQLite names a sort it has to do itself "USE TEMP B-TREE FOR ORDER BY", so the absence of
  // those words shows that the index supplies the order.
  EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  EXPECT_EQ(raw.text("SELECT group_concat(action, '') FROM (SELECT action FROM operation_logs "
                     "ORDER BY timestamp DESC, id DESC)"),
            "bac");
}

TEST(Schema, SecondStartChangesNothing) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  ASSERT_TRUE(AppState::create(path));
  {
    Raw raw(path);
    raw.exec("INSERT INTO preferences (key, value) VALUES ('theme', 'light');");
    // The 7 is a marker. A migration that ran again and wrote its row anew would carry the current
    // time, and fewer than 22 rows would still show 7.
    raw.exec("UPDATE schema_version SET applied_at = 7;");
  }
  ASSERT_TRUE(AppState::create(path));
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM virtual_dirs WHERE id='__root__'"), 1);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM schema_version WHERE applied_at = 7"), 22);
  EXPECT_EQ(raw.text("SELECT value FROM preferences WHERE key='theme'"), "light");
}

TEST(Schema, VersionOneRulesTableIsRebuiltToAllowDelete) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  {
    Raw raw(path);
    // The CHECK on `action_type` admits just copy and move. SQLite cannot change a CHECK in place,
    // so the table has to be rebuilt and its rows copied. The two rows differ in `schedule_secs`,
    // NULL and 30, to follow both through the copy.
    raw.exec(R"(
      CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);
      INSERT INTO schema_version VALUES (1, 100);
      CREATE TABLE rules (id TEXT PRIMARY KEY, name TEXT NOT NULL, watch_path TEXT NOT NULL,
        pattern TEXT NOT NULL, pattern_type TEXT NOT NULL CHECK(pattern_type IN ('glob','regex')),
        action_type TEXT NOT NULL CHECK(action_type IN ('copy','move')), target_path TEXT NOT NULL,
        enabled INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL, schedule_secs INTEGER);
      INSERT INTO rules VALUES ('r1','one','/w','*.txt','glob','copy','/t',1,5,NULL);
      INSERT INTO rules VALUES ('r2','two','/w','*.log','glob','move','/t',0,6,30);
    )");
  }
  auto state = AppState::create(path);
  ASSERT_TRUE(state) << state.error().text();
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM rules"), 2);
  // The NULL of the old row becomes 0, while r2 keeps its 30.
  EXPECT_EQ(raw.num("SELECT schedule_secs FROM rules WHERE id='r1'"), 0);
  EXPECT_EQ(raw.num("SELECT schedule_secs FROM rules WHERE id='r2'"), 30);
  EXPECT_EQ(raw.text("SELECT condition_logic FROM rules WHERE id='r2'"), "and");
  // The old CHECK would refuse 'delete', and `exec` asserts success. The columns left out must all
  // have defaults.
  raw.exec("INSERT INTO rules (id,name,watch_path,pattern,pattern_type,action_type,target_path,created_at) "
           "VALUES ('r3','three','/w','*','glob','delete','',7);");
  EXPECT_EQ(column_count(raw, "rules"), 19);
  EXPECT_EQ(raw.num("SELECT MIN(version) FROM schema_version WHERE version > 1"), 2);
  // The time 100 is still there, so version 1 was taken as done and was not applied or recorded
  // again.
  EXPECT_EQ(raw.num("SELECT applied_at FROM schema_version WHERE version = 1"), 100);
}

TEST(Schema, VersionTwoLauncherTableLosesItsUniqueIndexKeepingRows) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  {
    Raw raw(path);
    // The index on `path` is unique here, so one program can't be entered twice under different
    // names. The migration has to drop that rule and keep both rows with their counts.
    raw.exec(R"(
      CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);
      INSERT INTO schema_version VALUES (1, 100), (2, 100);
      CREATE TABLE launcher_entries (id TEXT PRIMARY KEY, path TEXT NOT NULL, name TEXT NOT NULL,
        entry_type TEXT NOT NULL CHECK(entry_type IN ('file','program','command','url')),
        use_count INTEGER NOT NULL DEFAULT 0, last_used INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT 0);
      CREATE UNIQUE INDEX idx_launcher_path ON launcher_entries(path);
      INSERT INTO launcher_entries VALUES ('a','/bin/ls','ls','program',3,10,1);
      INSERT INTO launcher_entries VALUES ('b','https://x.example','x','url',0,11,0);
    )");
  }
  auto state = AppState::create(path);
  ASSERT_TRUE(state) << state.error().text();
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM launcher_entries"), 2);
  EXPECT_EQ(raw.num("SELECT use_count FROM launcher_entries WHERE id='a'"), 3);
  // The old table has no `enabled` column, so the value 1 comes from the migration.
  EXPECT_EQ(raw.num("SELECT enabled FROM launcher_entries WHERE id='b'"), 1);
  // SQLite stores no SQL text for the index behind a primary key, so the LIKE passes over that one
  // and counts the indexes made by CREATE UNIQUE INDEX.
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='launcher_entries' "
                    "AND sql LIKE '%UNIQUE%'"),
            0);
  // This is the path of entry 'a' again; it would be refused if the unique index were still there.
  raw.exec("INSERT INTO launcher_entries (id,path,name,entry_type,last_used) VALUES ('c','/bin/ls','ls2','program',1);");
  EXPECT_EQ(column_count(raw, "launcher_entries"), 13);
}

TEST(Schema, VersionSixteenDuplicateReferencesKeepTheSmallestId) {
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  ASSERT_TRUE(AppState::create(path));
  {
    Raw raw(path);
    // The index goes first, or the second reference to /x/a.txt could not be inserted. 'a-ref' is
    // inserted after 'b-ref' with a higher last column, so neither insertion order nor that column
    // can explain why it survives.
    raw.exec(R"(
      DROP INDEX idx_vfile_refs_unique;
      DELETE FROM schema_version WHERE version > 16;
      INSERT INTO virtual_dirs VALUES ('d1','docs',NULL,0,1);
      INSERT INTO virtual_file_refs VALUES ('b-ref','d1','/x/a.txt','a.txt',1);
      INSERT INTO virtual_file_refs VALUES ('a-ref','d1','/x/a.txt','a.txt',2);
      INSERT INTO virtual_file_refs VALUES ('c-ref','d1','/x/b.txt','b.txt',3);
    )");
  }
  auto state = AppState::create(path);
  ASSERT_TRUE(state) << state.error().text();
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM virtual_file_refs"), 2);
  EXPECT_EQ(raw.text("SELECT id FROM virtual_file_refs WHERE real_path='/x/a.txt'"), "a-ref");
  // The same folder and path are refused now, so the index was built again after the duplicates
  // were removed.
  EXPECT_FALSE(raw.conn.exec("INSERT INTO virtual_file_refs VALUES ('z','d1','/x/a.txt','a.txt',4);"));
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM schema_version"), 22);
}

TEST(Schema, AFailingMigrationRollsBackAndFailsStartUp) {
  // Version 9 with a launcher table that lacks `pinned`: the rebuild of migration 10 cannot copy
  // its rows, so nothing of it may stick: no lost table, no version row.
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  {
    Raw raw(path);
    // The single version row is 9. The next step is taken from the highest version present and not
    // from the number of rows, so the run starts at migration 10.
    raw.exec(R"(
      CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);
      INSERT INTO schema_version VALUES (9, 100);
      CREATE TABLE launcher_entries (id TEXT PRIMARY KEY, path TEXT NOT NULL, name TEXT NOT NULL,
        entry_type TEXT NOT NULL, use_count INTEGER NOT NULL DEFAULT 0, last_used INTEGER NOT NULL);
      INSERT INTO launcher_entries VALUES ('a','/bin/ls','ls','program',3,10);
    )");
  }
  auto state = AppState::create(path);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind, kestrav::AppError::Kind::Database);
  EXPECT_TRUE(state.error().text().starts_with("数据库错误: migration 10: ")) << state.error().text();
  Raw raw(path);
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM launcher_entries"), 1);
  EXPECT_EQ(raw.num("SELECT MAX(version) FROM schema_version"), 9);
  // The table that the rebuild fills is gone too. SQLite rolls back the creation of tables along
  // with the changes to rows.
  EXPECT_EQ(raw.num("SELECT COUNT(*) FROM sqlite_master WHERE name='launcher_entries_v10'"), 0);
}

TEST(Schema, NotADatabaseFailsWithTheDatabaseText) {
  TempDir dir;
  auto path = dir.path() / "kestrav.db";
  {
    std::ofstream out(path);
    // SQLite reads the header when it first needs the file and not when it opens it, so the
    // failure comes from the first statement and still has to reach the caller.
    out << std::string(4096, 'x');
  }
  auto state = AppState::create(path.string());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "数据库错误: file is not a database");
}

TEST(Schema, DeletingAFolderCascadesToItsReferencesOnEveryConnection) {
  TempDir dir;
  auto state = AppState::create((dir.path() / "kestrav.db").string());
  ASSERT_TRUE(state);
  // SQLite switches foreign keys on per connection, so one connection proves nothing about the
  // others. Holding 16 at once makes them 16 different ones.
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 16; ++i) {
    auto c = state->db->get();
    ASSERT_TRUE(c);
    held.push_back(std::move(*c));
  }
  ASSERT_TRUE(held[0]->exec("INSERT INTO virtual_dirs VALUES ('d','d',NULL,0,1);"
                            "INSERT INTO virtual_file_refs VALUES ('r','d','/a','a',1);"));
  // The insert used connection 0, this delete uses 15 and the check below uses 7. The reference
  // disappears only if the cascade is active on the connection that deletes.
  ASSERT_TRUE(held[15]->exec("DELETE FROM virtual_dirs WHERE id='d';"));
  EXPECT_EQ(*held[7]->query_int("SELECT COUNT(*) FROM virtual_file_refs"), 0);
}

TEST(Pool, ASeventeenthCheckoutTimesOutWithThePoolText) {
  TempDir dir;
  db::PoolConfig cfg;
  // Short, so that the test does not sit through the pool's default wait.
  cfg.checkout_timeout = std::chrono::milliseconds(300);
  auto pool = db::Pool::create((dir.path() / "p.db").string(), cfg);
  ASSERT_TRUE(pool);
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 16; ++i) held.push_back(std::move(*(*pool)->get()));
  auto start = std::chrono::steady_clock::now();
  auto extra = (*pool)->get();
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error(), "timed out waiting for connection");
  // The bound is a little under the 300 ms asked for, which leaves room for how timers round.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  // A connection given back is handed to a waiter.
  std::thread giver([&] {
    // The pause lets the main thread get into its wait first. Until the join, this thread alone
    // touches `held`; dropping the last element gives its connection back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.pop_back();
  });
  // The explicit 5000 ms replaces the pool's 300 ms for this one call, so a slow thread start does
  // not make the checkout fail.
  auto waited = (*pool)->get(std::chrono::milliseconds(5000));
  giver.join();
  EXPECT_TRUE(waited);
}

TEST(Pool, ConnectionsEnforceForeignKeysAndABusyTimeout) {
  TempDir dir;
  auto state = AppState::create((dir.path() / "kestrav.db").string());
  ASSERT_TRUE(state);
  auto c = state->db->get();
  ASSERT_TRUE(c);
  EXPECT_EQ(*(*c)->query_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*(*c)->query_int("PRAGMA busy_timeout"), 5000);
  // No folder has the id 'missing', so the insert fails if, and only if, foreign keys are enforced
  // on this connection.
  auto bad = (*c)->exec("INSERT INTO virtual_file_refs VALUES ('r','missing','/a','a',1);");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "FOREIGN KEY constraint failed");
}
