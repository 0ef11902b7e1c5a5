// The recycle bin over a trash in a fixture folder: its statistics, and emptying it, which counts
// only what it really removed. The program runs with its trash confined to that folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "modules/recycle_bin/recycle_bin.h"
#include "platform/trash.h"
#include "support/file_fixtures.h"
#include "support/program.h"

using namespace kestrav;
using kestrav::testing::FrozenFolder;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;
namespace trash = kestrav::platform::trash;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  kestrav::testing::write_file(p, content);
}

// The test's own trash calls go through `where_`, the started program finds its trash through its
// environment; both lead to `dir_`/data, so an item trashed here shows up in the program's
// answers.
class RecycleBin : public ::testing::Test {
 protected:
  RecycleBin() {
    where_ = trash::default_locations();
    where_.data_home = dir_ / "data";
    // Overwrites the list that default_locations() filled in, leaving data_home as the one place
    // the fixture names.
    where_.topdirs = std::vector<fs::path>{};
  }

  // A failed ASSERT here leaves only this helper: the test is marked failed but its body goes on.
  void trash_item(const fs::path& p) { ASSERT_TRUE(trash::move_to_trash(p, where_)) << p; }

  Program start() {
    ProgramOptions o;
    // Must stay the same folder as where_.data_home, or the program would answer about another
    // trash.
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    o.env["KESTRAV_TRASH_VOLUMES"] = "";
    return Program(o, dir_ / "program");
  }

  ScratchDir dir_;
  trash::Locations where_;
};

TEST_F(RecycleBin, StatsCountFilesAndMarkFoldersInexact) {
  fs::create_directories(dir_ / "program");
  Program p = start();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto empty = p.call("recyclebin_stats");
  ASSERT_TRUE(empty.ok()) << empty.raw;
  EXPECT_EQ(empty.raw, R"({"item_count":0,"total_size":0,"size_accurate":true})");

  put(dir_ / "three", "abc");
  put(dir_ / "five", "abcde");
  trash_item(dir_ / "three");
  trash_item(dir_ / "five");
  auto files = p.call("recyclebin_stats");
  ASSERT_TRUE(files.ok()) << files.raw;
  // Two files of 3 and 5 bytes: 8 in total, still exact.
  EXPECT_EQ(files.raw, R"({"item_count":2,"total_size":8,"size_accurate":true})");

  put(dir_ / "folder" / "inner", "1234567");
  trash_item(dir_ / "folder");
  auto folder = p.call("recyclebin_stats");
  ASSERT_TRUE(folder.ok()) << folder.raw;
  // The folder raises the count to 3 but adds none of its 7 inner bytes; the total stays 8 and the
  // flag turns false to say so.
  EXPECT_EQ(folder.raw, R"({"item_count":3,"total_size":8,"size_accurate":false})");
}

TEST_F(RecycleBin, EmptyingCountsOnlyWhatWasRemoved) {
  put(dir_ / "three", "abc");
  put(dir_ / "five", "abcde");
  put(dir_ / "stuck" / "frozen" / "f", "x");
  trash_item(dir_ / "three");
  trash_item(dir_ / "five");
  trash_item(dir_ / "stuck");
  {
    // Freezes the folder at its place inside the trash, where the purge meets it. The enclosing
    // block ends the freeze before the second purge.
    FrozenFolder frozen(dir_ / "data" / "Trash" / "files" / "stuck" / "frozen");
    ASSERT_TRUE(frozen.ok());
    fs::create_directories(dir_ / "program");
    Program p = start();
    ASSERT_TRUE(p.ready()) << p.stderr_text();
    auto r = p.call("recyclebin_empty");
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["purged"], 2);
    // 3 + 5 bytes of the two files that went; the stuck item adds nothing.
    EXPECT_EQ(r.value["freed"], 8);
    ASSERT_EQ(r.value["errors"].size(), 1u);
    const std::string error = r.value["errors"][0];
    EXPECT_TRUE(error.starts_with("RECYCLEBIN_PURGE_FAILED: 1 of 3 items could not be removed: ")) << error;
    auto left = trash::list_trash(where_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "stuck");

    auto log = p.call_json("log_query", {{"request", {{"module", "recycle_bin"}}}});
    ASSERT_TRUE(log.ok()) << log.raw;
    EXPECT_NE(log.raw.find("purged 2 items, freed 8 bytes, 1 errors"), std::string::npos) << log.raw;
  }
  // Once the item can go, the bin empties completely.
  auto clean = recycle_bin::purge_all(where_);
  ASSERT_TRUE(clean);
  // The folder counts as one purged item yet frees 0, though its file held one byte: folder sizes
  // stay out here as in the statistics.
  EXPECT_EQ(recycle_bin::to_json(*clean).dump(), R"({"purged":1,"freed":0,"errors":[]})");
  EXPECT_TRUE(trash::list_trash(where_).empty());
  // The records in info must go along with the items.
  EXPECT_TRUE(fs::is_empty(dir_ / "data" / "Trash" / "info"));
}

TEST_F(RecycleBin, UnreadableTrashIsAListingFailure) {
  fs::create_directories(dir_ / "data" / "Trash" / "info");
  // A plain file stands where the folder of trashed items belongs, so listing fails for both
  // calls.
  put(dir_ / "data" / "Trash" / "files", "not a folder");
  for (auto answer : {recycle_bin::collect_stats(where_).error(), recycle_bin::purge_all(where_).error()}) {
    EXPECT_TRUE(answer.starts_with("RECYCLEBIN_LIST_FAILED: cannot read ")) << answer;
  }
}

}  // namespace
