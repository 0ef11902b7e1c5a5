// The clean engine over real folders: the zero-byte file scan and its exclusions, the empty-folder
// scan, the checked deletions of both (files written or folders filled since the scan stay), the
// folder-tree removal, and the commands' texts, events and activity-log rows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/activity_log/activity_log.h"
#include "modules/clean_engine/empty_dirs.h"
#include "modules/clean_engine/empty_files.h"
#include "modules/clean_engine/remove_dir_tree.h"
#include "modules/file_guard/file_guard.h"
#include "platform/trash.h"
#include "support/file_fixtures.h"
#include "support/in_process.h"
#include "support/scoped_env.h"

using namespace kestrav;
using namespace kestrav::clean_engine;
using kestrav::testing::InProcess;
using kestrav::testing::ScopedEnv;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  kestrav::testing::write_file(p, content);
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  put(p, "");
}

// Keeps the order the scan returned, so comparing with a literal list checks the sorting as well
// as the members.
std::vector<std::string> relative(const std::vector<file_guard::FileInfo>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::path(f.path).lexically_relative(root).string());
  return out;
}

std::vector<std::string> relative(const std::vector<EmptyDirInfo>& dirs, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& d : dirs) out.push_back(fs::path(d.path).lexically_relative(root).string());
  return out;
}

// The entry goes into a set that outlives the test body; TearDown clears it.
void protect(const fs::path& p) { file_guard::insert_protected_entry(file_guard::protected_entry_for(p.string())); }

// Wraps a body under the key `request`. The body may be an object with named fields or an array
// that gives the fields by position; the single-item commands take `path` directly and do not use
// this.
Json request(const Json& body) { return Json{{"request", body}}; }

// Each test gets its own trash below its scratch folder and an empty protected set.
class CleanTest : public ::testing::Test {
 protected:
  // Commands whose table row names a log module write their row once the writer is installed.
  void SetUp() override { activity_log::install(); }
  void TearDown() override { file_guard::replace_protected_paths({}); }
  std::size_t trashed() { return platform::trash::list_trash(where()).size(); }
  // Looks the trash up while XDG_DATA_HOME points into the scratch folder and with an empty list
  // of top directories, so that the count covers what the test itself trashed.
  platform::trash::Locations where() {
    platform::trash::Locations w = platform::trash::default_locations();
    w.topdirs = std::vector<fs::path>{};
    return w;
  }

  ScratchDir dir_;
  // Must stay declared after dir_, whose path its initialiser reads. Members are destroyed in
  // reverse order, so this guard also goes before the folder does.
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
};

// root/ holds zero-byte files in several places, a non-empty file, a link to a folder, a link to
// an empty file and a pipe.
class EmptyFileScan : public CleanTest {
 protected:
  void SetUp() override {
    // The override replaces the base fixture's SetUp, so the log writer is installed only through
    // this explicit call.
    CleanTest::SetUp();
    root_ = dir_ / "root";
    touch(root_ / "Photos" / "z");
    // Shares its first letters with Photos, which lets the exclusion cases tell a plain text
    // prefix from a match on whole folder names.
    touch(root_ / "Photos2" / "y");
    touch(root_ / "a.txt");
    put(root_ / "b.txt", "x");
    touch(root_ / "sub" / "c");
    touch(root_ / "sub" / "node_modules" / "m");
    // A scan that followed this link would list c and m a second time under link/.
    fs::create_directory_symlink(root_ / "sub", root_ / "link");
    fs::create_symlink(root_ / "a.txt", root_ / "zlink");
    // A pipe also reports size 0, so a test on size alone would list it as an empty file.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }
  fs::path root_;
};

TEST_F(EmptyFileScan, ExclusionsAndRecursionDecideWhatIsFound) {
  // In path order. b.txt is missing because it holds one byte, and the two links and the pipe
  // because they are not regular files.
  const std::vector<std::string> all = {"Photos/z", "Photos2/y", "a.txt", "sub/c", "sub/node_modules/m"};
  struct Case {
    std::string name;
    std::vector<std::string> exclude;
    bool recursive;
    std::vector<std::string> found;
  };
  // In the prefix case the trailing separators are cut, leaving root/PHOTOS, which without regard
  // to case starts both root/Photos/z and root/Photos2/y. Entries made of separators alone shrink
  // to an empty text, which every path contains; they have to be dropped, or the scan would find
  // nothing.
  const std::vector<Case> cases = {
      {"none", {}, true, all},
      // Trailing separators go, case folds, and the test is a plain prefix: Photos2 goes too.
      {"folder prefix", {(root_ / "PHOTOS").string() + "//\\"}, true, {"a.txt", "sub/c", "sub/node_modules/m"}},
      // A name fragment skips no folder, but every file whose path holds it.
      {"fragment", {"NODE_MODULES"}, true, {"Photos/z", "Photos2/y", "a.txt", "sub/c"}},
      {"separators only", {"/", "\\\\", ""}, true, all},
      {"the root itself", {root_.string() + "/"}, true, {}},
      {"not recursive", {}, false, {"a.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<file_guard::FileInfo> files;
    scan_empty_files(root_.string(), files, c.exclude, c.recursive);
    EXPECT_EQ(relative(files, root_), c.found) << c.name;
  }
}

TEST_F(EmptyFileScan, CommandAnswersRecordsAndRefusesBadRequests) {
  InProcess p;
  auto r = p.call("clean_scan", request({{"path", root_.string()}, {"exclude_paths", {"node_modules"}}}));
  ASSERT_TRUE(r) << r.error();
  // Five empty files less the one below node_modules.
  EXPECT_EQ((*r)["total_count"], 4);
  const Json& first = (*r)["files"][0];
  EXPECT_EQ(first["path"], (root_ / "Photos" / "z").string());
  EXPECT_EQ(first["name"], "z");
  EXPECT_EQ(first["size"], 0);
  // A name without a dot gives null, not an empty string.
  EXPECT_TRUE(first["extension"].is_null());
  // Index 2 is a.txt, after Photos/z and Photos2/y.
  EXPECT_EQ((*r)["files"][2]["extension"], "txt");

  // The array form, with its optional tail left off.
  auto arr = p.call("clean_scan", request(Json::array({root_.string()})));
  ASSERT_TRUE(arr) << arr.error();
  // Five means that the omitted fields default to no exclusions and a recursive scan; a flat one
  // would find only a.txt.
  EXPECT_EQ((*arr)["total_count"], 5);

  struct Bad {
    Json body;
    std::string error;
  };
  // The first two bodies fail while the request is decoded, the last two when the path is checked.
  // Note that exclude_paths may be left out, as the last two do, but may not be null.
  const std::vector<Bad> bad = {
      {Json{{"exclude_paths", Json::array()}}, "invalid args `request` for command `clean_scan`: missing field `path`"},
      {Json{{"path", root_.string()}, {"exclude_paths", nullptr}},
       "invalid args `request` for command `clean_scan`: invalid type: null, expected a sequence"},
      {Json{{"path", (root_ / "missing").string()}}, "PATH_NOT_FOUND: " + (root_ / "missing").string()},
      {Json{{"path", (root_ / "b.txt").string()}}, "PATH_NOT_DIRECTORY: " + (root_ / "b.txt").string()},
  };
  for (const auto& b : bad) {
    auto out = p.call("clean_scan", request(b.body));
    ASSERT_FALSE(out) << b.body.dump();
    EXPECT_EQ(out.error(), b.error);
  }
  // The first three positions are the path, the exclusions and the recursion flag; a surplus
  // fourth element is an error and is not ignored.
  auto too_long = p.call("clean_scan", request(Json::array({root_.string(), Json::array(), true, 1})));
  EXPECT_FALSE(too_long);
}

TEST_F(CleanTest, ExecuteRefusesFilesWrittenSinceTheScanAndProtectedOnes) {
  const fs::path g = dir_ / "g", P = dir_ / "P", e = dir_ / "e";
  touch(g);
  touch(P);
  touch(e);
  protect(P);
  // Plays the part of a program that writes to the file between the scan and the deletion.
  put(g, "written after the scan");

  // Both items must be refused whichever way deletion works. Nothing is removed, so the same files
  // serve both rounds.
  for (bool trash : {false, true}) {
    InProcess p;
    p.set_preference("delete_to_trash", trash ? "true" : "false");
    auto r = p.call("clean_execute", request({{"files", {g.string(), P.string()}}, {"task_id", "c2"}}));
    ASSERT_TRUE(r) << r.error();
    // The dumped texts are compared, so the order of the fields counts as well as their values.
    // `errors` and `failed` carry the same messages; `failed` pairs each with its path.
    EXPECT_EQ(
        r->dump(),
        Json({{"deleted", 0},
              {"errors",
               {"FILE_NOT_EMPTY: " + g.string(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + P.string()}},
              {"done", Json::array()},
              {"failed",
               {Json{{"path", g.string()}, {"error", "FILE_NOT_EMPTY: " + g.string()}},
                Json{{"path", P.string()}, {"error", "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + P.string()}}}}})
            .dump());
    EXPECT_EQ(kestrav::testing::read_file(g), "written after the scan");
    EXPECT_TRUE(fs::exists(P));
    auto rows = p.log_entries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].module, "clean_engine");
    EXPECT_EQ(rows[0].action, "delete_empty_files");
    // The two numbers are the deleted files and the errors.
    EXPECT_EQ(rows[0].detail, " 0  2 ");
    // The call itself succeeds and returns a result, yet a single refusal is enough to mark the
    // row as failed. The row keeps only the first of the two errors.
    EXPECT_FALSE(rows[0].success);
    EXPECT_EQ(rows[0].error, "FILE_NOT_EMPTY: " + g.string());
    auto events = p.progress("c2");
    ASSERT_FALSE(events.empty());
    // processed_files counts the files handled, not those deleted: it reaches 2 of 2 although both
    // were refused.
    EXPECT_EQ(
        events.back().dump(),
        R"({"task_id":"c2","processed_bytes":0,"total_bytes":0,"processed_files":2,"total_files":2,"stage":"done"})");
  }
  // The round with the trash enabled must not have moved a refused file there either.
  EXPECT_EQ(trashed(), 0u);

  // One path given twice: the second time it is gone, which counts as deleted.
  InProcess p;
  auto twice = p.call("clean_execute", request({{"files", {e.string(), e.string()}}, {"task_id", "c3"}}));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ((*twice)["deleted"], 2);
  EXPECT_EQ((*twice)["done"], Json::array({e.string(), e.string()}));
  EXPECT_FALSE(fs::exists(e));
  EXPECT_EQ(trashed(), 1u);  // the preference is unset: to the trash

  auto none = p.call("clean_execute", request(Json::array({Json::array(), "c4"})));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"deleted":0,"errors":[],"done":[],"failed":[]})");
  // An empty list still sends one closing event, so a listener waiting for `done` gets its signal.
  ASSERT_EQ(p.progress("c4").size(), 1u);
  EXPECT_EQ(p.progress("c4")[0]["stage"], "done");
  EXPECT_EQ(p.log_entries().back().detail, " 0  0 ");
  EXPECT_TRUE(p.log_entries().back().success);
}

TEST_F(CleanTest, DeleteSingleRefusesLinksAndNonEmptyItemsAndLogsThePath) {
  const fs::path target = dir_ / "t", link = dir_ / "l", full = dir_ / "full", folder = dir_ / "d";
  touch(target);
  fs::create_symlink(target, link);
  put(full, "data");
  fs::create_directory(folder);
  InProcess p;
  p.set_preference("delete_to_trash", "false");
  // The link is refused even though it points to an empty file, and an empty folder gets the same
  // text as a file with content, because this command takes only zero-byte files.
  const std::vector<std::pair<fs::path, std::string>> refused = {
      {link, "SYMLINK_REFUSED: refusing to delete symlink, handle it manually: " + link.string()},
      {full, "FILE_NOT_EMPTY: " + full.string()},
      {folder, "FILE_NOT_EMPTY: " + folder.string()},
  };
  for (const auto& [path, text] : refused) {
    auto r = p.call("clean_delete_single", Json{{"path", path.string()}});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text);
  }
  // The target is empty and would qualify by itself, so its survival shows that the refused call
  // did not act through the link.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(full));
  auto ok = p.call("clean_delete_single", Json{{"path", target.string()}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_null());
  EXPECT_FALSE(fs::exists(target));
  auto rows = p.log_entries();
  // Three refusals and one deletion, in call order: refused calls are logged too, and index 3 is
  // the success.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].action, "delete_single");
  EXPECT_EQ(rows[0].detail, link.string());
  EXPECT_FALSE(rows[0].success);
  EXPECT_TRUE(rows[3].success);
}

// ---- empty folders ------------------------------------------------------------------------------

TEST_F(CleanTest, EmptyFolderScanListsTopmostEmptyFoldersOnly) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "A" / "B");      // A holds only an empty folder
  fs::create_directories(root / "E");            // no entries at all
  touch(root / "H" / ".desktop.ini");            // a hidden zero-byte file
  fs::create_directories(root / "N" / "inner");  // N holds a file and an empty folder
  touch(root / "N" / "f");
  fs::create_directories(root / "target");
  fs::create_directories(root / "L");
  fs::create_directory_symlink(root / "target", root / "L" / "to-empty");  // a link makes L non-empty
  fs::create_directory_symlink(root / "target", root / "J");               // a link below the root
  fs::create_directories(root / "skip_me" / "x");

  struct Case {
    std::string name;
    std::vector<std::string> exclude;
    bool recursive;
    std::vector<std::string> found;
  };
  // A stands for A/B as well. H is kept out by its hidden file, L by its link, and J is itself a
  // link. N is not empty, but its inner folder is. Without recursion N/inner drops out as it lies
  // one level down, while A and skip_me stay: their emptiness is still judged through the whole
  // subtree.
  const std::vector<Case> cases = {
      {"all", {}, true, {"A", "E", "N/inner", "skip_me", "target"}},
      {"fragment", {"SKIP_"}, true, {"A", "E", "N/inner", "target"}},
      {"not recursive", {}, false, {"A", "E", "skip_me", "target"}},
  };
  for (const auto& c : cases) {
    std::vector<EmptyDirInfo> dirs;
    scan_empty_dirs(root.string(), dirs, c.exclude, c.recursive);
    EXPECT_EQ(relative(dirs, root), c.found) << c.name;
  }
  std::vector<EmptyDirInfo> dirs;
  scan_empty_dirs(root.string(), dirs, {}, true);
  // Stops the test here if the count is off, since the lines below index into the list.
  ASSERT_EQ(dirs.size(), 5u);
  EXPECT_EQ(dirs[0].name, "A");
  // The flag tells A, which holds only the empty folder B, from E, which has no entries at all.
  EXPECT_TRUE(dirs[0].recursive_empty);
  EXPECT_FALSE(dirs[1].recursive_empty);

  // The scanned folder itself is never listed.
  std::vector<EmptyDirInfo> none;
  // E has no entries and was listed when its parent was scanned, so only its role as the root
  // keeps it out here.
  scan_empty_dirs((root / "E").string(), none, {}, true);
  EXPECT_TRUE(none.empty());
}

TEST_F(CleanTest, EmptyFolderDeletionRetestsAndRefusesProtectedContent) {
  const fs::path F = dir_ / "F";
  fs::create_directories(F / "A" / "B");
  // The protected folder lies one level below the one to be deleted, so the check has to look
  // inside A and not just at A's own path.
  protect(F / "A" / "B");
  fs::create_directories(F / "filled");
  fs::create_directories(F / "gone");
  fs::create_directories(F / "ok" / "deep");
  fs::create_directories(dir_ / "emptytarget");
  fs::create_directory_symlink(dir_ / "emptytarget", F / "link");

  for (bool trash : {false, true}) {
    InProcess p;
    p.set_preference("delete_to_trash", trash ? "true" : "false");
    // Puts the starting state back for each round: the first round deletes ok with its subfolder,
    // so it has to be made again, while removing the already missing gone is harmless. No scan is
    // run; the paths are passed as if one had listed them earlier.
    touch(F / "filled" / "arrived");
    fs::remove(F / "gone");
    fs::create_directories(F / "ok" / "deep");
    auto r = p.call(
        "clean_execute_empty_dirs",
        request({{"files", {(F / "A").string(), (F / "filled").string(), (F / "gone").string(), (F / "ok").string()}},
                 {"task_id", "d"}}));
    ASSERT_TRUE(r) << r.error();
    const std::string prot = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: ";
    // Only ok goes, and its subfolder deep is not counted separately.
    EXPECT_EQ((*r)["deleted"], 1) << trash;
    // Errors follow the order of the request. A's message names the requested folder, not the
    // protected B inside it. A folder that has vanished is an error here, whereas clean_execute
    // counts a vanished file as deleted.
    EXPECT_EQ((*r)["errors"], Json::array({prot + (F / "A").string(), "DIR_NOT_EMPTY: " + (F / "filled").string(),
                                           "DIR_NOT_EMPTY: " + (F / "gone").string()}))
        << trash;
    EXPECT_TRUE(fs::exists(F / "A" / "B"));
    EXPECT_TRUE(fs::exists(F / "filled" / "arrived"));
    EXPECT_FALSE(fs::exists(F / "ok"));
    EXPECT_EQ(p.log_entries().back().action, "delete_empty_dirs");
    EXPECT_EQ(p.log_entries().back().detail, "deleted 1 dirs, 3 errors");

    // A link to an empty folder passes the test; the trash refuses it, the removal takes the link.
    auto link = p.call("clean_delete_empty_dir_single", Json{{"path", (F / "link").string()}});
    if (trash) {
      ASSERT_FALSE(link);
      EXPECT_TRUE(link.error().starts_with("SYMLINK_REFUSED: ")) << link.error();
      EXPECT_TRUE(fs::is_symlink(F / "link"));
    } else {
      ASSERT_TRUE(link) << link.error();
      EXPECT_FALSE(fs::is_symlink(F / "link"));
      // The removal round runs first and takes the link away, so it is made again for the trash
      // round.
      fs::create_directory_symlink(dir_ / "emptytarget", F / "link");
    }
    // In both rounds only the link is at stake; the folder it points to has to survive.
    EXPECT_TRUE(fs::is_directory(dir_ / "emptytarget"));
    // Holds in the trash round too, where the call failed: a refusal also leaves its row.
    EXPECT_EQ(p.log_entries().back().action, "delete_empty_dir_single");
    EXPECT_EQ(p.log_entries().back().detail, (F / "link").string());
  }
  // A protected empty folder is refused itself, in both branches.
  protect(F / "ok");
  // The last round deleted ok, so it is made again. The entry was added while the folder was
  // missing and must still apply to it now.
  fs::create_directories(F / "ok");
  for (bool trash : {false, true}) {
    // Calls the function directly, passing the trash choice as an argument instead of through the
    // preference.
    auto r = delete_empty_dir((F / "ok").string(), trash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (F / "ok").string());
  }
}

// ---- folder-tree removal ------------------------------------------------------------------------

TEST_F(CleanTest, TreeRemovalKeepsLinkTargetsAndReportsFailures) {
  const fs::path tree = dir_ / "tree", outside = dir_ / "outside";
  put(outside / "keep.txt", "keep");
  // Made read-only below. On POSIX systems removing a file needs write permission on its folder,
  // not on the file, so this must not stop the removal.
  put(tree / "a" / "ro.txt", "r");
  ::chmod((tree / "a" / "ro.txt").c_str(), 0444);
  // Following this link would delete keep.txt outside the tree; the removal has to unlink the link
  // itself.
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  ASSERT_TRUE(remove_dir_tree(tree.string()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(kestrav::testing::read_file(outside / "keep.txt"), "keep");

  // A folder that is already gone counts as removed.
  EXPECT_TRUE(remove_dir_tree((dir_ / "missing").string()));
  auto file = remove_dir_tree((outside / "keep.txt").string());
  ASSERT_FALSE(file);
  // The whole text is compared, including the system's message and number; 20 is ENOTDIR on Linux.
  EXPECT_EQ(file.error(), "DELETE_DIR_FAILED: " + (outside / "keep.txt").string() + " (Not a directory (os error 20))");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A relative path is taken from the current folder.
  fs::create_directories(dir_ / "rel" / "x");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto rel = remove_dir_tree("rel");
  // The current folder belongs to the whole process. It is restored before the assertion because a
  // failing ASSERT leaves the test at once, and later tests would then run from a scratch folder
  // that no longer exists.
  fs::current_path(cwd);
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_FALSE(fs::exists(dir_ / "rel"));

  // A folder holding a protected file is never removed, not even in part.
  put(dir_ / "p" / "a.txt", "a");
  put(dir_ / "p" / "deep" / "Keep.txt", "k");
  // Written keep.txt while the file on disk is Keep.txt, so the refusal below also shows that
  // protection ignores case.
  protect(dir_ / "p" / "deep" / "keep.txt");
  auto refused = remove_dir_tree((dir_ / "p").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (dir_ / "p").string());
  // a.txt is not protected itself; it survives because the whole tree is checked before the first
  // deletion.
  EXPECT_TRUE(fs::exists(dir_ / "p" / "a.txt"));
  // A sibling whose name only starts with the protected folder's name is not inside it.
  fs::create_directories(dir_ / "p" / "deeper");
  EXPECT_TRUE(remove_dir_tree((dir_ / "p" / "deeper").string()));
}

TEST_F(CleanTest, TreeRemovalFailsOnAFolderItCannotEmpty) {
  const fs::path tree = dir_ / "t";
  put(tree / "frozen" / "f", "x");
  // The guard has to stay alive until the last check, as it is what keeps the folder from being
  // emptied.
  kestrav::testing::FrozenFolder frozen(tree / "frozen");
  ASSERT_TRUE(frozen.ok());
  auto r = remove_dir_tree(tree.string());
  // The error names the folder passed in, not the frozen one below it where the removal got stuck.
  ASSERT_FALSE(r);
  // Refused by the immutable flag (EPERM) or the folder's mode (EACCES): both are access denied.
  EXPECT_EQ(r.error(), "PERMISSION_DENIED_DELETE_DIR: " + tree.string());
  EXPECT_TRUE(fs::exists(tree / "frozen" / "f"));
}

}  // namespace
