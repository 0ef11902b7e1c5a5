// Writing into a target tree: the root resolved once, every folder below entered without links,
// and the writers' temporaries and final names made in the folder that was checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "modules/file_guard/file_guard.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/target_tree.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
namespace pf = kestrav::platform;
namespace fg = kestrav::file_guard;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::write_file;

namespace {

// A target folder `trg` with a file, an outside folder `elsewhere` holding the user's own files
// of the same names, and a source folder.
struct Fixture {
  Fixture() {
    fs::create_directories(target());
    fs::create_directories(elsewhere() / "sub");
    fs::create_directories(source_dir());
    write_file(elsewhere() / "a.txt", "user's own");
    write_file(elsewhere() / "sub" / "a.txt", "user's own");
    write_file(source_dir() / "a.txt", "from the source");
  }
  fs::path target() const { return dir.path() / "trg"; }
  fs::path elsewhere() const { return dir.path() / "elsewhere"; }
  fs::path source_dir() const { return dir.path() / "src"; }
  bool elsewhere_whole() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(elsewhere())) ++entries;
    return entries == 3 && read_file(elsewhere() / "a.txt") == "user's own" &&
           read_file(elsewhere() / "sub" / "a.txt") == "user's own";
  }
  // The names in a folder other than the expected ones (a temporary left behind, for one).
  static std::size_t entry_count(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  }

  ScratchDir dir;
};

TEST(TargetTree, CreatesAndEntersFoldersBelowTheResolvedRoot) {
  Fixture f;
  // The root given through a link the user has is followed once, at the start.
  fs::create_directory_symlink(f.target(), f.dir.path() / "via-link");
  auto tree = pf::TargetTree::open(f.dir.path() / "via-link" / "new" / "deeper", true);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->root(), f.target() / "new" / "deeper");

  auto nested = tree->folder(tree->root() / "x" / "y");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(nested->path(), f.target() / "new" / "deeper" / "x" / "y");
  EXPECT_TRUE(fs::is_directory(f.target() / "new" / "deeper" / "x" / "y"));
  auto relative = tree->folder("x/z");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(fs::is_directory(f.target() / "new" / "deeper" / "x" / "z"));
  auto missing = tree->folder("not-made", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(pf::is_not_found(missing.error()));
}

TEST(TargetTree, RefusesLinksBelowTheRootAndPathsOutsideIt) {
  Fixture f;
  fs::create_directory_symlink(f.elsewhere(), f.target() / "sub");
  write_file(f.target() / "plain", "a file, not a folder");
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);

  struct Case {
    fs::path folder;
    std::error_code expected;
  };
  const Case cases[] = {
      {f.target() / "sub", pf::make_error_code(pf::EntryChange::link_in_path)},
      {f.target() / "sub" / "deeper", pf::make_error_code(pf::EntryChange::link_in_path)},
      {"sub/new", pf::make_error_code(pf::EntryChange::link_in_path)},
      {f.target() / "plain" / "x", pf::errno_code(ENOTDIR)},
      {f.elsewhere(), pf::errno_code(EXDEV)},
      {"../elsewhere", pf::errno_code(EXDEV)},
  };
  for (const auto& c : cases) {
    auto got = tree->folder(c.folder);
    ASSERT_FALSE(got) << c.folder;
    EXPECT_EQ(got.error(), c.expected) << c.folder;
  }
  EXPECT_TRUE(f.elsewhere_whole());
  EXPECT_FALSE(fs::exists(f.elsewhere() / "new"));
  EXPECT_FALSE(fs::exists(f.elsewhere() / "deeper"));
}

TEST(TargetTree, ARootSwappedAfterTheStartLeadsNowhere) {
  Fixture f;
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);
  fs::rename(f.target(), f.dir.path() / "trg.old");
  fs::create_directory_symlink(f.elsewhere(), f.target());
  auto linked = tree->folder("sub");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), pf::EntryChange::link_in_path);

  fs::remove(f.target());
  fs::create_directory(f.target());
  auto other = tree->folder("sub");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), pf::EntryChange::folder_changed);
  EXPECT_TRUE(f.elsewhere_whole());
}

TEST(TargetTree, AFolderHandedOutIsCheckedAgainstWhatItsPathLeadsToNow) {
  Fixture f;
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);
  auto into = tree->folder("sub");
  ASSERT_TRUE(into);
  EXPECT_TRUE(tree->still_leads_to(*into));
  fs::rename(f.target() / "sub", f.target() / "sub.old");
  fs::create_directory(f.target() / "sub");
  auto replaced = tree->still_leads_to(*into);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), pf::EntryChange::folder_changed);
  fs::remove(f.target() / "sub");
  fs::create_directory_symlink(f.elsewhere(), f.target() / "sub");
  auto linked = tree->still_leads_to(*into);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), pf::EntryChange::link_in_path);
}

TEST(DurableFile, ANewFileIsNamedInTheFolderOfItsTemporary) {
  Fixture f;
  fs::create_directory(f.target() / "sub");
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);
  auto into = tree->folder("sub");
  ASSERT_TRUE(into);
  auto out = pf::DurableFile::create_in(*into, "a.txt");
  ASSERT_TRUE(out);
  const std::string bytes = "written";
  ASSERT_TRUE(out->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  // The folder goes aside and a link to the user's folder takes its place before the name is given.
  fs::rename(f.target() / "sub", f.target() / "sub.old");
  fs::create_directory_symlink(f.elsewhere(), f.target() / "sub");
  auto named = out->commit_new();
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(read_file(f.target() / "sub.old" / "a.txt"), "written");
  EXPECT_EQ(Fixture::entry_count(f.target() / "sub.old"), 1u);
  EXPECT_TRUE(f.elsewhere_whole());

  // A name of another folder is never given.
  auto again = pf::DurableFile::create_in(*into, "b.txt");
  ASSERT_TRUE(again);
  auto elsewhere = again->commit_new([&]() -> std::optional<fs::path> { return std::nullopt; });
  ASSERT_TRUE(elsewhere);
  auto third = pf::DurableFile::create_in(*into, "a.txt");
  ASSERT_TRUE(third);
  auto refused = third->commit_new([&]() -> std::optional<fs::path> { return f.elsewhere() / "c.txt"; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pf::errno_code(EXDEV));
  EXPECT_EQ(Fixture::entry_count(f.target() / "sub.old"), 2u);
}

TEST(FileGuardIntoTargetTree, CopyAndMoveLandInTheAnchoredFolderOnly) {
  Fixture f;
  fs::create_directory(f.target() / "sub");
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);
  auto into = tree->folder("sub");
  ASSERT_TRUE(into);
  fg::GuardOptions fast;
  fast.stable.interval = std::chrono::milliseconds(1);
  // Swapped for a link after the folder was anchored: the copy still lands in the folder checked.
  fs::rename(f.target() / "sub", f.target() / "sub.old");
  fs::create_directory_symlink(f.elsewhere(), f.target() / "sub");
  auto copied = fg::safe_copy(f.source_dir() / "a.txt", *into, fast);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(f.target() / "sub.old" / "a.txt"), "from the source");
  auto moved = fg::safe_move(f.source_dir() / "a.txt", *into, false, fast);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(f.target() / "sub.old" / "a_1.txt"), "from the source");
  EXPECT_FALSE(fs::exists(f.source_dir() / "a.txt"));
  EXPECT_TRUE(f.elsewhere_whole());
  // And the next folder asked for through the tree is refused.
  auto next = tree->folder("sub");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), pf::EntryChange::link_in_path);
}

// Saves the destination (a new time and content) when the copy over it reaches its last step.
struct SaveAtReplace {
  fs::path destination;
  int reached = 0;
  static void hook(std::string_view step, void* self) {
    auto* s = static_cast<SaveAtReplace*>(self);
    if (step != "target-before-replace") return;
    ++s->reached;
    write_file(s->destination, "saved meanwhile");
    set_times(s->destination, 1'900'000'000, 1'900'000'000);
  }
};

TEST(FileGuardIntoTargetTree, AReplaceDecidesOnTheFileItIsAboutToReplace) {
  Fixture f;
  write_file(f.target() / "a.txt", "old target");
  set_times(f.target() / "a.txt", 1'600'000'000, 1'600'000'000);
  auto tree = pf::TargetTree::open(f.target(), true);
  ASSERT_TRUE(tree);
  auto into = tree->folder(tree->root());
  ASSERT_TRUE(into);
  fg::GuardOptions fast;
  fast.stable.interval = std::chrono::milliseconds(1);
  // What the run decided on: the file as it was when the replace was planned.
  auto planned = pf::stat_path(f.target() / "a.txt", false);
  ASSERT_TRUE(planned);
  auto same_as_planned = [&](const pf::FileStat& now) -> fg::Status {
    if (now.ino != planned->ino || now.mtime_sec != planned->mtime_sec) {
      return std::unexpected(std::string("changed since the decision"));
    }
    return {};
  };

  SaveAtReplace save{f.target() / "a.txt"};
  pf::set_pause_hook(&SaveAtReplace::hook, &save);
  auto refused = fg::safe_copy_over(f.source_dir() / "a.txt", *into, "a.txt", false, same_as_planned, fast);
  pf::set_pause_hook(nullptr, nullptr);
  EXPECT_EQ(save.reached, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "changed since the decision");
  EXPECT_EQ(read_file(f.target() / "a.txt"), "saved meanwhile");
  EXPECT_EQ(Fixture::entry_count(f.target()), 1u);  // no temporary left

  // Unchanged since the decision: the copy replaces it.
  planned = pf::stat_path(f.target() / "a.txt", false);
  auto replaced = fg::safe_copy_over(f.source_dir() / "a.txt", *into, "a.txt", false, same_as_planned, fast);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(f.target() / "a.txt"), "from the source");
  EXPECT_EQ(Fixture::entry_count(f.target()), 1u);
}

}  // namespace
