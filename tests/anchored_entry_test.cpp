// Acting on the entry a scan saw: anchoring a path without links, the comparison with what the
// scan recorded, and the actions relative to the anchored folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
namespace pf = kestrav::platform;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::write_file;

namespace {

pf::FileStat own_stat(const fs::path& p) {
  auto st = pf::stat_path(p, false);
  EXPECT_TRUE(st) << p;
  return st ? *st : pf::FileStat{};
}

// root/a/b/f.txt, the scan's record of it (and of its folder), and an outside folder that holds
// a file of the same name.
struct Tree {
  Tree() {
    fs::create_directories(dir.path() / "a" / "b");
    fs::create_directories(dir.path() / "outside" / "b");
    write_file(file(), "scanned");
    write_file(dir.path() / "outside" / "b" / "f.txt", "outside");
    write_file(dir.path() / "outside" / "f.txt", "outside");
    const auto st = own_stat(file());
    const auto folder = own_stat(file().parent_path());
    seen.kind = pf::FileKind::regular;
    seen.dev = st.dev;
    seen.ino = st.ino;
    seen.size = st.size;
    seen.mtime_sec = st.mtime_sec;
    seen.mtime_nsec = st.mtime_nsec;
    seen.folder_dev = folder.dev;
    seen.folder_ino = folder.ino;
  }
  fs::path file() const { return dir.path() / "a" / "b" / "f.txt"; }
  fs::path outside() const { return dir.path() / "outside"; }
  bool outside_whole() const {
    return read_file(outside() / "b" / "f.txt") == "outside" && read_file(outside() / "f.txt") == "outside";
  }

  ScratchDir dir;
  pf::SeenEntry seen;
};

struct SwapCase {
  std::string label;
  std::function<void(const Tree&)> change;
  std::error_code expected;  // empty: the file is removed
};

}  // namespace

TEST(AnchoredEntry, ActsOnlyOnTheEntryTheScanSaw) {
  const std::vector<SwapCase> cases = {
      {"unchanged", [](const Tree&) {}, {}},
      {"link in the middle component",
       [](const Tree& t) {
         fs::rename(t.dir.path() / "a", t.dir.path() / "a.away");
         fs::create_directory_symlink(t.outside(), t.dir.path() / "a");
       },
       pf::make_error_code(pf::EntryChange::link_in_path)},
      {"link as the folder holding the file",
       [](const Tree& t) {
         fs::rename(t.file().parent_path(), t.dir.path() / "a" / "b.away");
         fs::create_directory_symlink(t.outside(), t.file().parent_path());
       },
       pf::make_error_code(pf::EntryChange::link_in_path)},
      {"link as the last component",
       [](const Tree& t) {
         fs::rename(t.file(), t.dir.path() / "a" / "b" / "f.away");
         fs::create_symlink(t.outside() / "f.txt", t.file());
       },
       pf::make_error_code(pf::EntryChange::entry_changed)},
      {"folder replaced by another folder",
       [](const Tree& t) {
         fs::rename(t.file().parent_path(), t.dir.path() / "a" / "b.away");
         fs::create_directory(t.file().parent_path());
         fs::copy_file(t.dir.path() / "a" / "b.away" / "f.txt", t.file());
       },
       pf::make_error_code(pf::EntryChange::folder_changed)},
      {"file replaced by another file",
       [](const Tree& t) {
         fs::rename(t.file(), t.dir.path() / "a" / "b" / "f.away");
         write_file(t.file(), "scanned");
       },
       pf::make_error_code(pf::EntryChange::entry_changed)},
      {"file rewritten in place",
       [](const Tree& t) { write_file(t.file(), "scanned, then changed"); },
       pf::make_error_code(pf::EntryChange::entry_changed)},
  };
  for (auto how : {pf::NoLinkResolve::openat2, pf::NoLinkResolve::walk}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (how == pf::NoLinkResolve::walk ? " (walk)" : " (openat2)"));
      Tree t;
      c.change(t);
      // The folder's resolution, either way; then the whole action as the deleters run it.
      auto folder = pf::open_folder_without_links(t.file().parent_path(), how);
      if (!folder && how == pf::NoLinkResolve::openat2 && folder.error().value() == ENOSYS) continue;
      auto removed = folder ? pf::remove_file_anchored(t.file(), t.seen) : pf::SysResult<void>(std::unexpected(folder.error()));
      EXPECT_TRUE(t.outside_whole());
      if (!c.expected) {
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_FALSE(fs::exists(t.file()));
        continue;
      }
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error(), c.expected) << removed.error().message();
      EXPECT_TRUE(pf::is_entry_change(removed.error()));
      EXPECT_TRUE(fs::exists(fs::symlink_status(t.file())));
    }
  }
}

TEST(AnchoredEntry, ReachesThePathWithoutLinksBothWays) {
  Tree t;
  fs::create_directory_symlink(t.outside(), t.dir.path() / "link");
  write_file(t.dir.path() / "a" / "plain", "p");
  for (auto how : {pf::NoLinkResolve::openat2, pf::NoLinkResolve::walk}) {
    auto folder = pf::open_folder_without_links(t.file().parent_path(), how);
    if (!folder && how == pf::NoLinkResolve::openat2 && folder.error().value() == ENOSYS) continue;
    ASSERT_TRUE(folder) << folder.error().message();
    auto st = pf::stat_file(*folder);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ino, *t.seen.folder_ino);

    auto via_link = pf::open_folder_without_links(t.dir.path() / "link" / "b", how);
    ASSERT_FALSE(via_link);
    EXPECT_EQ(via_link.error(), pf::make_error_code(pf::EntryChange::link_in_path));
    EXPECT_EQ(via_link.error().message(), "a folder on the path is a symbolic link");

    auto missing = pf::open_folder_without_links(t.dir.path() / "none" / "b", how);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(pf::is_not_found(missing.error()));

    auto file_as_folder = pf::open_folder_without_links(t.dir.path() / "a" / "plain", how);
    ASSERT_FALSE(file_as_folder);
    EXPECT_EQ(file_as_folder.error().value(), ENOTDIR);
  }
}

TEST(AnchoredEntry, PathsWithoutAFinalNameAreRefused) {
  for (const char* path : {"", "/", "/tmp/..", "x/.", "."}) {
    auto entry = pf::AnchoredEntry::open(path);
    ASSERT_FALSE(entry) << path;
    EXPECT_EQ(entry.error().value(), EINVAL) << path;
  }
  // A trailing separator names the folder itself; "." and ".." inside are folded.
  ScratchDir d;
  fs::create_directories(d.path() / "x" / "y");
  auto folded = pf::AnchoredEntry::open(d.path().string() + "/x/./../x/y/");
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(folded->path(), d.path() / "x" / "y");
  EXPECT_EQ(folded->name(), "y");
}

TEST(AnchoredEntry, ADotDotAfterALinkIsNotFoldedAway) {
  ScratchDir d;
  fs::create_directories(d.path() / "home" / "docs");
  fs::create_directories(d.path() / "data2" / "sub");
  write_file(d.path() / "data2" / "docs", "data2");
  fs::create_directory_symlink(d.path() / "data2" / "sub", d.path() / "home" / "ln");
  // By its text the path would name home/docs; the kernel reads data2/docs. Neither may be
  // anchored through the link.
  for (auto how : {pf::NoLinkResolve::best, pf::NoLinkResolve::walk}) {
    auto folder = pf::open_folder_without_links(d.path() / "home" / "ln" / "..", how);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(pf::is_entry_change(folder.error())) << folder.error().message();
  }
  auto entry = pf::AnchoredEntry::open(d.path() / "home" / "ln" / ".." / "docs");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), pf::EntryChange::link_in_path);
  // Without a link, ".." goes up from the real folder reached.
  auto plain = pf::AnchoredEntry::open(d.path() / "data2" / "sub" / ".." / "docs");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->stat()->kind, pf::FileKind::regular);
  EXPECT_EQ(plain->path(), d.path() / "data2" / "docs");
}

TEST(AnchoredEntry, TheAnchoredFolderStaysTheOneActedInAfterASwap) {
  Tree t;
  auto entry = pf::AnchoredEntry::open(t.file());
  ASSERT_TRUE(entry);
  // The folder is swapped for a link after the anchor was taken: the action still happens in
  // the folder that was checked, wherever it went, and never in the outside folder.
  fs::rename(t.file().parent_path(), t.dir.path() / "a" / "b.away");
  fs::create_directory_symlink(t.outside() / "b", t.file().parent_path());
  ASSERT_TRUE(entry->check(t.seen));
  ASSERT_TRUE(entry->remove_file());
  EXPECT_FALSE(fs::exists(t.dir.path() / "a" / "b.away" / "f.txt"));
  EXPECT_TRUE(t.outside_whole());

  // A link as the entry goes as itself, and its target stays.
  fs::create_symlink(t.outside() / "f.txt", t.dir.path() / "a" / "lnk");
  auto link = pf::AnchoredEntry::open(t.dir.path() / "a" / "lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->stat()->kind, pf::FileKind::symlink);
  EXPECT_EQ(link->stat(true)->kind, pf::FileKind::regular);
  EXPECT_FALSE(link->open_for_reading());
  ASSERT_TRUE(link->remove_file());
  EXPECT_TRUE(t.outside_whole());
}

TEST(AnchoredEntry, RenamesAndTreesStayInsideTheCheckedFolders) {
  Tree t;
  // A rename out of the anchored folder, and one inside it that never replaces.
  write_file(t.dir.path() / "a" / "b" / "taken", "t");
  auto entry = pf::AnchoredEntry::open(t.file());
  ASSERT_TRUE(entry);
  auto refused = entry->rename_in_folder("taken", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), EEXIST);
  ASSERT_TRUE(entry->rename_in_folder("renamed.txt", false));
  EXPECT_EQ(read_file(t.dir.path() / "a" / "b" / "renamed.txt"), "scanned");
  auto moved = pf::move_anchored(t.dir.path() / "a" / "b" / "renamed.txt", t.dir.path() / "moved.txt", false);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read_file(t.dir.path() / "moved.txt"), "scanned");

  // A tree whose sub-folder became a link: the link goes as itself, the outside stays.
  fs::create_directories(t.dir.path() / "tree" / "sub");
  write_file(t.dir.path() / "tree" / "sub" / "f.txt", "in the tree");
  fs::rename(t.dir.path() / "tree" / "sub", t.dir.path() / "sub.away");
  fs::create_directory_symlink(t.outside(), t.dir.path() / "tree" / "sub");
  auto tree = pf::AnchoredEntry::open(t.dir.path() / "tree");
  ASSERT_TRUE(tree);
  auto gone = tree->remove_tree();
  ASSERT_TRUE(gone) << gone.error().error.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.dir.path() / "tree")));
  EXPECT_TRUE(t.outside_whole());
  EXPECT_EQ(read_file(t.dir.path() / "sub.away" / "f.txt"), "in the tree");
}

// The paths a user gives a command, as the command resolves them when it starts.
TEST(ResolveUserPath, FollowsTheLinksTheGivenPathHoldsAndKeepsTheRestAsWritten) {
  ScratchDir dir;
  const fs::path real = dir.path() / "data";
  fs::create_directories(real / "Downloads");
  write_file(real / "Downloads" / "doc.txt", "doc");
  fs::create_directory_symlink(real, dir.path() / "home");
  fs::create_symlink(real / "Downloads" / "doc.txt", real / "Downloads" / "doc-link.txt");
  const fs::path home = dir.path() / "home";
  fs::create_directory_symlink(real / "Downloads", dir.path() / "dl");
  const fs::path dl = dir.path() / "dl";
  struct Case {
    fs::path given;
    fs::path folder;  // resolve_user_path
    fs::path item;    // resolve_user_item
  };
  const Case cases[] = {
      // A link above: followed, for a folder and for the folders holding an item.
      {home / "Downloads", real / "Downloads", real / "Downloads"},
      {home / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt"},
      // A missing rest is appended as written.
      {home / "Downloads" / "new" / "deeper", real / "Downloads" / "new" / "deeper",
       real / "Downloads" / "new" / "deeper"},
      // The item itself a link: an item keeps it, a folder path follows it.
      {home / "Downloads" / "doc-link.txt", real / "Downloads" / "doc.txt", real / "Downloads" / "doc-link.txt"},
      // No link on the path: the text as given, untouched.
      {real / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt"},
      {"relative/path", "relative/path", "relative/path"},
      // A ".." after a link goes up from the link's target, as the kernel reads it (by the text
      // it would be dir/doc.txt).
      {dl / ".." / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt", real / "Downloads" / "doc.txt"},
      {dl / ".." / "doc.txt", real / "doc.txt", real / "doc.txt"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::resolve_user_path(c.given), c.folder) << c.given;
    EXPECT_EQ(pf::resolve_user_item(c.given), c.item) << c.given;
  }
  EXPECT_EQ(pf::first_link_on_path(home / "Downloads" / "doc.txt"), home);
  EXPECT_EQ(pf::first_link_on_path(real / "Downloads" / "doc-link.txt"), std::nullopt);
  EXPECT_EQ(pf::with_real_forms({(home / "Downloads" / "tmp/").string(), "cache", (real / "x").string()}),
            (std::vector<std::string>{(home / "Downloads" / "tmp/").string(), (real / "Downloads" / "tmp/").string(),
                                      "cache", (real / "x").string()}));
}

// Device and inode come back at once after a delete; the birth time tells the new file from the
// one recorded, and a record or a file system without it compares as before.
TEST(AnchoredEntry, ABirthTimeTellsANewFileUnderAReusedInodeApart) {
  pf::FileStat now;
  now.kind = pf::FileKind::regular;
  now.dev = 7;
  now.ino = 42;
  now.btime = pf::BirthTime{1700000000, 5};
  pf::SeenEntry seen;
  seen.dev = 7;
  seen.ino = 42;
  EXPECT_FALSE(pf::compare_with_seen(seen, now, nullptr)) << "a record without a birth time";
  seen.btime = pf::BirthTime{1700000000, 5};
  EXPECT_FALSE(pf::compare_with_seen(seen, now, nullptr));
  seen.btime = pf::BirthTime{1700000000, 6};
  EXPECT_EQ(pf::compare_with_seen(seen, now, nullptr), pf::make_error_code(pf::EntryChange::entry_changed));
  now.btime.reset();
  EXPECT_FALSE(pf::compare_with_seen(seen, now, nullptr)) << "a file system without birth times";

  // A real file: every way of taking its attributes reports the same birth time.
  ScratchDir dir;
  write_file(dir.path() / "f", "x");
  auto by_path = pf::stat_path(dir.path() / "f", false);
  ASSERT_TRUE(by_path);
  auto folder = pf::open_folder_without_links(dir.path());
  ASSERT_TRUE(folder);
  auto by_name = pf::stat_at(*folder, "f", false);
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_path->btime, by_name->btime);
  EXPECT_EQ(by_path->ino, by_name->ino);
}
