// Virtual folders: the tree, references, search and validation, listings with linked real
// folders; and the plain commands on real files (listing, opening, revealing, MD5, deleting,
// renaming). Jobs are driven in process against a database built the way the program builds
// it; log rows, preferences and the trash are checked through the real program.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "modules/config_export/config_export.h"
#include "modules/file_guard/file_guard.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
namespace vd = kestrav::virtual_dir;
using kestrav::AppState;
using kestrav::Json;
using kestrav::Result;
using kestrav::testing::error_of;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;

namespace {

// Scratch database with one helper for each command that the tests use to set things up. The
// helpers return values, so they can only use EXPECT: a failed command is reported but the test
// goes on with an empty id or a null Json. Tests that check an error call the vd functions
// directly.
struct VdirDb : kestrav::testing::ScratchDb {
  std::string mkdir(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto r = vd::create_dir(pool, {name, std::move(parent)});
    EXPECT_TRUE(r) << error_of(r);
    return r ? (*r)["id"].get<std::string>() : std::string();
  }
  Json add(const std::string& vdir, const std::string& path) {
    auto r = vd::add_file(pool, {vdir, path});
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Json();
  }
  // Leaving the parent out is not the same as passing "__root__". Both answer the root's file
  // references, but a folder made without a parent shows only in the first and a folder made under
  // "__root__" only in the second.
  Json list(std::optional<std::string> parent = std::nullopt) {
    auto r = vd::list_dir(pool, parent);
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Json();
  }
  // A first link only stores its row. The files arrive when the same virtual folder is next
  // listed, so tests call list() before they count references.
  Json link(const std::string& vdir, const fs::path& real, bool recursive, const std::string& filter,
            bool preserve = false) {
    auto r = vd::link_dir(pool, {vdir, real.string(), recursive, filter, preserve});
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Json();
  }
};

// Answers the keys in the order in which Json iterates over them. The expected lists are not
// alphabetical, so these checks pin the order in which the commands write their fields.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The order of the rows is kept, so the result serves for checks of sorting too. Each row must
// hold the key with a string value, since get<std::string> throws on any other type.
std::vector<std::string> field_of(const Json& list, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row[key].get<std::string>());
  return out;
}

// Takes its own copy, so the caller's list keeps its order. It is for checks where only the set of
// answers matters: random ids, or files whose order is tested elsewhere.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Rows of operation_logs of one module, read from the program's database.
struct LogRow {
  // Both texts are empty when the column is NULL, so a row without an error and one with an empty
  // error look alike here; success tells them apart.
  std::string action, detail;
  bool success = false;
  std::string error;
};
// Reads through a second, read-only connection while the program is still running. Any failure to
// open or prepare gives an empty list, so callers assert the row count before they index into it.
std::vector<LogRow> log_rows(const Program& p) {
  std::vector<LogRow> out;
  sqlite3* raw = nullptr;
  std::string path = (p.data_dir() / "kestrav.db").string();
  // SQLite usually hands back a handle even when opening fails, and it must be closed as well.
  // Closing a null handle does nothing.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  // COALESCE matters for the loop below: sqlite3_column_text answers a null pointer for NULL, and
  // a std::string must not be assigned from one. Ordering by id makes the indexes used by the
  // tests follow the order of the rows' ids.
  sqlite3_prepare_v2(raw,
                     "SELECT action, COALESCE(detail,''), success, COALESCE(error_msg,'') FROM operation_logs "
                     "WHERE module = 'virtual_dir' ORDER BY id",
                     -1, &st, nullptr);
  // A failed prepare leaves st null, which skips the loop. The texts belong to SQLite and last
  // only until the next step, so each is copied into the row at once.
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    LogRow r;
    r.action = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    r.detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    r.success = sqlite3_column_int64(st, 2) != 0;
    r.error = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    out.push_back(r);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // an unfinalized statement. Finalizing null does nothing.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  return out;
}

// What the openers were asked to start.
struct Recorder {
  // Argument lists of programs that were started without waiting for a result; the ones in ran
  // were waited for and gave an exit status.
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::vector<std::string>> ran;
  int run_status = 1;  // the reveal call fails: no file manager on the bus
  // Both functions keep a pointer to this Recorder, so it has to outlive the openers it hands out.
  // They read run_status when called, so a test can change it between calls. Starting a program
  // succeeds here unless a test replaces that function.
  vd::Openers openers() {
    return {[this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
              spawned.push_back(argv);
              return {};
            },
            [this](const std::vector<std::string>& argv) -> std::expected<int, std::string> {
              ran.push_back(argv);
              return run_status;
            }};
  }
};

}  // namespace

// ---- Folder tree -----------------------------------------------------------------------------

TEST(VirtualDirTree, CreateAnswersTheRecordAndTheDepthStopsAtTenLevels) {
  VdirDb db;
  auto top = vd::create_dir(db.pool, {"A", std::nullopt});
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(keys_of(*top), (std::vector<std::string>{"id", "name", "parent_id", "depth", "created_at"}));
  EXPECT_EQ((*top)["name"], "A");
  // A folder made without a parent stores null, not "__root__". The listings depend on that
  // difference.
  EXPECT_TRUE((*top)["parent_id"].is_null());
  EXPECT_EQ((*top)["depth"], 0);
  EXPECT_EQ((*top)["id"].get<std::string>().size(), 36u);
  EXPECT_EQ((*top)["id"].get<std::string>()[14], '4');

  std::string parent = (*top)["id"];
  // The top folder has depth 0 and this loop adds depths 1 to 9, which makes ten levels. The next
  // folder would have depth 10 and is refused.
  for (int depth = 1; depth <= 9; ++depth) {
    auto child = vd::create_dir(db.pool, {"", parent});  // empty names are stored as sent
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*child)["depth"], depth);
    parent = (*child)["id"];
  }
  // Counted before both refusals and compared after them, so a row inserted ahead of the check
  // would be noticed.
  const auto before = db.num("SELECT COUNT(*) FROM virtual_dirs");
  EXPECT_EQ(error_of(vd::create_dir(db.pool, {"deep", parent})), " 10 ");
  EXPECT_EQ(error_of(vd::create_dir(db.pool, {"x", "no-such-id"})), ": Query returned no rows");
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_dirs"), before);

  // The root row adds no level: its child gets depth 0, like a folder without a parent, though its
  // parent_id names the root.
  auto under_root = vd::create_dir(db.pool, {"r", "__root__"});
  ASSERT_TRUE(under_root);
  EXPECT_EQ((*under_root)["depth"], 0);
  EXPECT_EQ((*under_root)["parent_id"], "__root__");
}

// Folder names are stored exactly as sent, blanks included, and giving a folder the name it
// already has succeeds. Renaming a real file differs on both points: it trims the name and refuses
// the current one.
TEST(VirtualDirTree, RenameStoresTheNameAndNamesAMissingId) {
  VdirDb db;
  std::string id = db.mkdir("old");
  EXPECT_EQ(vd::rename_dir(db.pool, id, "old").value(), nullptr);
  EXPECT_EQ(vd::rename_dir(db.pool, id, "  new ").value(), nullptr);
  EXPECT_EQ(db.list()["dirs"][0]["name"], "  new ");
  EXPECT_EQ(error_of(vd::rename_dir(db.pool, "ghost", "x")), ": ghost");
}

// The tree is a with b and c, d below b, and keep beside it. Deleting a removes four folders and
// their four references, which leaves one folder and one reference. Children have to go before
// their parents, because a foreign key ties parent_id to an existing row.
TEST(VirtualDirTree, DeleteTakesTheSubtreeAndItsReferencesDeepestFirst) {
  VdirDb db;
  std::string a = db.mkdir("a");
  std::string b = db.mkdir("b", a);
  std::string c = db.mkdir("c", a);
  std::string d = db.mkdir("d", b);
  std::string keep = db.mkdir("keep");
  for (const auto& id : {a, b, c, d, keep}) db.add(id, "/x/" + id);
  auto n = vd::delete_dir(db.pool, a);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_dirs WHERE id != '__root__'"), 1);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 1);
  // The count includes the id that was asked for, even when no such folder exists, so an unknown
  // id answers 1 and not an error.
  EXPECT_EQ(vd::delete_dir(db.pool, "ghost").value(), 1u);
}

TEST(VirtualDirTree, TheRootRowIsNeverDeleted) {
  VdirDb db;
  db.add("__root__", "/x/top.txt");
  auto refused = vd::delete_dir(db.pool, "__root__");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ": the top level cannot be deleted");
  // The refusal comes before anything is removed: the root's reference is still listed.
  EXPECT_EQ(db.list()["files"].size(), 1u);
  // add_file refuses a folder id that has no row, so this success shows that the root row is still
  // there.
  EXPECT_TRUE(vd::add_file(db.pool, {"__root__", "/x/later.txt"}));
}

// The commands for folders build parents before children, but an imported configuration can hold a
// loop. Walks down the tree must then visit each folder once and stop, or a search, a validation
// or a delete would never return.
TEST(VirtualDirTree, ImportedParentLoopsEndEveryWalk) {
  VdirDb db;
  namespace cfg = kestrav::config_export;
  auto doc = cfg::read_exported_config(Json::parse(R"({"virtual_dirs":[
      {"id":"p","name":"P","parent_id":null,"depth":0,"created_at":1},
      {"id":"q","name":"Q","parent_id":"p","depth":1,"created_at":1}],
    "virtual_file_refs":[{"id":"r1","vdir_id":"q","real_path":"/x/q.txt","name":"q.txt","added_at":1}]})"));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(cfg::import_config_tables(db.pool, *doc, false));
  // An overwrite makes p's parent q: p -> q -> p.
  auto loop = cfg::read_exported_config(
      Json::parse(R"({"virtual_dirs":[{"id":"p","name":"P","parent_id":"q","depth":2,"created_at":1}]})"));
  ASSERT_TRUE(cfg::import_config_tables(db.pool, *loop, true));

  auto conn = db.pool->get();
  // The walk starts with the folder itself, goes on to its child q, and does not take p again
  // although q names it as a child.
  EXPECT_EQ(vd::collect_descendant_vdirs(**conn, "p"), (std::vector<std::string>{"p", "q"}));
  auto found = vd::search_refs(db.pool, "", "p");
  ASSERT_TRUE(found);
  // r1 lies in q, which is reached once from p, so it is found once.
  EXPECT_EQ(field_of(*found, "id"), (std::vector<std::string>{"r1"}));
  EXPECT_TRUE(vd::validate_refs(db.pool, "q"));
  // Each of the two rows names the other as its parent: the answer comes at once, an error.
  auto deleted = vd::delete_dir(db.pool, "p");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), ": FOREIGN KEY constraint failed");
}

// ---- File references -------------------------------------------------------------------------

TEST(VirtualDirRefs, TheSamePathTwiceAnswersTheStoredReference) {
  VdirDb db;
  ScratchDir f;
  write_file(f / "report.pdf", "x");
  // The first of the two times is the one that comes back as "modified"; other tests pass 0 as the
  // second.
  set_times(f / "report.pdf", 1'600'000'000, 1'600'000'000);
  const std::string path = (f / "report.pdf").string();
  Json first = db.add("__root__", path);
  Json second = db.add("__root__", path);
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"id", "vdir_id", "real_path", "name", "added_at", "is_valid", "modified"}));
  EXPECT_EQ(second["id"], first["id"]);
  // An equal added_at shows that the stored row is answered and not rewritten with a new time.
  EXPECT_EQ(second["added_at"], first["added_at"]);
  EXPECT_EQ(first["name"], "report.pdf");
  EXPECT_EQ(first["is_valid"], true);
  EXPECT_EQ(first["modified"], 1'600'000'000);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 1);

  // Another folder, or the path spelt another way, is another reference.
  std::string other = db.mkdir("other");
  EXPECT_NE(db.add(other, path)["id"], first["id"]);
  // Paths are compared as text, not resolved. The double slash names the same file on disk but
  // makes a third reference, after the one in the root and the one in "other".
  db.add("__root__", f.path().string() + "//report.pdf");
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 3);

  EXPECT_EQ(vd::remove_file(db.pool, first["id"]).value(), nullptr);
  // Removing an unknown reference is a success, and the count below shows that only the first one
  // went.
  EXPECT_EQ(vd::remove_file(db.pool, "ghost").value(), nullptr);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 2);
}

// The name is the last part of the path, taken after a slash or a backslash, with a closing slash
// or "/." ignored. A path with no such part, "/srv/a/.." or "/", is its own name. Validity is
// looked up on the disk, separately from the name.
TEST(VirtualDirRefs, NamesAndLiveFieldsOfNewReferences) {
  VdirDb db;
  ScratchDir f;
  fs::create_directory(f / "data");
  write_file(f / "old.txt", "x");
  // The file exists but was written 100 seconds before 1970. It checks that a negative time is
  // answered as 0.
  set_times(f / "old.txt", -100, 0);
  struct Case {
    std::string path, name;
    bool valid;
  } cases[] = {
      {"/srv/data/report.pdf", "report.pdf", false},
      {"C:\\data\\report.pdf", "report.pdf", false},
      {(f / "data").string() + "/", "data", true},
      {"/srv/a/..", "/srv/a/..", false},
      {"/", "/", true},
      {"", "", false},
      {"/srv/x/.", "x", false},
  };
  for (const auto& c : cases) {
    Json r = db.add("__root__", c.path);
    EXPECT_EQ(r["name"], c.name) << c.path;
    EXPECT_EQ(r["is_valid"], c.valid) << c.path;
    // A missing file answers 0 for the time, so 0 alone does not tell a missing file from a very
    // old one; is_valid does.
    if (!c.valid) {
      EXPECT_EQ(r["modified"], 0) << c.path;
    }
  }
  EXPECT_EQ(db.add("__root__", (f / "old.txt").string())["modified"], 0) << "written before 1970";
  EXPECT_EQ(error_of(vd::add_file(db.pool, {"ghost", "/x"})), ": ghost");
  // Here an empty folder id is just an unknown id. In a search the same empty text selects the
  // root.
  EXPECT_EQ(error_of(vd::add_file(db.pool, {"", "/x"})), ": ");
}

// ---- Search and validation -------------------------------------------------------------------

TEST(VirtualDirSearch, FoldsAsciiInTheDatabaseAndSortsByUnicodeLowerCase) {
  // The query goes into a LIKE pattern, so "_" stands for any one character and "%" matches all
  // names. LIKE folds only ASCII letters, so "REPORT" finds both spellings. Neither "ä" nor "Ä"
  // finds "Ärger.txt": the capital would match itself if the query were not put in lower case
  // first.
  VdirDb db;
  for (auto p : {"/d/report.pdf", "/d/Report.PDF", "/d/Ärger.txt", "/d/abc", "/d/zeta.txt"}) db.add("__root__", p);
  struct Case {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"REPORT", {"report.pdf", "Report.PDF"}},
      {"ä", {}},
      {"Ä", {}},
      {"a_c", {"abc"}},
      {"%", {"abc", "report.pdf", "Report.PDF", "zeta.txt", "Ärger.txt"}},
  };
  for (const auto& c : cases) {
    auto r = vd::search_refs(db.pool, c.query, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // Byte order picks "Report.PDF" before "report.pdf"; the sort by lower case keeps that.
    auto names = field_of(*r, "name");
    if (c.query == "REPORT") {
      EXPECT_EQ(names, (std::vector<std::string>{"Report.PDF", "report.pdf"}));
    } else if (c.query == "%") {
      // In lower case the names begin with a, r, r, z and ä. The bytes of "ä" lie above ASCII, so
      // "Ärger.txt" comes last; sorting the original bytes would have put "Report.PDF" first.
      EXPECT_EQ(names, (std::vector<std::string>{"abc", "Report.PDF", "report.pdf", "zeta.txt", "Ärger.txt"}));
    } else {
      EXPECT_EQ(names, c.names) << c.query;
    }
  }
}

// The limit is applied by the database and the caseless sort afterwards, so the two orders decide
// different things: which rows are answered, and where they stand.
TEST(VirtualDirSearch, FiveHundredRowsChosenByBytesThenSortedWithoutCase) {
  VdirDb db;
  // Six hundred rows, one hundred over the limit. The numbers in the names are padded to three
  // digits, so byte order is also number order and the indexes below can be worked out.
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) "
      "SELECT 'a' || i, '__root__', '/p/a' || i, 'a' || printf('%03d', i), 0 FROM n "
      "UNION ALL SELECT 'z' || i, '__root__', '/p/Z' || i, 'Z' || printf('%03d', i), 0 FROM n");
  auto r = vd::search_refs(db.pool, "", std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 500u);
  // All 300 "Z" names sort before "a" in bytes, so only 200 "a" names are chosen; the answer
  // then puts the "a" names first.
  EXPECT_EQ((*r)[0]["name"], "a001");
  EXPECT_EQ((*r)[199]["name"], "a200");
  // The 200 chosen "a" names fill indexes 0 to 199, so the first "Z" name stands at 200.
  EXPECT_EQ((*r)[200]["name"], "Z001");
}

// A folder id searches that folder and the ones below it. An empty id or "__root__" searches only
// the references directly in the root, and an unknown id finds nothing without being an error.
TEST(VirtualDirSearch, SubtreesAndTheRootSelector) {
  VdirDb db;
  std::string a = db.mkdir("a");
  std::string b = db.mkdir("b", a);
  db.add("__root__", "/top/note.txt");
  db.add(a, "/a/note.txt");
  db.add(b, "/b/note.txt");
  auto in_a = vd::search_refs(db.pool, "note", a);
  EXPECT_EQ(sorted(field_of(*in_a, "real_path")), (std::vector<std::string>{"/a/note.txt", "/b/note.txt"}));
  for (const std::string root : {"", "__root__"}) {
    EXPECT_EQ(field_of(*vd::search_refs(db.pool, "note", root), "real_path"),
              (std::vector<std::string>{"/top/note.txt"}));
  }
  EXPECT_EQ(vd::search_refs(db.pool, "note", "ghost")->size(), 0u);

  // 600 matches in the first folder: exactly 500 of them, none of the folder below.
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) "
      "SELECT 'm' || i, '" +
      a + "', '/m/' || i, 'm' || i, 0 FROM n");
  // Folder a now holds 601 references, the earlier note.txt among them, and an empty query matches
  // each. The limit is used up before the one reference in b has a turn.
  auto many = vd::search_refs(db.pool, "", a);
  ASSERT_EQ(many->size(), 500u);
  for (const auto& ref : *many) EXPECT_EQ(ref["vdir_id"], a);
}

// Missing means that nothing is found at the path after following links. A folder therefore counts
// as present, and a link whose target does not exist counts as missing.
TEST(VirtualDirSearch, ValidationReportsExactlyTheMissingFiles) {
  VdirDb db;
  ScratchDir f;
  write_file(f / "kept.txt", "x");
  write_file(f / "gone.txt", "x");
  fs::create_directory(f / "folder");
  fs::create_symlink(f / "nowhere", f / "dangling");
  std::string a = db.mkdir("a");
  db.add("__root__", (f / "kept.txt").string());
  Json gone = db.add(a, (f / "gone.txt").string());
  db.add(a, (f / "folder").string());
  Json dangling = db.add("__root__", (f / "dangling").string());
  // Removed only after it was referenced, so the answer must come from a new look at the disk.
  fs::remove(f / "gone.txt");

  auto all = vd::validate_refs(db.pool, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(sorted(field_of(*all, "id")), sorted({gone["id"], dangling["id"]}));
  EXPECT_EQ(keys_of((*all)[0]), (std::vector<std::string>{"id", "vdir_id", "real_path", "name"}));
  // Folder a holds the missing file and an existing folder. The dangling link is in the root and
  // must not show up here.
  auto in_a = vd::validate_refs(db.pool, a);
  ASSERT_EQ(in_a->size(), 1u);
  EXPECT_EQ((*in_a)[0]["name"], "gone.txt");
  EXPECT_EQ((*in_a)[0]["real_path"], (f / "gone.txt").string());
}

// ---- Listing ---------------------------------------------------------------------------------

TEST(VirtualDirList, LevelsFoldersInByteOrderAndLiteralIds) {
  // Three kinds of parent are set up: none (alpha and Zeta), a folder (inner) and the root row
  // ("under root"). A listing shows direct children only, so each of them must appear in exactly
  // one of the listings below.
  VdirDb db;
  ScratchDir f;
  write_file(f / "report.pdf", "x");
  set_times(f / "report.pdf", 1'650'000'000, 0);
  db.mkdir("alpha");
  std::string zeta = db.mkdir("Zeta");
  db.mkdir("inner", zeta);
  db.mkdir("under root", "__root__");
  db.add("__root__", (f / "report.pdf").string());
  db.add("__root__", (f / "gone.txt").string());

  Json top = db.list();
  EXPECT_EQ(keys_of(top), (std::vector<std::string>{"dirs", "files", "linked_dirs"}));
  // Byte order puts capitals first, so "Zeta" comes before "alpha". "inner" is a level deeper, and
  // "under root" has the root row as its parent, not null.
  EXPECT_EQ(field_of(top["dirs"], "name"), (std::vector<std::string>{"Zeta", "alpha"}));
  ASSERT_EQ(top["files"].size(), 2u);
  EXPECT_EQ(top["files"][0]["name"], "gone.txt");
  EXPECT_EQ(top["files"][0]["is_valid"], false);
  EXPECT_EQ(top["files"][1]["is_valid"], true);
  EXPECT_EQ(top["files"][1]["modified"], 1'650'000'000);
  EXPECT_EQ(top["linked_dirs"], Json::array());

  Json root = db.list("__root__");
  EXPECT_EQ(field_of(root["dirs"], "name"), (std::vector<std::string>{"under root"}));
  EXPECT_EQ(root["files"], top["files"]);
  // The empty id is taken literally and matches no folder. The answer is three empty lists, not
  // the top level and not an error.
  Json empty = db.list("");
  EXPECT_TRUE(empty["dirs"].empty() && empty["files"].empty() && empty["linked_dirs"].empty());
  EXPECT_EQ(field_of(db.list(zeta)["dirs"], "name"), (std::vector<std::string>{"inner"}));
}

// References are listed by the bytes of their names; equal names (one file name in several
// folders) keep the order of their paths, whatever order they were added in.
TEST(VirtualDirList, EqualNamesFollowTheirPaths) {
  VdirDb db;
  for (const char* p : {"/r/z/same.txt", "/r/a/same.txt", "/r/m/Same.txt", "/r/b/other.txt", "/r/a b/same.txt"})
    db.add("__root__", p);
  // "Same.txt" comes first because capitals sort before small letters. Among the three "same.txt"
  // the paths decide by bytes: a blank is lower than a slash, so "/r/a b/" precedes "/r/a/".
  EXPECT_EQ(field_of(db.list()["files"], "real_path"),
            (std::vector<std::string>{"/r/m/Same.txt", "/r/b/other.txt", "/r/a b/same.txt", "/r/a/same.txt",
                                      "/r/z/same.txt"}));
}

// A large linked folder is listed from the references read before its expansion, their files'
// metadata read by several threads: every record must still carry its own file's state, and
// a file that appears, or one that goes, shows in the very next listing.
TEST(VirtualDirList, ALargeLinkedFolderListsEveryFilesOwnState) {
  VdirDb db;
  ScratchDir f;
  constexpr int kFiles = 4500;  // with as many missing ones: enough references for four threads
  // Pads to four digits so that byte order equals number order. It works for numbers up to 9999
  // only: with five digits the unsigned subtraction would wrap to a huge length.
  auto name = [](const char* stem, int i) {
    std::string n = std::to_string(i);
    return std::string(stem) + std::string(4 - n.size(), '0') + n + ".txt";
  };
  // One transaction holds the 9000 inserts, which saves a commit for each row.
  std::string sql = "BEGIN;";
  for (int i = 0; i < kFiles; ++i) {
    write_file(f / name("f", i), "x");
    for (const char* stem : {"f", "gone"}) {
      // Written straight into the table, so that references to missing files exist in bulk without
      // 4500 calls. The stem keeps the ids apart: "f12" and "gone12".
      sql += "INSERT INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES ('";
      sql += std::string(stem) + std::to_string(i) + "', '__root__', '" + (f / name(stem, i)).string() + "', '" +
             name(stem, i) + "', 1);";
    }
  }
  db.exec(sql + "COMMIT;");
  // One file gets a time unlike the others, so a record that received a neighbour's metadata would
  // be seen.
  set_times(f / name("f", 1234), 1'650'000'000, 0);
  // The pattern matches the 4500 existing files, but these are already referenced by the same
  // paths. The first listing must not double them.
  db.link("__root__", f.path(), false, "*.txt");

  // An ASSERT in here leaves only the lambda, not the test. The expected state is read from the
  // disk for each row, so the check holds for both listings.
  auto check = [&](const Json& files, int expected) {
    ASSERT_EQ(files.size(), static_cast<std::size_t>(expected));
    for (const auto& row : files) {
      const std::string n = row["name"];
      const bool present = fs::exists(f / n);
      ASSERT_EQ(row["is_valid"], present) << n;
      ASSERT_EQ(row["modified"].get<std::int64_t>() > 0, present) << n;
      ASSERT_EQ(row["real_path"], (f / n).string());
    }
    auto names = field_of(files, "name");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  };
  Json first = db.list();
  check(first["files"], 2 * kFiles);
  // "f" names sort before "gone" names and are padded, so index 1234 is f1234.txt.
  EXPECT_EQ(first["files"][1234]["modified"], 1'650'000'000);

  fs::remove(f / name("f", 7));
  write_file(f / "new.txt", "x");
  Json second = db.list();
  // One more than before: new.txt came in through the link, and the reference to the deleted
  // f0007.txt stays in the list as an invalid one.
  check(second["files"], 2 * kFiles + 1);
  EXPECT_EQ(second["files"][7]["is_valid"], false);
}

// ---- Linked real folders ---------------------------------------------------------------------

TEST(VirtualDirLinks, FilterTable) {
  // Patterns are split at "|", trimmed of Unicode blanks and compared without case. A star counts
  // only at the start or the end of a pattern; elsewhere it is a plain character, and so is "?".
  // Thus "**" passes "a*" but not "a.txt". An empty filter passes any name, while "   " and "|"
  // hold only blank patterns and pass none.
  struct Case {
    std::string filter, name;
    bool match;
  } cases[] = {
      {"", "a.txt", true},
      {"*", "a.txt", true},
      {"*.JPG", "photo.jpg", true},
      {"*.jpg|*.png", "b.png", true},
      {"*.jpg|*.png", "c.txt", false},
      {" *.png ", "a.png", true},
      {"report*", "Report 2024.pdf", true},
      {"*notes*", "My_NOTES_v2.doc", true},
      {"**", "a.txt", false},
      {"**", "a*", true},
      {"a*b", "a*b", true},
      {"a*b", "axb", false},
      {"*.jp?", "x.jpg", false},
      {"*.jp?", "x.jp?", true},
      {"   ", "a", false},
      {"|", "a", false},
      {"*|x", "anything", true},
      {"*.ÄBC", "x.äbc", true},
      {"\u3000*.txt\t", "a.txt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vd::name_matches_filter_glob(c.name, c.filter), c.match) << "'" << c.filter << "' / " << c.name;
  }
}

// The prefix has forward slashes and exactly one at its end. That last slash is what keeps
// "C:/Photos2" out of "C:/Photos". Without recursion, the rest of the path after the prefix must
// contain no further slash, so "sub/a.jpg" is outside.
TEST(VirtualDirLinks, InsideTestsAreByteExactOnSlashForms) {
  const std::string prefix = vd::folder_prefix("C:\\Photos");
  EXPECT_EQ(prefix, "C:/Photos/");
  EXPECT_TRUE(vd::is_inside_linked_folder("C:/Photos/a.jpg", prefix, false));
  EXPECT_TRUE(vd::is_inside_linked_folder("C:\\Photos\\a.jpg", prefix, false));
  // Case counts even for a drive letter: the comparison is by bytes, unlike the name filter.
  EXPECT_FALSE(vd::is_inside_linked_folder("c:\\photos\\a.jpg", prefix, true));
  EXPECT_FALSE(vd::is_inside_linked_folder("C:/Photos/sub/a.jpg", prefix, false));
  EXPECT_TRUE(vd::is_inside_linked_folder("C:/Photos/sub/a.jpg", prefix, true));
  EXPECT_FALSE(vd::is_inside_linked_folder("C:/Photos2/a.jpg", prefix, true));
  EXPECT_TRUE(vd::is_inside_linked_folder("/f/a.txt", vd::folder_prefix("/f/"), false));
}

TEST(VirtualDirLinks, AFlatLinkBringsInTheMatchingFilesAtTheNextListing) {
  VdirDb db;
  ScratchDir f;
  for (auto n : {"a.jpg", "b.png", "c.txt"}) write_file(f / n, "x");
  fs::create_directory(f / "sub");
  write_file(f / "sub" / "d.jpg", "x");
  std::string v = db.mkdir("V");
  Json link = db.link(v, f.path(), false, "*.jpg|*.png");
  EXPECT_EQ(keys_of(link), (std::vector<std::string>{"id", "vdir_id", "real_dir_path", "recursive", "filter_glob",
                                                     "preserve_structure", "added_at"}));
  EXPECT_EQ(link["recursive"], false);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 0) << "linking adds nothing by itself";

  Json listed = db.list(v);
  // c.txt fails the filter, and d.jpg passes it but lies in a subfolder, which a flat link does
  // not enter.
  EXPECT_EQ(sorted(field_of(listed["files"], "real_path")),
            (std::vector<std::string>{(f / "a.jpg").string(), (f / "b.png").string()}));
  EXPECT_EQ(listed["linked_dirs"].size(), 1u);
  EXPECT_EQ(listed["linked_dirs"][0]["id"], link["id"]);

  // A reference removed by hand comes back while the file passes the filter.
  std::string removed = listed["files"][0]["id"];
  ASSERT_TRUE(vd::remove_file(db.pool, removed));
  Json again = db.list(v);
  EXPECT_EQ(again["files"].size(), 2u);
  auto ids = field_of(again["files"], "id");
  // The file returns under a new id, so an id kept from before the removal no longer names a
  // reference.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), removed), 0);

  // Errors of the link command.
  EXPECT_EQ(error_of(vd::link_dir(db.pool, {v, (f / "a.jpg").string(), false, "", false})),
            "PATH_NOT_DIRECTORY: " + (f / "a.jpg").string());
  EXPECT_EQ(error_of(vd::link_dir(db.pool, {v, (f / "none").string(), false, "", false})),
            "PATH_NOT_DIRECTORY: " + (f / "none").string());
  // Linking checks the real folder only. An unknown virtual folder id is accepted here, while
  // add_file refuses one.
  EXPECT_TRUE(vd::link_dir(db.pool, {"no-such-folder", f.path().string(), false, "", false}));
}

// Both links lead back to the linked folder itself. If they were entered, a.txt would turn up
// again as loop/a.txt, sub/up/a.txt and so on, each path a new reference.
TEST(VirtualDirLinks, ARecursiveLinkFollowsLinksButNeverBackIntoAnAncestor) {
  VdirDb db;
  ScratchDir f;
  write_file(f / "a.txt", "x");
  fs::create_directory(f / "sub");
  write_file(f / "sub" / "b.txt", "x");
  fs::create_directory_symlink(f.path(), f / "loop");
  fs::create_directory_symlink(f.path(), f / "sub" / "up");
  std::string v = db.mkdir("V");
  db.link(v, f.path(), true, "");
  EXPECT_EQ(sorted(field_of(db.list(v)["files"], "real_path")),
            (std::vector<std::string>{(f / "a.txt").string(), (f / "sub" / "b.txt").string()}));
}

TEST(VirtualDirLinks, TenLevelsBelowTheLinkedFolderAndNoDeeper) {
  VdirDb db;
  ScratchDir f;
  fs::path p = f.path();
  // Eleven levels, one more than the limit, with one file in each: f10 is the deepest that may
  // appear.
  for (int level = 1; level <= 11; ++level) {
    p /= "d";
    fs::create_directory(p);
    write_file(p / ("f" + std::to_string(level)), "x");
  }
  std::string v = db.mkdir("V");
  db.link(v, f.path(), true, "");
  auto names = field_of(db.list(v)["files"], "name");
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "f11"), 0);
}

// Each real subfolder becomes a virtual folder below the linked one, and a file goes into the
// folder that mirrors its own. Mirrored folders are matched with the existing ones, so listing
// again must not add to them.
TEST(VirtualDirLinks, PreservedStructureMirrorsFoldersFromTheSecondListingOn) {
  VdirDb db;
  ScratchDir f;
  fs::create_directories(f / "a" / "b");
  fs::create_directories(f / "a" / "c");
  write_file(f / "a" / "b" / "x.txt", "x");
  write_file(f / "a" / "c" / "y.txt", "y");
  write_file(f / "z.txt", "z");
  std::string top = db.mkdir("top");
  // V starts below another folder on purpose: the mirrored depths must count from V, giving 2 for
  // "a" and 3 for "b" and "c".
  std::string v = db.mkdir("V", top);  // depth 1
  db.link(v, f.path(), true, "", true);

  Json first = db.list(v);
  EXPECT_TRUE(first["dirs"].empty()) << "folders are read before the expansion";
  // x.txt and y.txt were brought in as well, but they belong to the folders "b" and "c" and not to
  // V.
  EXPECT_EQ(field_of(first["files"], "name"), (std::vector<std::string>{"z.txt"}));
  Json second = db.list(v);
  ASSERT_EQ(second["dirs"].size(), 1u);
  EXPECT_EQ(second["dirs"][0]["name"], "a");
  EXPECT_EQ(second["dirs"][0]["depth"], 2);
  std::string a = second["dirs"][0]["id"];
  Json in_a = db.list(a);
  EXPECT_EQ(field_of(in_a["dirs"], "name"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(in_a["dirs"][0]["depth"], 3);
  Json in_b = db.list(in_a["dirs"][0]["id"].get<std::string>());
  EXPECT_EQ(field_of(in_b["files"], "real_path"), (std::vector<std::string>{(f / "a" / "b" / "x.txt").string()}));
  const auto folders = db.num("SELECT COUNT(*) FROM virtual_dirs");
  db.list(v);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_dirs"), folders) << "mirrored folders are reused";
}

// Each listing may find a mirrored folder absent and create it. When several do so at once,
// looking and inserting must not interleave, or two folders of the same name would stand under one
// parent.
TEST(VirtualDirLinks, ListingsAtOnceMakeNoTwinFolders) {
  VdirDb db;
  ScratchDir f;
  for (int i = 0; i < 20; ++i) {
    fs::create_directories(f / ("d" + std::to_string(i)) / "e");
    write_file(f / ("d" + std::to_string(i)) / "e" / "x.txt", "x");
  }
  std::string v = db.mkdir("V");
  db.link(v, f.path(), true, "", true);
  std::vector<std::future<Result>> runs;
  // std::launch::async gives each listing its own thread. The futures are collected first and
  // waited for afterwards, otherwise the listings would run one after another.
  for (int i = 0; i < 6; ++i) runs.push_back(std::async(std::launch::async, [&] { return vd::list_dir(db.pool, v); }));
  for (auto& r : runs) EXPECT_TRUE(r.get());
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM (SELECT parent_id, name FROM virtual_dirs GROUP BY parent_id, name "
                   "HAVING COUNT(*) > 1)"),
            0);
  // One "e" under each of the twenty "d" folders. The query above would miss folders that were
  // never made; this one finds them.
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_dirs WHERE name = 'e'"), 20);
}

// What belongs to a link is decided by the path of the reference, not by how it was added. A
// reference made by hand inside the folder is treated like one that the link brought in.
TEST(VirtualDirLinks, RelinkAndUnlinkRemoveReferencesInsideTheFolder) {
  VdirDb db;
  ScratchDir f;
  ScratchDir elsewhere;
  for (auto n : {"a.jpg", "b.png"}) write_file(f / n, "x");
  fs::create_directory(f / "sub");
  write_file(f / "sub" / "c.png", "x");
  std::string v = db.mkdir("V");
  Json first = db.link(v, f.path(), true, "");
  db.list(v);
  db.add(v, (f / "hand.png").string());  // added by hand, inside the folder
  db.add(v, (elsewhere / "out.png").string());
  // Three files came in through the link and two references were added by hand. Neither of those
  // two files exists on disk, which does not matter for the path test.
  ASSERT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 5);

  // The same folder again replaces the link; the narrower filter prunes at once.
  Json second = db.link(v, f.path(), true, "*.jpg");
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM vdir_linked_dirs"), 1);
  // The new filter removed b.png, sub/c.png and also hand.png, which was added by hand. out.png
  // fails the filter too but lies outside the linked folder, so it stays.
  EXPECT_EQ(sorted(field_of(db.list(v)["files"], "name")), (std::vector<std::string>{"a.jpg", "out.png"}));

  EXPECT_EQ(vd::unlink_dir(db.pool, "no-such-link").value(), nullptr);
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM virtual_file_refs"), 2);
  // Fails the link's "*.jpg" filter but lies inside its folder. Unlinking goes by the folder
  // alone, so this reference leaves together with a.jpg.
  db.add(v, (f / "sub" / "hand.txt").string());
  EXPECT_EQ(vd::unlink_dir(db.pool, second["id"]).value(), nullptr);
  EXPECT_EQ(field_of(db.list(v)["files"], "name"), (std::vector<std::string>{"out.png"}));
  EXPECT_EQ(db.num("SELECT COUNT(*) FROM vdir_linked_dirs"), 0);
}

// The table of links is not part of the scratch database; a listing creates it. Unlinking does
// not, so it reports SQLite's error when it comes first.
TEST(VirtualDirLinks, UnlinkWithoutTheTableNamesTheMissingTable) {
  VdirDb db;
  EXPECT_EQ(error_of(vd::unlink_dir(db.pool, "x")), "delete error: no such table: vdir_linked_dirs");
  db.list();  // every listing makes the table
  EXPECT_EQ(vd::unlink_dir(db.pool, "x").value(), nullptr);
}

// ---- Commands through the program --------------------------------------------------------------

TEST(VirtualDirCommands, RequestsLogRowsAndTheRootRefusal) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto a = p.call_json("vdir_create", {{"request", {{"name", "A"}}}});
  ASSERT_TRUE(a.ok()) << a.raw;
  std::string id = a.value["id"];
  auto child = p.call_json("vdir_create", {{"request", {{"name", "B"}, {"parent_id", id}}}});
  ASSERT_TRUE(child.ok()) << child.raw;
  EXPECT_EQ(p.call_json("vdir_create", {{"request", {{"name", "C"}, {"parent_id", nullptr}}}}).value["depth"], 0);
  auto missing = p.call_json("vdir_create", {{"request", {{"parent_id", id}}}});
  // The request is checked against the record before the command runs, so none of the malformed
  // calls in this test leaves a log row.
  EXPECT_EQ(missing.error(), "invalid args `request` for command `vdir_create`: missing field `name`");
  auto mistyped = p.call_json("vdir_create", {{"request", 5}});
  EXPECT_NE(mistyped.error().find("struct VDirCreateRequest"), std::string::npos) << mistyped.raw;
  // The array form holds exactly the record's values.
  auto as_array = p.call("vdir_create", R"({"request":["Arr",null]})");
  ASSERT_TRUE(as_array.ok()) << as_array.raw;
  EXPECT_EQ(as_array.value["name"], "Arr");
  auto short_array = p.call("vdir_create", R"({"request":["Arr"]})");
  EXPECT_NE(short_array.error().find("struct VDirCreateRequest with 2 elements"), std::string::npos) << short_array.raw;
  // The record for deleting has a single field, so an array with two values is refused and not cut
  // short.
  EXPECT_FALSE(p.call("vdir_delete", R"({"request":["a","b"]})").ok());

  ASSERT_TRUE(p.call_json("vdir_add_file", {{"request", {{"vdir_id", "__root__"}, {"real_path", "/x/top.txt"}}}}).ok());
  auto refused = p.call_json("vdir_delete", {{"request", {{"id", "__root__"}}}});
  EXPECT_EQ(refused.error(), ": the top level cannot be deleted");
  EXPECT_EQ(p.call("vdir_list").value["files"].size(), 1u);
  auto deleted = p.call_json("vdir_delete", {{"request", {{"id", id}}}});
  ASSERT_TRUE(deleted.ok()) << deleted.raw;
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_EQ(p.call_json("vdir_rename", {{"id", id}, {"name", "x"}}).error(), ": " + id);

  auto rows = log_rows(p);
  // Four folders were created (A, B, C and Arr) and two deletes followed, one refused and one
  // done. Adding a file and the failed rename leave no row.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].action, "create_dir");
  EXPECT_EQ(rows[0].detail, "A");
  EXPECT_TRUE(rows[0].success);
  EXPECT_EQ(rows[4].action, "delete_dir");
  EXPECT_EQ(rows[4].detail, "id=__root__");
  EXPECT_FALSE(rows[4].success);
  EXPECT_EQ(rows[4].error, ": the top level cannot be deleted");
  // cascade_dirs counts the folder itself and its child B.
  EXPECT_EQ(rows[5].detail, "id=" + id + " cascade_dirs=2");
  EXPECT_TRUE(rows[5].success);
}

TEST(VirtualDirCommands, TheDepthRefusalIsLogged) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // The first folder is made with a null parent; each round then goes one level deeper, to depth
  // 9.
  TJson parent = nullptr;
  for (int i = 0; i < 10; ++i) {
    auto r = p.call_json("vdir_create", {{"request", {{"name", "L" + std::to_string(i)}, {"parent_id", parent}}}});
    ASSERT_TRUE(r.ok()) << r.raw;
    parent = r.value["id"];
  }
  EXPECT_EQ(p.call_json("vdir_create", {{"request", {{"name", "too deep"}, {"parent_id", parent}}}}).error(), " 10 ");
  auto rows = log_rows(p);
  // Ten creations and the refused one. A refusal is logged with the requested name as its detail,
  // since there is no id yet.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.back().detail, "too deep");
  EXPECT_FALSE(rows.back().success);
  EXPECT_EQ(rows.back().error, " 10 ");
}

// ---- Real files: listing, opening, revealing, MD5 ----------------------------------------------

TEST(RealFiles, ListingFollowsLinksOnceAndSortsByBytes) {
  ScratchDir root;
  fs::path f = root / "F";
  fs::path g = root / "G";
  fs::create_directories(f / "a b");
  fs::create_directories(f / "a");
  fs::create_directories(g);
  for (auto n : {"B.txt", "a.txt", "a b/x.txt", "a/x.txt"}) write_file(f / n, "x");
  write_file(g / "g.txt", "x");
  // "loop" leads back to F and must not be entered, while "ext" leads to a folder outside F and
  // is. The third link has no target and is left out.
  fs::create_directory_symlink(f, f / "loop");
  fs::create_directory_symlink(g, f / "ext");
  fs::create_symlink(f / "nowhere", f / "dangling");
  auto r = vd::list_files_in_dir(f.string());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> want;
  // The order is that of the whole paths' bytes: blank, then dot, then slash. That is why "a
  // b/x.txt" stands before "a.txt", and "a.txt" before "a/x.txt".
  for (auto n : {"B.txt", "a b/x.txt", "a.txt", "a/x.txt", "ext/g.txt"}) want.push_back((f / n).string());
  EXPECT_EQ(r->get<std::vector<std::string>>(), want);

  EXPECT_EQ(error_of(vd::list_files_in_dir((f / "missing").string())),
            "PATH_NOT_DIRECTORY: " + (f / "missing").string());
  EXPECT_EQ(error_of(vd::list_files_in_dir((f / "a.txt").string())), "PATH_NOT_DIRECTORY: " + (f / "a.txt").string());
  fs::create_directory(root / "empty");
  EXPECT_EQ(vd::list_files_in_dir((root / "empty").string()).value(), Json::array());
}

TEST(RealFiles, TwentyLevelsBelowTheFolderAreListed) {
  ScratchDir root;
  fs::path p = root.path();
  // Twenty-one levels with one file each; the file on the last level is beyond the limit and
  // missing from the answer.
  for (int level = 1; level <= 21; ++level) {
    p /= "d";
    fs::create_directory(p);
    write_file(p / ("f" + std::to_string(level)), "x");
  }
  auto r = vd::list_files_in_dir(root.path().string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 20u);
}

TEST(RealFiles, Md5OfFilesAndItsRefusals) {
  ScratchDir f;
  write_file(f / "hello", "hello");
  write_file(f / "empty", "");
  fs::create_symlink(f / "hello", f / "to hello");
  fs::create_symlink(f / "nowhere", f / "dangling");
  std::string big = kestrav::testing::pattern_bytes(200'000, 7);
  write_file(f / "big", big);
  // The answer is either the digest or the error text; the loop picks whichever the call returned.
  // A link is followed, so it gives the digest of its target.
  struct Case {
    std::string path, answer;
  } cases[] = {
      {(f / "hello").string(), "5d41402abc4b2a76b9719d911017c592"},
      {(f / "empty").string(), "d41d8cd98f00b204e9800998ecf8427e"},
      {(f / "to hello").string(), "5d41402abc4b2a76b9719d911017c592"},
      {f.path().string(), "PATH_NOT_DIRECTORY: " + f.path().string()},
      {(f / "dangling").string(), "PATH_NOT_FOUND: " + (f / "dangling").string()},
      // Reports size 0, opens, and fails its first read.
      {"/proc/self/mem", "read error: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    auto r = vd::compute_file_md5(c.path);
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.answer) << c.path;
  }
  // The large file is compared with the md5sum tool, so no digest has to be kept for the generated
  // bytes. The first 32 characters of its output are the digest.
  auto md5sum = kestrav::testing::run_command({"md5sum", (f / "big").string()});
  EXPECT_EQ(vd::compute_file_md5((f / "big").string()).value(), md5sum.output.substr(0, 32));
}

TEST(RealFiles, OpenRevealAndPropertiesHandOverFileUris) {
  ScratchDir f;
  fs::create_directory(f / "dir");
  write_file(f / "open me.txt", "x");
  write_file(f / "dir" / "in.txt", "x");
  const std::string base = vd::file_uri(f.path().string());

  Recorder rec;
  EXPECT_EQ(vd::open_path((f / "open me.txt").string(), rec.openers()).value(), nullptr);
  ASSERT_EQ(rec.spawned.size(), 1u);
  EXPECT_EQ(rec.spawned[0], (std::vector<std::string>{"xdg-open", base + "/open%20me.txt"}));

  // A file: the file manager's call first, then its folder when that call fails.
  rec.spawned.clear();
  EXPECT_EQ(vd::reveal_in_explorer((f / "dir" / "in.txt").string(), rec.openers()).value(), nullptr);
  ASSERT_EQ(rec.ran.size(), 1u);
  EXPECT_EQ(rec.ran[0].front(), "gdbus");
  // The call takes a list of URIs written as text, here with one entry in single quotes. It is the
  // argument before the last.
  EXPECT_EQ(rec.ran[0][rec.ran[0].size() - 2], "['" + base + "/dir/in.txt']");
  EXPECT_EQ(rec.spawned, (std::vector<std::vector<std::string>>{{"xdg-open", base + "/dir"}}));
  // ... and nothing more when it succeeds; a folder is opened itself.
  rec.spawned.clear();
  rec.run_status = 0;
  // Status 0 means that the file manager took the call, so the folder is not opened a second time.
  EXPECT_TRUE(vd::reveal_in_explorer((f / "dir" / "in.txt").string(), rec.openers()));
  EXPECT_TRUE(rec.spawned.empty());
  EXPECT_TRUE(vd::reveal_in_explorer((f / "dir").string(), rec.openers()));
  EXPECT_EQ(rec.spawned, (std::vector<std::vector<std::string>>{{"xdg-open", base + "/dir"}}));

  // A fresh Recorder also sets run_status back to 1. The object stays at the same address, which
  // the openers' captured pointers rely on.
  rec = Recorder{};
  // A web address and a relative path are refused for their form, before the disk is asked whether
  // they exist.
  EXPECT_EQ(error_of(vd::reveal_in_explorer("https://example.org", rec.openers())),
            "INVALID_PATH: https://example.org");
  EXPECT_EQ(error_of(vd::reveal_in_explorer("dir/in.txt", rec.openers())), "INVALID_PATH: dir/in.txt");
  EXPECT_EQ(error_of(vd::reveal_in_explorer((f / "gone").string(), rec.openers())),
            "PATH_NOT_FOUND: " + (f / "gone").string());
  EXPECT_EQ(error_of(vd::open_path((f / "gone").string(), rec.openers())), "PATH_NOT_FOUND: " + (f / "gone").string());
  EXPECT_EQ(error_of(vd::show_file_properties((f / "gone").string(), rec.openers())),
            "PATH_NOT_FOUND: " + (f / "gone").string());
  // None of the refusals above may start anything; the paths are checked before an opener is used.
  EXPECT_TRUE(rec.spawned.empty() && rec.ran.empty());

  // The properties call is started and not examined.
  auto failing = rec.openers();
  failing.spawn = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected("No such file or directory (os error 2)");
  };
  // The same failure to start is ignored for the properties but reported by open_path, which adds
  // it to its error.
  EXPECT_EQ(vd::show_file_properties((f / "dir").string(), failing).value(), nullptr);
  EXPECT_EQ(error_of(vd::open_path((f / "dir").string(), failing)), ": No such file or directory (os error 2)");
}

// Slashes stay, and a non-ASCII letter is written byte by byte: "ü" is two bytes in UTF-8 and
// becomes %C3%BC. Encoding the single quote also matters to the reveal call, which puts the URI
// between single quotes.
TEST(RealFiles, FileUrisEncodeEverythingButPlainCharacters) {
  EXPECT_EQ(vd::file_uri("/a b/%/ü/-x_~.txt"), "file:///a%20b/%25/%C3%BC/-x_~.txt");
  EXPECT_EQ(vd::file_uri("/x?y#z&'\""), "file:///x%3Fy%23z%26%27%22");
}

TEST(RealFiles, RevealThroughTheProgramFallsBackToTheFolder) {
  TempDir root;
  fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::path record = root.path() / "opened.txt";
  {
    // The inner block closes both scripts before the program can run them: unwritten text would be
    // missing, and Linux refuses to execute a file that is open for writing.
    std::ofstream open(bin / "xdg-open");
    open << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    std::ofstream bus(bin / "gdbus");
    bus << "#!/bin/sh\nexit 1\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::permissions(bin / "gdbus", fs::perms::owner_all);
  fs::create_directories(root.path() / "F" / "dir");
  write_file(root.path() / "F" / "dir" / "in.txt", "x");
  ProgramOptions o;
  const char* path = std::getenv("PATH");
  o.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  Program p(o, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto r = p.call_json("reveal_in_explorer", {{"path", (root.path() / "F" / "dir" / "in.txt").string()}});
  ASSERT_TRUE(r.ok()) << r.raw;
  // xdg-open is started and not waited for, so its record may appear after the answer. This waits
  // up to five seconds, 500 times 10 ms.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the record when it opens it for appending, before printf has written. The
  // short pause gives the line time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One line with the folder's URI shows that the failed gdbus call was followed by exactly one
  // fallback.
  EXPECT_EQ(kestrav::testing::read_file(record), vd::file_uri((root.path() / "F" / "dir").string()) + "\n");
}

// ---- Real files: deleting and renaming -------------------------------------------------------

TEST(RealFiles, DeletePathFollowsThePreferenceAndLogsIt) {
  TempDir root;
  Program p({}, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  fs::path f = root.path() / "F";
  fs::create_directories(f);
  write_file(f / "trashed.txt", "x");
  write_file(f / "gone.txt", "x");
  // The trash lies beside the program's data folder, inside the test's own directory tree.
  const fs::path trash = p.data_dir().parent_path() / "Trash";

  auto to_trash = p.call_json("delete_path", {{"path", (f / "trashed.txt").string()}});
  ASSERT_TRUE(to_trash.ok()) << to_trash.raw;
  // The answer tells which way was taken: true for the trash, false for a permanent delete.
  EXPECT_EQ(to_trash.value, true);
  EXPECT_FALSE(fs::exists(f / "trashed.txt"));
  EXPECT_TRUE(fs::exists(trash / "files" / "trashed.txt"));
  EXPECT_TRUE(fs::exists(trash / "info" / "trashed.txt.trashinfo"));

  ASSERT_TRUE(p.call_json("set_delete_to_trash", {{"enabled", false}}).ok());
  auto permanent = p.call_json("delete_path", {{"path", (f / "gone.txt").string()}});
  ASSERT_TRUE(permanent.ok()) << permanent.raw;
  EXPECT_EQ(permanent.value, false);
  EXPECT_FALSE(fs::exists(f / "gone.txt"));
  // Absent from both places: the file was deleted and did not pass through the trash.
  EXPECT_FALSE(fs::exists(trash / "files" / "gone.txt"));

  auto folder = p.call_json("delete_path", {{"path", f.string()}});
  EXPECT_EQ(folder.error(), "PATH_NOT_DIRECTORY: " + f.string());
  EXPECT_EQ(p.call_json("delete_path", {{"path", (f / "none").string()}}).error(),
            "PATH_NOT_FOUND: " + (f / "none").string());

  auto rows = log_rows(p);
  // Two deletes and two refusals, each with its own row. Changing the preference adds none under
  // this module.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].action, "delete_to_trash");
  EXPECT_EQ(rows[0].detail, (f / "trashed.txt").string());
  EXPECT_EQ(rows[1].action, "delete_permanently");
  EXPECT_TRUE(rows[1].success);
  EXPECT_FALSE(rows[2].success);
  EXPECT_EQ(rows[2].error, "PATH_NOT_DIRECTORY: " + f.string());
}

TEST(RealFiles, ProtectedFilesLinksAndReadOnlyFiles) {
  ScratchDir f;
  namespace fg = kestrav::file_guard;
  write_file(f / "kept.txt", "x");
  write_file(f / "target.txt", "x");
  fs::create_symlink(f / "target.txt", f / "link.txt");
  // The guard is kept in the process and not in this test's folder, so the entry is taken out
  // again below. Paths are normalized the same way for adding and for removing, so that both mean
  // the same entry.
  fg::insert_protected_path(fg::normalize_protected_path((f / "kept.txt").string()));

  auto guarded = vd::delete_path((f / "kept.txt").string(), false);
  ASSERT_FALSE(guarded);
  EXPECT_TRUE(guarded.error().starts_with("PROTECTED_FILE: ")) << guarded.error();
  EXPECT_TRUE(fs::exists(f / "kept.txt"));
  // delete_path refuses a link outright, while the permanent delete further down accepts one and
  // removes the link itself.
  auto link = vd::delete_path((f / "link.txt").string(), false);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().starts_with("SYMLINK_REFUSED: ")) << link.error();

  // The permanent delete refuses a protected file as well, and removes a link, never its target.
  EXPECT_EQ(error_of(vd::delete_file_permanently((f / "kept.txt").string())),
            "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (f / "kept.txt").string());
  EXPECT_TRUE(fs::exists(f / "kept.txt"));
  fg::remove_protected_path(fg::normalize_protected_path((f / "kept.txt").string()));
  EXPECT_EQ(vd::delete_file_permanently((f / "kept.txt").string()).value(), nullptr);
  EXPECT_FALSE(fs::exists(f / "kept.txt"));
  EXPECT_EQ(vd::delete_file_permanently((f / "link.txt").string()).value(), nullptr);
  EXPECT_FALSE(fs::is_symlink(f / "link.txt"));
  EXPECT_TRUE(fs::exists(f / "target.txt"));

  write_file(f / "ro.txt", "x");
  // Removing a file needs write permission on its folder, not on the file, so the system alone
  // would allow this delete. The refusal comes from a check of the file's own permissions.
  fs::permissions(f / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(error_of(vd::delete_file_permanently((f / "ro.txt").string())),
            "PERMISSION_DENIED: " + (f / "ro.txt").string());
  EXPECT_TRUE(fs::exists(f / "ro.txt"));
  EXPECT_EQ(error_of(vd::delete_file_permanently(f.path().string())), "PATH_NOT_DIRECTORY: " + f.path().string());
}

TEST(RealFiles, RenameChecksInOrderAndNeverReplaces) {
  VdirDb db;
  ScratchDir f;
  write_file(f / "a.txt", "a");
  write_file(f / "other.txt", "o");
  fs::create_symlink(f / "nowhere", f / "dangling");
  std::string ref = db.add("__root__", (f / "a.txt").string())["id"];

  // Names are trimmed first, so a name of blanks counts as empty, while a tab in the middle
  // remains and is refused as a control character. The length given for the name with a zero byte
  // is needed, or the string would end at "bad". Existing targets are refused, the file's current
  // name included.
  struct Case {
    std::string name, error;
  } refusals[] = {
      {"\u3000\t", "name cannot be empty"},
      {"x/y", "name must not contain path separators"},
      {"x\\y", "name must not contain path separators"},
      {std::string("bad\0name", 8), "name must not contain control characters"},
      {"tab\there", "name must not contain control characters"},
      {"other.txt", "FILE_EXISTS: " + (f / "other.txt").string()},
      {"a.txt", "FILE_EXISTS: " + (f / "a.txt").string()},
      {".", "FILE_EXISTS: " + f.path().string() + "/."},
      {"..", "FILE_EXISTS: " + f.path().string() + "/.."},
      {"dangling", "rename error: File exists (os error 17)"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_of(vd::rename_real_file(db.pool, ref, c.name)), c.error) << c.name;
  // An existence check that follows links sees nothing at "dangling", so that refusal comes from
  // the rename itself, which must not replace what is there. The link is still in place
  // afterwards.
  EXPECT_TRUE(fs::is_symlink(f / "dangling"));
  EXPECT_EQ(kestrav::testing::read_file(f / "a.txt"), "a");
  EXPECT_EQ(error_of(vd::rename_real_file(db.pool, "ghost", "b.txt")), "ref not found");

  auto renamed = vd::rename_real_file(db.pool, ref, "  b.txt  ");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, (f / "b.txt").string());
  EXPECT_EQ(kestrav::testing::read_file(f / "b.txt"), "a");
  Json listed = db.list();
  // The reference follows the file: its name and its path are both updated, so the next listing
  // needs no repair.
  EXPECT_EQ(listed["files"][0]["name"], "b.txt");
  EXPECT_EQ(listed["files"][0]["real_path"], (f / "b.txt").string());

  // The old path is gone now: that is checked before the name.
  std::string stale = db.add("__root__", (f / "a.txt").string())["id"];
  EXPECT_EQ(error_of(vd::rename_real_file(db.pool, stale, "")), "PATH_NOT_FOUND: " + (f / "a.txt").string());
}

// The log keeps the name with its blanks, while the file and the answer have the trimmed one.
TEST(RealFiles, RenameLogsTheNameAsSent) {
  TempDir root;
  Program p({}, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  fs::create_directories(root.path() / "F");
  write_file(root.path() / "F" / "a.txt", "x");
  auto added = p.call_json(
      "vdir_add_file", {{"request", {{"vdir_id", "__root__"}, {"real_path", (root.path() / "F" / "a.txt").string()}}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  auto r = p.call_json("rename_real_file", {{"refId", added.value["id"]}, {"newName", "  b.txt  "}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value, (root.path() / "F" / "b.txt").string());
  auto rows = log_rows(p);
  // Only the rename is logged; adding the reference leaves no row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "rename_real_file");
  EXPECT_EQ(rows[0].detail, "  b.txt  ");
  EXPECT_TRUE(rows[0].success);
}
