// Configuration transfer: the export's document, the import's reading, counting and error
// lines, and both commands over the bridge.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "modules/config_export/config_export.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/program.h"

namespace db = kestrav::db;
namespace cfg = kestrav::config_export;
using kestrav::AppState;
using kestrav::Json;
using kestrav::testing::Program;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;

namespace {

// A database of our own, built the way the program builds it.
struct ConfigDb : kestrav::testing::ScratchDb {
  // Returns the first column of the first row as text, whatever its stored type, so a test can
  // join several columns with `||` and compare them as one string. The query must yield at least
  // one row: a missing row is recorded as a test failure, with the SQL shown.
  std::string text(const std::string& sql) {
    auto c = pool->get();
    auto st = (*c)->prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return st->column_text(0);
  }
  // A failed export is recorded as a test failure and comes back as a default Json, so tests that
  // expect failure call export_config_tables directly. The message after `<<` is evaluated only
  // when the expectation fails, so error() is not asked of a successful result.
  Json exported() {
    auto r = cfg::export_config_tables(pool);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Takes the same two steps the import needs: first read the document into a config, then write
  // that config to the tables. Rows refused one by one do not fail this helper; they come back in
  // the result's error lines for the caller to check. Only a document that cannot be read or an
  // import that fails as a whole is a failure here.
  cfg::ConfigImportResult import(const Json& doc, bool overwrite) {
    auto config = cfg::read_exported_config(doc);
    EXPECT_TRUE(config) << config.error();
    auto r = cfg::import_config_tables(pool, *config, overwrite);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : cfg::ConfigImportResult{};
  }
};

// Keeps the object's own iteration order, because the export's top-level keys are compared as a
// sequence. That sequence is not alphabetical ("version" stands before "exported_at"), so a Json
// type that sorted its keys would fail the comparison.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Keeps the list's order, so one comparison checks both which rows are present and how they are
// sorted. Each element must be an object with a string "id".
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row["id"].get<std::string>());
  return out;
}

// The one folder a new database already holds. It is compared as dumped text, so the order of the
// keys counts as well as the values. Its depth of -1 puts it before top-level folders, which have
// depth 0.
const std::string kRootRow = R"({"created_at":0,"depth":-1,"id":"__root__","name":"__root__","parent_id":null})";

// Rows of operation_logs written by the import, read straight from the program's database.
struct LogRow {
  // `success` starts at -1, which is not the 1 the tests look for, so a field never filled in
  // cannot pass. `error` is optional to keep SQL NULL apart from an empty text.
  std::string module, action, detail;
  std::int64_t success = -1;
  std::optional<std::string> error;
};

// Opens a second, read-only connection to the file while the program may still be running, so it
// can observe the log without changing it. If the database cannot be opened the result is empty,
// which the callers notice through their checks on the number of rows.
std::vector<LogRow> import_log_rows(const Program& p) {
  std::vector<LogRow> out;
  sqlite3* raw = nullptr;
  std::string path = (p.data_dir() / "kestrav.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle must still be
    // closed. Closing a null one does nothing.
    sqlite3_close(raw);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  // COALESCE keeps `detail` from being NULL, since a std::string cannot be built from a null
  // pointer. Ordering by id puts the rows in the order they were written, so rows[0] belongs to
  // the first import of a test. If preparing fails, `st` stays null and the loop below does not
  // run.
  sqlite3_prepare_v2(raw,
                     "SELECT module, action, COALESCE(detail,''), success, error_msg FROM operation_logs "
                     "WHERE module = 'config' ORDER BY id",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    LogRow r;
    r.module = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    r.action = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    r.detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    r.success = sqlite3_column_int64(st, 3);
    // The column's type is asked first because a NULL column gives a null pointer as its text. A
    // NULL leaves `error` empty.
    if (sqlite3_column_type(st, 4) != SQLITE_NULL) r.error = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
    out.push_back(r);
  }
  // The statement goes before the connection: sqlite3_close refuses to close while a statement is
  // still open.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// A document with something in every list: nested folders, references at the top level and in
// a folder, a pinned launcher entry and a rule whose conditions hold JSON.
TJson sample_document() {
  // The child folder d2 is listed before its parent d1 on purpose. Written in document order, d2
  // would name a parent that is not there yet, so the import has to order the folders itself.
  // Likewise f2 hangs from d2 and needs the folders written before the references.
  return TJson::parse(R"({
    "launcher_entries": [
      {"id":"l1","path":"/usr/bin/vim","name":"Vim","entry_type":"program","use_count":3,"last_used":1700000000,
       "pinned":false,"run_as_admin":false,"schedule_secs":0,"schedule_time":"","tag":"dev","enabled":true},
      {"id":"l2","path":"https://example.org","name":"Site","entry_type":"url","use_count":1,"last_used":1700000100,
       "pinned":true,"run_as_admin":true,"schedule_secs":60,"schedule_time":"08:30","tag":"","enabled":false}
    ],
    "rules": [
      {"id":"r1","name":"Photos","watch_path":"/home/u/Downloads","pattern":"*.jpg","pattern_type":"glob",
       "action_type":"move","target_path":"/home/u/Pictures","enabled":true,"created_at":1600000000,
       "schedule_secs":0,"schedule_time":"","tag":"t","recursive":true,"preserve_structure":false,
       "exclude_dirs":"tmp","conditions":"[{\"field\":\"size\",\"op\":\"gt\",\"value\":10}]",
       "condition_logic":"or","skip_duplicates":true}
    ],
    "virtual_dirs": [
      {"id":"__root__","name":"__root__","parent_id":null,"depth":-1,"created_at":0},
      {"id":"d2","name":"Child","parent_id":"d1","depth":1,"created_at":1600000002},
      {"id":"d1","name":"Work","parent_id":null,"depth":0,"created_at":1600000001}
    ],
    "virtual_file_refs": [
      {"id":"f1","vdir_id":"__root__","real_path":"/home/u/a.txt","name":"a.txt","added_at":1600000003},
      {"id":"f2","vdir_id":"d2","real_path":"/home/u/b.txt","name":"b.txt","added_at":1600000004}
    ]
  })");
}

}  // namespace

// ---- over the bridge ----

TEST(ConfigTransfer, FreshDatabaseExportsTheRootFolderOnly) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // The clock is read on both sides of the call, and the exported time must lie between the two
  // readings, ends included. An exact comparison would fail whenever the second changes during the
  // call.
  auto before = db::unix_now();
  auto r = p.call("config_export", "{}");
  auto after = db::unix_now();
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"version", "exported_at", "launcher_entries", "rules",
                                                        "virtual_dirs", "virtual_file_refs"}));
  EXPECT_EQ(r.value["version"], "1.0");
  ASSERT_TRUE(r.value["exported_at"].is_number_integer());
  EXPECT_GE(r.value["exported_at"].get<std::int64_t>(), before);
  EXPECT_LE(r.value["exported_at"].get<std::int64_t>(), after);
  EXPECT_EQ(r.value["launcher_entries"], TJson::array());
  EXPECT_EQ(r.value["rules"], TJson::array());
  EXPECT_EQ(r.value["virtual_file_refs"], TJson::array());
  EXPECT_EQ(r.value["virtual_dirs"].dump(), "[" + kRootRow + "]");
}

TEST(ConfigTransfer, EmptyImportCountsNothingAndLogsIt) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // Neither lists nor a mode are given: a missing list counts as an empty one, and a missing mode
  // means merge.
  auto r = p.call("config_import", R"({"config":{}})");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(
      r.value.dump(),
      R"({"launcher_imported":0,"rules_imported":0,"virtual_dirs_imported":0,"virtual_refs_imported":0,"errors":[]})");
  // A mode that is not exactly "overwrite" merges.
  ASSERT_EQ(p.call("config_import", R"({"config":{},"mode":"Overwrite"})").status, 200);
  ASSERT_EQ(p.call("config_import", R"({"config":{},"mode":null})").status, 200);
  ASSERT_EQ(p.call("config_import", R"({"config":{},"mode":"overwrite"})").status, 200);

  // Each of the four calls leaves exactly one row, even though none of them had anything to write.
  auto rows = import_log_rows(p);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.module, "config");
    EXPECT_EQ(row.action, "import");
    EXPECT_EQ(row.success, 1);
    EXPECT_FALSE(row.error);
  }
  // With every count at 0 in both modes, the word after "mode=" is what shows which mode was
  // chosen. The first three rows stand for no mode, "Overwrite" and null, and all of them merged.
  EXPECT_EQ(rows[0].detail, "mode=merge launcher=0 rules=0 vdirs=0 vrefs=0 errors=0");
  EXPECT_EQ(rows[1].detail, "mode=merge launcher=0 rules=0 vdirs=0 vrefs=0 errors=0");
  EXPECT_EQ(rows[2].detail, "mode=merge launcher=0 rules=0 vdirs=0 vrefs=0 errors=0");
  EXPECT_EQ(rows[3].detail, "mode=overwrite launcher=0 rules=0 vdirs=0 vrefs=0 errors=0");
}

TEST(ConfigTransfer, ArgumentsThatDoNotReadAreRefusedWithoutALogRow) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const std::string frame = "invalid args `config` for command `config_import`: ";
  struct Case {
    std::string body, error;
  };
  // The bodies are raw text because some of them could not be built as a Json value, such as the
  // one that repeats the key `rules`. 9223372036854775808 is one more than the largest i64: it is
  // an integer, so the error is "invalid value", while 1.5 and "5" are of another kind and give
  // "invalid type". A missing `config` and a null one have different messages too.
  const Case cases[] = {
      {R"({})", frame + "command config_import missing required key config"},
      {R"({"config":null})", frame + "invalid type: null, expected struct ExportedConfig"},
      {R"({"config":[]})", frame + "invalid type: sequence, expected struct ExportedConfig"},
      {R"({"config":{"version":null}})", frame + "invalid type: null, expected a string"},
      {R"({"config":{"version":1}})", frame + "invalid type: integer `1`, expected a string"},
      {R"({"config":{"exported_at":1.5}})", frame + "invalid type: floating point `1.5`, expected i64"},
      {R"({"config":{"exported_at":"5"}})", frame + "invalid type: string \"5\", expected i64"},
      {R"({"config":{"exported_at":9223372036854775808}})",
       frame + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"config":{"rules":null}})", frame + "invalid type: null, expected a sequence"},
      {R"({"config":{"virtual_dirs":{}}})", frame + "invalid type: map, expected a sequence"},
      {R"({"config":{"rules":[],"rules":[]}})", frame + "duplicate field `rules`"},
      {R"({"config":{},"mode":5})",
       "invalid args `mode` for command `config_import`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = p.call("config_import", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // Unknown keys, and version and exported_at of the right kinds, are accepted and not examined.
  auto ok = p.call("config_import", R"({"config":{"version":"9.9","exported_at":-5,"extra":[1]}})");
  EXPECT_EQ(ok.status, 200) << ok.raw;
  // The one row belongs to the accepted call just above; the twelve refused calls before it wrote
  // none.
  EXPECT_EQ(import_log_rows(p).size(), 1u);
}

TEST(ConfigTransfer, ReimportMergesToNothingAndOverwritesEveryRowKeepingReferences) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // No mode is passed, so this first import merges.
  auto first = p.call_json("config_import", TJson{{"config", sample_document()}});
  ASSERT_EQ(first.status, 200) << first.raw;
  // The root folder already exists, so merge mode leaves it alone.
  EXPECT_EQ(
      first.value.dump(),
      R"({"launcher_imported":2,"rules_imported":1,"virtual_dirs_imported":2,"virtual_refs_imported":2,"errors":[]})");

  // The export lists three folders, the root with d1 and d2, although the import counted two. This
  // exported document is the one sent back below in both modes.
  auto doc = p.call("config_export", "{}").value;
  ASSERT_EQ(doc["virtual_dirs"].size(), 3u);

  // Every id in the document is already in the tables. Merge passes over such rows without
  // counting them and without an error line.
  auto merge = p.call_json("config_import", TJson{{"config", doc}, {"mode", "merge"}});
  EXPECT_EQ(
      merge.value.dump(),
      R"({"launcher_imported":0,"rules_imported":0,"virtual_dirs_imported":0,"virtual_refs_imported":0,"errors":[]})");

  // A reference that the document does not carry, at the top level and inside a folder.
  auto extra = p.call_json("config_import", TJson{{"config", TJson::parse(R"({"virtual_file_refs":[
      {"id":"f3","vdir_id":"__root__","real_path":"/home/u/c.txt","name":"c.txt","added_at":1600000005},
      {"id":"f4","vdir_id":"d1","real_path":"/home/u/d.txt","name":"d.txt","added_at":1600000006}]})")}});
  ASSERT_EQ(extra.value["virtual_refs_imported"], 2);

  // The counts follow the document and not the tables: three folders, now including the root, and
  // the two references f1 and f2. f3 and f4 are not in the document and are not counted.
  auto over = p.call_json("config_import", TJson{{"config", doc}, {"mode", "overwrite"}});
  EXPECT_EQ(
      over.value.dump(),
      R"({"launcher_imported":2,"rules_imported":1,"virtual_dirs_imported":3,"virtual_refs_imported":2,"errors":[]})");
  // Overwriting the folders keeps the references that hang from them.
  auto after = p.call("config_export", "{}").value;
  // f3 and f4 survive because overwrite replaces only the rows the document names; it does not
  // empty a table first. f4 also hangs from d1, a folder that was just overwritten.
  EXPECT_EQ(ids_of(after["virtual_file_refs"]), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));

  auto rows = import_log_rows(p);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].detail, "mode=merge launcher=2 rules=1 vdirs=2 vrefs=2 errors=0");
  EXPECT_EQ(rows[3].detail, "mode=overwrite launcher=2 rules=1 vdirs=3 vrefs=2 errors=0");
}

// A row that breaks a foreign key costs only itself. The orphan folder and f1 are refused, while
// f2, which comes after f1 in the same list, is still stored.
TEST(ConfigTransfer, AReferenceToAMissingFolderIsAnErrorLine) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto r = p.call("config_import", R"({"config":{
      "virtual_dirs":[{"id":"d9","name":"Orphan","parent_id":"nowhere","depth":0,"created_at":1}],
      "virtual_file_refs":[{"id":"f1","vdir_id":"missing","real_path":"/x","name":"x.txt","added_at":1},
                           {"id":"f2","vdir_id":"__root__","real_path":"/y","name":"y.txt","added_at":2}]}})");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.value["virtual_dirs_imported"], 0);
  EXPECT_EQ(r.value["virtual_refs_imported"], 1);
  // The label in brackets is the row's name and not its id, and the folders' lines come before the
  // references' lines.
  EXPECT_EQ(r.value["errors"], TJson::array({"vdir[Orphan]: FOREIGN KEY constraint failed",
                                             "vref[x.txt]: FOREIGN KEY constraint failed"}));
  auto rows = import_log_rows(p);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "mode=merge launcher=0 rules=0 vdirs=0 vrefs=1 errors=2");
  // The import still counts as successful when single rows were refused; `errors=2` in the detail
  // is the log's only sign of them.
  EXPECT_EQ(rows[0].success, 1);
}

TEST(ConfigTransfer, ExportImportExportRoundTripsIntoAFreshDataFolder) {
  TJson first;
  {
    // The first program lives only in this block, so it has ended before the second one starts.
    // The exported document outlives it in `first`.
    Program a;
    ASSERT_TRUE(a.ready()) << a.stderr_text();
    ASSERT_EQ(a.call_json("config_import", TJson{{"config", sample_document()}}).status, 200);
    first = a.call("config_export", "{}").value;
  }
  Program b;
  ASSERT_TRUE(b.ready()) << b.stderr_text();
  auto imported = b.call_json("config_import", TJson{{"config", first}});
  ASSERT_EQ(imported.status, 200) << imported.raw;
  EXPECT_EQ(imported.value["errors"], TJson::array());
  auto second = b.call("config_export", "{}").value;
  // The export time belongs to the run and not to the data, so it is taken out of both documents.
  // Everything else is compared as text, including the order of rows and keys.
  first.erase("exported_at");
  second.erase("exported_at");
  EXPECT_EQ(second.dump(), first.dump());
  // These sizes guard the comparison above, which two equally empty documents would also pass.
  EXPECT_EQ(first["launcher_entries"].size(), 2u);
  EXPECT_EQ(first["virtual_file_refs"].size(), 2u);
}

// ---- the export's rows ----

TEST(ConfigExport, RowsCarryTheirColumnsInByteOrderWithStrictKinds) {
  ConfigDb d;
  // Only some columns are given, so the rest show the schema's defaults in the export, such as
  // `enabled` true and `condition_logic` "and". `sort_order` and `preserve_timestamps` are set
  // here to show that the export does not carry them.
  d.exec(R"(INSERT INTO launcher_entries (id, path, name, entry_type, use_count, last_used, pinned, sort_order)
            VALUES ('a', '/a', 'A', 'file', 5, 10, 2, 7);
            INSERT INTO rules (id, name, watch_path, pattern, pattern_type, action_type, target_path, created_at,
                               conditions, preserve_timestamps)
            VALUES ('r', 'R', '/w', '*', 'glob', 'copy', '/t', 3, '{"a":1}', 1);
            INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES ('d', 'D', NULL, 0, 4);)");
  Json doc = d.exported();
  ASSERT_EQ(doc["launcher_entries"].size(), 1u);
  // `pinned` was stored as 2 and leaves as true: the export turns the number into a boolean and
  // does not pass it on.
  EXPECT_EQ(doc["launcher_entries"][0].dump(),
            R"({"enabled":true,"entry_type":"file","id":"a","last_used":10,"name":"A","path":"/a","pinned":true,)"
            R"("run_as_admin":false,"schedule_secs":0,"schedule_time":"","tag":"","use_count":5})");
  ASSERT_EQ(doc["rules"].size(), 1u);
  // `conditions` holds JSON but is exported as a plain string with its quotes escaped, so it is
  // not turned into a nested object.
  EXPECT_EQ(doc["rules"][0].dump(),
            R"({"action_type":"copy","condition_logic":"and","conditions":"{\"a\":1}","created_at":3,)"
            R"("enabled":true,"exclude_dirs":"","id":"r","name":"R","pattern":"*","pattern_type":"glob",)"
            R"("preserve_structure":false,"recursive":false,"schedule_secs":0,"schedule_time":"",)"
            R"("skip_duplicates":false,"tag":"","target_path":"/t","watch_path":"/w"})");
  // Index 0 is the root folder, whose depth of -1 sorts before this folder's 0.
  EXPECT_EQ(doc["virtual_dirs"][1].dump(), R"({"created_at":4,"depth":0,"id":"d","name":"D","parent_id":null})");
}

TEST(ConfigExport, RowsThatDoNotReadAreLeftOutAndTheRestGoesOn) {
  ConfigDb d;
  // SQLite keeps a value of another type when it cannot convert it to the column's, so 'many', 1.5
  // and the blobs are stored as they stand. Foreign keys are switched off around the folder
  // because its blob parent matches no folder. The unreadable launcher rows stand between two
  // readable ones, to show that reading goes on after them.
  d.exec(R"(INSERT INTO launcher_entries (id, path, name, entry_type, use_count, last_used)
            VALUES ('good1', '/a', 'A', 'file', 9, 0),
                   ('text-count', '/b', 'B', 'file', 'many', 0),
                   ('real-count', '/c', 'C', 'file', 1.5, 0),
                   ('blob-name', '/d', X'4142', 'file', 1, 0),
                   ('good2', '/e', 'E', 'file', 1, 0);
            PRAGMA foreign_keys=OFF;
            INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES ('d', 'D', X'35', 0, 1);
            PRAGMA foreign_keys=ON;)");
  // Text that is not UTF-8.
  {
    // The broken bytes are bound as a parameter, which keeps them out of the SQL text. The block
    // gives the connection back to the pool before the export asks for one.
    auto c = d.pool->get();
    auto st = (*c)->prepare(
        "INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) "
        "VALUES ('bad', '__root__', ?1, 'n', 1), ('ok', '__root__', '/ok', 'n', 2)");
    ASSERT_TRUE(st);
    st->bind(1, std::string_view("/\xff\xfe"));
    ASSERT_TRUE(st->run());
  }
  Json doc = d.exported();
  EXPECT_EQ(ids_of(doc["launcher_entries"]), (std::vector<std::string>{"good1", "good2"}));
  EXPECT_EQ(ids_of(doc["virtual_dirs"]), (std::vector<std::string>{"__root__"}));
  EXPECT_EQ(ids_of(doc["virtual_file_refs"]), (std::vector<std::string>{"ok"}));
}

TEST(ConfigExport, ListsFollowTheirQueriesOrder) {
  ConfigDb d;
  // Rows are inserted out of their exported order, so insertion order cannot pass for sorting. The
  // folder 'child' has the earliest time of the three added here (1) and the greatest depth, which
  // shows that depth is compared before time. It is inserted in a statement of its own, once its
  // parent exists.
  d.exec(R"(INSERT INTO launcher_entries (id, path, name, entry_type, use_count, last_used, pinned) VALUES
              ('low', '/', 'n', 'file', 1, 0, 0), ('pinned-low', '/', 'n', 'file', 0, 0, 1),
              ('high', '/', 'n', 'file', 8, 0, 0), ('pinned-high', '/', 'n', 'file', 5, 0, 1);
            INSERT INTO rules (id, name, watch_path, pattern, pattern_type, action_type, target_path, created_at)
              VALUES ('late', 'n', '/', '*', 'glob', 'copy', '/', 20), ('early', 'n', '/', '*', 'glob', 'copy', '/', 10);
            INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES
              ('top-late', 'n', NULL, 0, 9), ('top-early', 'n', NULL, 0, 2);
            INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES ('child', 'n', 'top-late', 1, 1);
            INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES
              ('second', 'child', '/2', 'n', 5), ('first', 'child', '/1', 'n', 4);)");
  Json doc = d.exported();
  // Pinned entries come first, then the higher use_count within each group: 5 and 0 among the
  // pinned, 8 and 1 among the others. "high" with 8 therefore still follows "pinned-low" with 0.
  EXPECT_EQ(ids_of(doc["launcher_entries"]), (std::vector<std::string>{"pinned-high", "pinned-low", "high", "low"}));
  EXPECT_EQ(ids_of(doc["rules"]), (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(ids_of(doc["virtual_dirs"]), (std::vector<std::string>{"__root__", "top-early", "top-late", "child"}));
  EXPECT_EQ(ids_of(doc["virtual_file_refs"]), (std::vector<std::string>{"first", "second"}));
}

TEST(ConfigExport, AFailingStatementFailsTheWholeExport) {
  ConfigDb d;
  // The other three lists could still be read, but the export returns an error and not a document
  // with one list left out. Dropping the table also frees its name for the view created below.
  d.exec("DROP TABLE virtual_file_refs");
  auto r = cfg::export_config_tables(d.pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ": no such table: virtual_file_refs");

  // An error while stepping through the rows is no shorter list: the export fails.
  d.exec(
      "CREATE VIEW virtual_file_refs AS SELECT 'a' AS id, '__root__' AS vdir_id, '/a' AS real_path, "
      "'n' AS name, json('{') AS added_at");
  // Here the statement is valid, and json('{') raises its error only when a row is fetched. The
  // reader must therefore tell a failed step from the end of the rows.
  auto stepped = cfg::export_config_tables(d.pool);
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error(), ": malformed JSON");
}

// ---- the import's reading and writing ----

TEST(ConfigImport, FieldsOfAnotherKindTakeTheirDefaults) {
  ConfigDb d;
  auto before = db::unix_now();
  // Values are not converted between kinds. For "l", `pinned` 1 is no boolean and becomes false,
  // `enabled` 0 becomes the default true, `use_count` 2.0 and `last_used` "5" become 0, and
  // `schedule_secs`, one above the i64 range, becomes 0. Only `run_as_admin` has the right kind
  // and is kept, which gives the "file|0|1|0|0|1|0" checked below.
  auto r = d.import(TJson::parse(R"({
      "launcher_entries": [{"id":"l","name":"L","pinned":1,"enabled":0,"use_count":2.0,"last_used":"5",
                            "run_as_admin":true,"schedule_secs":9223372036854775808}, 7],
      "rules": [{"id":"r","name":"R","recursive":true,"pattern":"*","pattern_type":1,"action_type":null,
                 "watch_path":"/w","target_path":"/t"}, "not an object"],
      "virtual_dirs": [{"id":"v","name":"V","parent_id":3}],
      "virtual_file_refs": [{"id":"f","vdir_id":"__root__","real_path":"/p","name":"P"}]})"),
                    false);
  auto after = db::unix_now();
  // A rule row that is not an object has no pattern: it is refused as a created rule would be.
  EXPECT_EQ(r.errors, std::vector<std::string>{"rule[]: PATTERN_EMPTY: 匹配模式不能为空"});
  // The bare 7 counts as the second launcher entry. The rule list also has two elements, but only
  // one of them passes the checks.
  EXPECT_EQ(r.launcher_imported, 2u);
  EXPECT_EQ(r.rules_imported, 1u);
  EXPECT_EQ(
      d.text("SELECT entry_type || '|' || pinned || '|' || enabled || '|' || use_count || '|' || last_used || '|' "
             "|| run_as_admin || '|' || schedule_secs FROM launcher_entries WHERE id = 'l'"),
      "file|0|1|0|0|1|0");
  // An element that is not an object is stored with the empty id and every default.
  EXPECT_EQ(d.text("SELECT path || '|' || name || '|' || entry_type FROM launcher_entries WHERE id = ''"), "||file");
  EXPECT_EQ(d.text("SELECT pattern_type || '|' || action_type || '|' || condition_logic || '|' || enabled || '|' || "
                   "recursive FROM rules WHERE id = 'r'"),
            "glob|copy|and|1|1");
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM rules WHERE id = ''"), 0);
  // Without a `created_at` the row gets the time of the import, so it is checked against the two
  // clock readings. `added_at` of a reference works the same way.
  auto created = d.num("SELECT created_at FROM rules WHERE id = 'r'");
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The number 3 is no folder id, so the parent becomes NULL and not "3", and the folder lands at
  // the top level with depth 0.
  EXPECT_EQ(d.num("SELECT parent_id IS NULL AND depth = 0 FROM virtual_dirs WHERE id = 'v'"), 1);
  auto added = d.num("SELECT added_at FROM virtual_file_refs WHERE id = 'f'");
  EXPECT_GE(added, before);
  EXPECT_LE(added, after);
}

// Merge passes over a row that breaks the CHECK or a uniqueness rule, with no count and no error
// line. Overwrite lets the new row take the place of those it collides with, but replacing cannot
// satisfy a CHECK, so that row becomes an error line. A broken foreign key is different: it gives
// an error line in merge mode too.
TEST(ConfigImport, ConstraintsDecideByMode) {
  const Json doc = Json::parse(R"({
      "launcher_entries": [{"id":"bad","name":"Folder","entry_type":"folder"},
                           {"id":"dup","name":"first","entry_type":"file"},
                           {"id":"dup","name":"second","entry_type":"file"}],
      "virtual_file_refs": [{"id":"other","vdir_id":"__root__","real_path":"/same","name":"n","added_at":1}]})");
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "merge");
    // Each mode gets a database of its own, since the rows stored in the first pass would decide
    // the collisions in the second.
    ConfigDb d;
    // 'orig' and the document's 'other' have different ids but the same folder and path, so they
    // collide on that pair and not on the id.
    d.exec(
        "INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES ('orig', '__root__', '/same', "
        "'n', 0)");
    auto r = d.import(doc, overwrite);
    if (overwrite) {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_TRUE(r.errors[0].starts_with("launcher[Folder]: CHECK constraint failed")) << r.errors[0];
      // Both "dup" rows count as imported although one row remains in the table: the second was
      // written over the first.
      EXPECT_EQ(r.launcher_imported, 2u);
      EXPECT_EQ(d.text("SELECT name FROM launcher_entries WHERE id = 'dup'"), "second");
      EXPECT_EQ(r.virtual_refs_imported, 1u);
      // The replacement removes the older row altogether, so its id 'orig' is gone and only
      // 'other' is left.
      EXPECT_EQ(d.text("SELECT group_concat(id) FROM virtual_file_refs"), "other");
    } else {
      EXPECT_EQ(r.errors, std::vector<std::string>{});
      EXPECT_EQ(r.launcher_imported, 1u);
      EXPECT_EQ(d.text("SELECT name FROM launcher_entries WHERE id = 'dup'"), "first");
      EXPECT_EQ(r.virtual_refs_imported, 0u);
      EXPECT_EQ(d.text("SELECT group_concat(id) FROM virtual_file_refs"), "orig");
    }
    EXPECT_EQ(d.num("SELECT COUNT(*) FROM launcher_entries WHERE id = 'bad'"), 0);
  }
}

// Every rule row passes the checks of a created rule: one that fails is an error line and is not
// stored, and the rows around it are. A cycle counts the rows this import stored before it.
TEST(ConfigImport, RuleRowsPassTheChecksOfACreatedRule) {
  ConfigDb d;
  // Each refused rule breaks one check. "back" fails only because of "ok1", which this import
  // stored just before: "ok1" copies from in to out, and "back" would move from out to in and
  // close the loop. The delete rules carry no target, and "ok2" shows that this alone is no reason
  // to refuse one.
  auto r = d.import(TJson::parse(R"({"rules": [
      {"id":"ok1","name":"Photos","watch_path":"/home/u/in","pattern":"*.jpg","action_type":"copy",
       "target_path":"/home/u/out"},
      {"id":"inside","name":"Inside","watch_path":"/home/u/w","pattern":"*","action_type":"copy",
       "target_path":"/home/u/w/copies"},
      {"id":"glob","name":"Glob","watch_path":"/a","pattern":"a***","action_type":"delete"},
      {"id":"back","name":"Back","watch_path":"/home/u/out","pattern":"*","action_type":"move",
       "target_path":"/home/u/in"},
      {"id":"up","name":"Up","watch_path":"/home/u/../etc","pattern":"*","action_type":"delete"},
      {"id":"what","name":"What","watch_path":"/x","pattern":"*","action_type":"rename","target_path":"/y"},
      {"id":"ok2","name":"Logs","watch_path":"/var/tmp/logs","pattern":".*\\.log","pattern_type":"regex",
       "action_type":"delete"}]})"),
                    false);
  EXPECT_EQ(r.rules_imported, 2u);
  // The error lines follow the document's order and are labelled by rule name; none of the five
  // stops the rules after it.
  EXPECT_EQ(r.errors,
            (std::vector<std::string>{
                "rule[Inside]: SOURCE_CONTAINS_TARGET: 目标目录不能是监听目录的子目录，这会导致文件被反复处理",
                "rule[Glob]: INVALID_GLOB_PATTERN: Pattern syntax error near position 3: wildcards are either "
                "regular `*` or recursive `**`",
                "rule[Back]: RULE_CYCLE_DETECTED: 检测到规则循环 — 目标目录 '/home/u/in' 最终会回到监听目录 "
                "'/home/u/out'，这会导致无限循环",
                "rule[Up]: PATH_TRAVERSAL_DENIED: /home/u/../etc",
                "rule[What]: UNSUPPORTED_ACTION_TYPE: rename"}));
  // The inner query sorts the ids first, because group_concat promises no order of its own.
  EXPECT_EQ(d.text("SELECT group_concat(id, ',') FROM (SELECT id FROM rules ORDER BY id)"), "ok1,ok2");
}

TEST(ConfigImport, FoldersAreWrittenParentsFirstInDocumentOrderWithinALevel) {
  ConfigDb d;
  // The rows are written by depth: "top", "no-depth" and "top-child" at 0, then "child" at 1 and
  // "grandchild" at 2. The sort has to be stable, since "no-depth" and its child share depth 0 and
  // only their document order puts the parent first. Any folder written before its parent would
  // give a foreign key error line.
  auto r = d.import(Json::parse(R"({"virtual_dirs": [
      {"id":"grandchild","name":"g","parent_id":"child","depth":2,"created_at":1},
      {"id":"child","name":"c","parent_id":"top","depth":1,"created_at":1},
      {"id":"top","name":"t","parent_id":null,"depth":0,"created_at":1},
      {"id":"no-depth","name":"n","created_at":1},
      {"id":"top-child","name":"tc","parent_id":"no-depth","created_at":1}]})"),
                    false);
  // "top-child" has no depth, so it sorts with depth 0 after its parent "no-depth".
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  EXPECT_EQ(r.virtual_dirs_imported, 5u);
  EXPECT_EQ(d.num("SELECT depth FROM virtual_dirs WHERE id = 'no-depth'"), 0);
}

TEST(ConfigImport, OverwriteUpdatesFoldersInPlace) {
  ConfigDb d;
  // One reference hangs from the root and one from 'd', so the overwrite below touches the parent
  // of each.
  d.exec(R"(INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES ('d', 'Old', NULL, 0, 1);
            INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES
              ('top', '__root__', '/t', 't', 1), ('inner', 'd', '/i', 'i', 2);)");
  auto r = d.import(Json::parse(R"({"virtual_dirs":[
      {"id":"__root__","name":"__root__","parent_id":null,"depth":-1,"created_at":0},
      {"id":"d","name":"New","parent_id":null,"depth":0,"created_at":5}]})"),
                    true);
  // The root counts as overwritten too, although its values do not change.
  EXPECT_EQ(r.virtual_dirs_imported, 2u);
  EXPECT_EQ(d.text("SELECT name || '|' || created_at FROM virtual_dirs WHERE id = 'd'"), "New|5");
  // Neither reference is in the document, so both can only be here because their folders were
  // updated and not deleted and inserted again.
  EXPECT_EQ(d.text("SELECT group_concat(id, ',') FROM (SELECT id FROM virtual_file_refs ORDER BY id)"), "inner,top");
}

TEST(ConfigImport, AFailedBeginWritesNothing) {
  ConfigDb d;
  // A second BEGIN on a connection already inside a transaction fails; hold every pooled
  // connection inside one so that the import's BEGIN meets it.
  std::vector<db::PooledConnection> held;
  // Fifteen connections here and the one taken next make sixteen. They must be all the pool can
  // give, because with a free one left over the import would begin normally.
  for (int i = 0; i < 15; ++i) held.push_back(std::move(*d.pool->get()));
  auto last = d.pool->get();
  ASSERT_TRUE(last);
  ASSERT_TRUE((*last)->exec("BEGIN"));
  // The raw SQLite handle is noted before the connection goes back to the pool, so that the test
  // can still end the open transaction later.
  db::Connection* in_tx = &**last;
  auto raw = in_tx->raw();
  {
    // Return the connection that is inside a transaction; the import takes it.
    db::PooledConnection give_back = std::move(*last);
  }
  // The rule has nothing but an id and would not pass the import's checks, yet reading accepts it:
  // reading looks at the document's shape, and the checks come with the writing.
  auto config = cfg::read_exported_config(Json::parse(R"({"rules":[{"id":"r"}]})"));
  auto r = cfg::import_config_tables(d.pool, *config, false);
  // A failed BEGIN is an error of the whole import and not a result with error lines, and no row
  // has been tried by then.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "事务开始失败: cannot start a transaction within a transaction");
  // Ends the transaction this test opened, so that the connection is usable again for the count
  // below.
  sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  held.clear();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM rules"), 0);
}

TEST(ConfigImport, AFullDatabaseLeavesNothingOfTheImportBehind) {
  TempDir dir;
  const std::string path = (dir.path() / "kestrav.db").string();
  // Run for what it leaves in the file: the tables, which the small pool below then opens.
  ASSERT_TRUE(AppState::create(path));
  // The page limit set below belongs to one connection and is not stored in the file. With a pool
  // of one, the import is bound to get the connection that has it.
  auto made = db::Pool::create(path, db::PoolConfig{.max_size = 1, .min_idle = 1});
  ASSERT_TRUE(made);
  auto pool = *made;
  {
    // Room for a few pages more than the fresh database needs.
    auto c = pool->get();
    // The limit is measured from the present size, so the test does not depend on how many pages
    // the schema takes. The connection returns to the pool at the end of this block; the import
    // could not get one otherwise.
    auto pages = (*c)->query_int("PRAGMA page_count");
    ASSERT_TRUE(pages);
    ASSERT_TRUE((*c)->exec("PRAGMA max_page_count=" + std::to_string(*pages + 3)));
  }
  Json doc = Json::object();
  doc["launcher_entries"] = Json::array();
  // Twenty paths of 3000 bytes make 60000 bytes, while three more pages of 4096 bytes hold 12288.
  // The first rows may fit and the space runs out among the later ones, which is the case this
  // test needs.
  for (int i = 0; i < 20; ++i)
    doc["launcher_entries"].push_back({{"id", std::to_string(i)}, {"path", std::string(3000, 'x')}});
  auto config = cfg::read_exported_config(doc);
  ASSERT_TRUE(config);
  // Once the database has given up the transaction, no later row may be written on its own.
  auto r = cfg::import_config_tables(pool, *config, false);
  ASSERT_FALSE(r);
  // When the disk is full SQLite may roll back the transaction by itself, and the connection then
  // commits each further statement alone. The import therefore has to end as a whole with this one
  // message, and not with a list of error lines.
  EXPECT_EQ(r.error(), "事务提交失败: database or disk is full");
  auto c = pool->get();
  // Zero covers both kinds of leftovers: rows written before the space ran out and rows written
  // after the rollback.
  EXPECT_EQ((*c)->query_int("SELECT COUNT(*) FROM launcher_entries").value(), 0);
}
