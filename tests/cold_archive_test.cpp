// The cold-file migration's archive: resolved once when the migration starts (the links the
// user's path holds followed then), entered without links from there on. Black-box, through the
// loopback host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::HasSubstr;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool wait_until(const std::function<bool()>& pred, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A file with its folders made first.
void put(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  write_file(file, body);
}

TJson migrate_request(const std::vector<fs::path>& files, const fs::path& archive) {
  TJson list = TJson::array();
  for (const auto& f : files) list.push_back(f.string());
  return TJson{{"request", {{"files", list}, {"archive_path", archive.string()}, {"task_id", "m"}}}};
}

}  // namespace

// An archive given through the user's link (home -> real) goes to the real folder, created there.
TEST(ColdArchive, AnArchiveGivenThroughALinkIsTheFolderItLeadsTo) {
  ScratchDir work;
  fs::create_directories(work / "real");
  fs::create_directory_symlink(work / "real", work / "home");
  put(work / "cold" / "a.bin", "cold bytes");
  Program p;
  ASSERT_TRUE(p.ready());
  auto r = p.call_json("diskguard_migrate_cold", migrate_request({work / "cold" / "a.bin"}, work / "home" / "archive"));
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["migrated"], 1) << r.raw;
  EXPECT_EQ(read_file(work / "real" / "archive" / "a.bin"), "cold bytes");
  EXPECT_FALSE(fs::exists(work / "cold" / "a.bin"));
  EXPECT_TRUE(fs::is_symlink(work / "home"));
}

// The archive swapped for a link to a folder of the user's between two files: the second file
// stays where it is, the user's file of its name is whole, and no temporary is left in either
// folder (on one volume the move is a rename, onto another a copy).
TEST(ColdArchive, AnArchiveSwappedForALinkDuringTheMigrationTakesNothingMore) {
  std::optional<Mount> other_volume = Mount::tmpfs("1m");
  ScratchDir work;
  std::vector<fs::path> roots = {work / "one"};
  if (other_volume) roots.push_back(other_volume->path());
  for (const auto& root : roots) {
    SCOPED_TRACE(root.string());
    const fs::path archive = root / "archive", elsewhere = root / "elsewhere";
    fs::create_directories(archive);
    put(elsewhere / "b.bin", "the user's b");
    put(work / "cold" / "a.bin", "cold a");
    put(work / "cold" / "b.bin", "cold b");
    ScratchDir pause;
    ProgramOptions held;
    held.env = {{"KESTRAV_PAUSE_POINT", "cold-before-move:2"}, {"KESTRAV_PAUSE_DIR", pause.path().string()}};
    Program p(held);
    ASSERT_TRUE(p.ready());
    auto answer = std::async(std::launch::async, [&] {
      return p.call_json("diskguard_migrate_cold",
                         migrate_request({work / "cold" / "a.bin", work / "cold" / "b.bin"}, archive));
    });
    ASSERT_TRUE(wait_until([&] { return fs::exists(pause / "cold-before-move.reached"); }));
    fs::rename(archive, root / "archive.away");
    fs::create_directory_symlink(elsewhere, archive);
    write_file(pause / "cold-before-move.go", "");
    auto r = answer.get();
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["migrated"], 1) << r.raw;
    ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
    const std::string text = r.value["errors"][0];
    EXPECT_THAT(text, HasSubstr("PATH_CHANGED")) << text;
    EXPECT_THAT(text, HasSubstr("symbolic link")) << text;
    EXPECT_EQ(read_file(work / "cold" / "b.bin"), "cold b");
    EXPECT_EQ(read_file(root / "archive.away" / "a.bin"), "cold a");
    EXPECT_EQ(names_in(root / "archive.away"), (std::vector<std::string>{"a.bin"}));
    EXPECT_EQ(read_file(elsewhere / "b.bin"), "the user's b");
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"b.bin"}));
    fs::remove_all(work / "cold");
  }
}

// Another program saves a cold file in place while its move copies it onto the archive's volume
// (after the copy's first chunk): the file stays where it is with that program's bytes, the
// answer names it and says it changed during the copy, and nothing is left in the archive.
TEST(ColdArchive, AFileSavedDuringItsCopyStaysWhereItIs) {
  std::optional<Mount> other_volume = Mount::tmpfs("32m");
  if (!other_volume) GTEST_SKIP() << "cannot mount here";
  ScratchDir work, pause;
  const fs::path cold = work / "cold" / "vm.img", archive = other_volume->path() / "archive";
  const std::string body = kestrav::testing::pattern_bytes(9 << 20, 51);
  put(cold, body);
  fs::create_directories(archive);
  ProgramOptions held;
  held.env = {{"KESTRAV_PAUSE_POINT", "copy-after-first-chunk"}, {"KESTRAV_PAUSE_DIR", pause.path().string()}};
  Program p(held);
  ASSERT_TRUE(p.ready());
  auto answer = std::async(std::launch::async,
                           [&] { return p.call_json("diskguard_migrate_cold", migrate_request({cold}, archive)); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(pause / "copy-after-first-chunk.reached"); }));
  const std::string newest =
      kestrav::testing::save_in_place(cold, std::string(1 << 20, 'H'), std::string(1 << 20, 'T'));
  write_file(pause / "copy-after-first-chunk.go", "");
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["migrated"], 0) << r.raw;
  ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
  EXPECT_THAT(r.value["errors"][0].get<std::string>(),
              HasSubstr("COPY_VERIFY_FAILED: source modified during copy: " + cold.string()));
  EXPECT_EQ(read_file(cold), newest);
  EXPECT_TRUE(names_in(archive).empty());
}
