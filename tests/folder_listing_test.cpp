// Folder listings and the pre-order walk: kinds, order, times, links, mount points and errors.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
namespace platform = kestrav::platform;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::write_file;
using platform::EntryKind;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The "?" after it is reached only by a value outside the listed ones.
const char* kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::file:
      return "file";
    case EntryKind::folder:
      return "folder";
    case EntryKind::symlink:
      return "symlink";
    case EntryKind::mount_point:
      return "mount_point";
    case EntryKind::other:
      return "other";
    case EntryKind::failed:
      return "failed";
  }
  return "?";
}

// "path kind" for every entry the walk meets, entering every folder it may.
std::vector<std::string> walk_all(const std::string& root, std::vector<std::string>* errors = nullptr) {
  std::vector<std::string> seen;
  platform::walk_tree(root,
                      {
                          .on_entry =
                              [&](const platform::WalkEntry& w) {
                                // Cutting root.size() characters relies on each path starting with
                                // the root exactly as given. With root "/tmp/x", "/tmp/x/a.txt"
                                // becomes "/a.txt". A path shorter than the root would make substr
                                // throw.
                                seen.push_back(std::string(w.path.substr(root.size())) + " " + kind_name(w.entry.kind));
                                // Files, links and mount points get this answer too, so the walk
                                // itself has to refuse to enter them. The link and mount tests
                                // below depend on that.
                                return platform::WalkStep::descend;
                              },
                          .on_folder_error =
                              [&](std::string_view folder, const std::error_code& ec) {
                                // Without an errors vector a failed folder leaves no trace here,
                                // and the caller sees only a shorter list.
                                if (errors)
                                  errors->push_back(std::string(folder) + ": " + platform::describe_error(ec));
                              },
                      });
  return seen;
}

}  // namespace

TEST(FolderListing, SortsByNameBytesAndTellsKindsApart) {
  ScratchDir dir;
  write_file(dir / "b.txt", "bb");
  write_file(dir / "a.txt", "");
  write_file(dir / "Z", "zzz");
  write_file(dir /
                 "\xff"
                 "raw",
             "x");  // not UTF-8: kept as bytes, sorted last
  fs::create_directory(dir / "sub");
  // The three links lead to a file, a folder and nothing. Each must be reported as a link, so the
  // kind has to come from the link itself and not from its target.
  fs::create_symlink(dir / "b.txt", dir / "link-file");
  fs::create_directory_symlink(dir / "sub", dir / "link-dir");
  fs::create_symlink(dir / "nowhere", dir / "link-dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto listing = platform::list_folder(dir.path().string());
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_FALSE(listing->stopped);
  std::vector<std::string> got;
  // Lookups below use operator[], which inserts a default entry for an absent name. A lost file
  // therefore shows up as a failed comparison, not a crash.
  std::map<std::string, platform::DirEntry> by_name;
  for (const auto& e : listing->entries) {
    got.push_back(e.name + " " + kind_name(e.kind));
    by_name[e.name] = e;
  }
  // Order is by unsigned byte value: 'Z' (0x5A) comes before 'a' (0x61), and 0xFF comes last. A
  // comparison of signed chars would put the 0xFF name first.
  const std::vector<std::string> want = {
      "Z file",
      "a.txt file",
      "b.txt file",
      "link-dangling symlink",
      "link-dir symlink",
      "link-file symlink",
      "pipe other",
      "sub folder",
      "\xff"
      "raw file",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(by_name["b.txt"].size, 2u);
  EXPECT_EQ(by_name["Z"].size, 3u);
  struct stat st {};
  // A direct lstat supplies the expected numbers independently of the listing code. The folder's
  // own device can be checked against the file's because both lie on one file system.
  ASSERT_EQ(::lstat((dir / "b.txt").c_str(), &st), 0);
  EXPECT_EQ(by_name["b.txt"].ino, st.st_ino);
  EXPECT_EQ(by_name["b.txt"].dev, st.st_dev);
  EXPECT_EQ(listing->dev, st.st_dev);
  EXPECT_TRUE(S_ISREG(by_name["b.txt"].mode));

  // The light listing gives the same names, order and kinds without reading attributes.
  auto names = platform::list_folder_names(dir.path().string());
  ASSERT_TRUE(names) << names.error().message();
  std::vector<std::string> light;
  for (const auto& e : names->entries) light.push_back(e.name + " " + kind_name(e.kind));
  EXPECT_EQ(light, want);
  EXPECT_EQ(names->dev, listing->dev);
  EXPECT_EQ(names->ino, listing->ino);
  EXPECT_EQ(platform::list_folder_names((dir / "a.txt").string()).error(), std::errc::not_a_directory);
  // The same link is refused with FollowRoot::no and listed when the argument is left out, which
  // pins following as the default.
  EXPECT_FALSE(platform::list_folder_names((dir / "link-dir").string(), platform::FollowRoot::no));
  EXPECT_TRUE(platform::list_folder_names((dir / "link-dir").string()));
}

TEST(FolderListing, TimesAreWholeSecondsAndNeverBefore1970) {
  ScratchDir dir;
  write_file(dir / "old", "");
  write_file(dir / "new", "");
  // The arguments are the modification time, then the access time. Both lie before the epoch, by a
  // day and by five seconds, and must come back as 0.
  set_times(dir / "old", -86400, -5);
  set_times(dir / "new", 1'500'000'000, 1'400'000'000, 999'999'999);
  auto listing = platform::list_folder(dir.path().string());
  ASSERT_TRUE(listing);
  // This has to be fatal, because the lines below index entries 0 and 1.
  ASSERT_EQ(listing->entries.size(), 2u);
  const auto& fresh = listing->entries[0];  // "new" < "old"
  const auto& old = listing->entries[1];
  // The file's time is 1,500,000,000.999999999, so rounding to the nearest second would give
  // 1,500,000,001.
  EXPECT_EQ(fresh.modified, 1'500'000'000);  // rounded down, not to the nearest
  EXPECT_EQ(fresh.modified_nsec, 999'999'999u);
  EXPECT_EQ(fresh.accessed, 1'400'000'000);
  EXPECT_EQ(old.modified, 0);
  EXPECT_EQ(old.accessed, 0);
  // The change time cannot be set by a caller. The kernel stamps it when the times are altered, so
  // it holds the moment of the test run.
  EXPECT_GT(fresh.changed, 1'500'000'000);
  EXPECT_GT(fresh.created, 0);  // a birth time here, or the modification time where none is kept
}

TEST(FolderListing, FailsForWhatIsNotAReadableFolder) {
  ScratchDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  struct Case {
    std::string path;
    platform::FollowRoot follow;
    int error;  // 0: lists
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), platform::FollowRoot::yes, ENOENT},
      {(dir / "file").string(), platform::FollowRoot::yes, ENOTDIR},
      {(dir / "link").string(), platform::FollowRoot::yes, 0},
      {(dir / "link").string(), platform::FollowRoot::no, ELOOP},
      {"", platform::FollowRoot::yes, ENOENT},
  };
  for (const auto& c : cases) {
    auto listing = platform::list_folder(c.path, c.follow);
    if (c.error == 0) {
      EXPECT_TRUE(listing) << c.path;
    } else {
      // Fatal, since the checks below read error(), which is valid only on a failed result.
      ASSERT_FALSE(listing) << c.path;
      // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR or ELOOP depending on the kernel.
      if (c.error == ELOOP) {
        EXPECT_TRUE(listing.error().value() == ELOOP || listing.error().value() == ENOTDIR) << c.path;
      } else {
        EXPECT_EQ(listing.error().value(), c.error) << c.path;
      }
    }
  }
}

TEST(FolderListing, JoinPathAddsOneSeparator) {
  EXPECT_EQ(platform::join_path("/a", "b"), "/a/b");
  EXPECT_EQ(platform::join_path("/a/", "b"), "/a/b");
  // The root already ends in a separator, so none is added and the result is not "//b".
  EXPECT_EQ(platform::join_path("/", "b"), "/b");
  EXPECT_EQ(platform::join_path("rel", "b"), "rel/b");
}

TEST(WalkTree, PreOrderWithSubfoldersInPlaceAndLinksNeverEntered) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "a.txt", "1");
  fs::create_directories(dir / "b" / "c");
  write_file(dir / "b" / "c" / "deep.txt", "1");
  write_file(dir / "b" / "z.txt", "1");
  write_file(dir / "c.txt", "1");
  fs::create_directory_symlink(dir / "b", dir / "d-link");
  // A folder's contents follow it directly, before its next sibling, so everything under "/b"
  // precedes "/c.txt". "/d-link" points to the same folder, yet nothing appears below it.
  const std::vector<std::string> want = {
      "/a.txt file",   "/b folder",   "/b/c folder",     "/b/c/deep.txt file",
      "/b/z.txt file", "/c.txt file", "/d-link symlink",
  };
  EXPECT_EQ(walk_all(root), want);
  // A root given with a trailing separator is joined without doubling it.
  EXPECT_EQ(walk_all(root + "/").front(), "a.txt file");
  // A link as the root is followed.
  EXPECT_EQ(walk_all(root + "/d-link").size(), 3u);
}

TEST(WalkTree, CallerDecidesWhereToGoAndCanStop) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir / "keep" / "inner");
  fs::create_directories(dir / "skip");
  write_file(dir / "keep" / "inner" / "x", "1");
  write_file(dir / "skip" / "y", "1");
  write_file(dir / "z", "1");

  std::vector<std::string> seen;
  std::vector<std::pair<std::string, std::size_t>> ends;
  std::vector<std::size_t> depths;
  platform::walk_tree(
      root, {
                .on_entry =
                    [&](const platform::WalkEntry& w) {
                      seen.push_back(w.entry.name);
                      depths.push_back(w.depth);
                      // With next the folder is still reported but not opened, so "skip" is seen
                      // and its file "y" is not.
                      return w.entry.name == "skip" ? platform::WalkStep::next : platform::WalkStep::descend;
                    },
                .on_folder_end = [&](std::string_view folder,
                                     std::size_t n) { ends.emplace_back(std::string(folder.substr(root.size())), n); },
            });
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "inner", "x", "skip", "z"}));
  // Depth counts from 0 for the root's direct entries, so "x" in keep/inner is at 2.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 1, 2, 0, 0}));
  // Post-order ends: innermost first, the root last.
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, std::size_t>>{{"/keep/inner", 1}, {"/keep", 1}, {"", 3}}));

  seen.clear();
  platform::walk_tree(root, {.on_entry = [&](const platform::WalkEntry& w) {
                        seen.push_back(w.entry.name);
                        // Stop ends the whole walk, not just the current folder: "x" is never
                        // reached, and neither are "skip" and "z", which are still waiting at the
                        // root.
                        return w.entry.name == "inner" ? platform::WalkStep::stop : platform::WalkStep::descend;
                      }});
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "inner"}));
}

TEST(WalkTree, ReportsFoldersItCannotListAndGoesOn) {
  ScratchDir dir;
  std::vector<std::string> errors;
  // A root that cannot be listed arrives through the error callback like any other folder, with no
  // entries.
  EXPECT_TRUE(walk_all((dir / "missing").string(), &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("No such file or directory (os error 2)"), std::string::npos) << errors[0];

  // The skip comes only here because the missing-root checks above hold for root too.
  if (kestrav::testing::running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  fs::create_directories(dir / "locked");
  // Written before the permissions go, as nothing could be created inside afterwards.
  write_file(dir / "locked" / "hidden", "1");
  write_file(dir / "open", "1");
  fs::permissions(dir / "locked", fs::perms::none);
  errors.clear();
  std::vector<std::error_code> codes;
  std::vector<std::string> seen;
  platform::walk_tree(dir.path().string(),
                      {
                          .on_entry =
                              [&](const platform::WalkEntry& w) {
                                seen.push_back(w.entry.name);
                                return platform::WalkStep::descend;
                              },
                          .on_folder_error = [&](std::string_view, const std::error_code& ec) { codes.push_back(ec); },
                      });
  // Restored before the fatal check below can leave the test, because an ordinary user cannot
  // empty a folder without permissions.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  // "locked" is still reported, since its attributes are read through its parent. Only listing it
  // fails, and the walk moves on to "open".
  EXPECT_EQ(seen, (std::vector<std::string>{"locked", "open"}));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(platform::is_access_denied(codes[0]));
}

TEST(WalkTree, MountPointsAreListedButNeverEntered) {
  auto mount = kestrav::testing::Mount::tmpfs("64k");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  write_file(mount->path() / "inside", "1");
  const std::string holder = mount->path().parent_path().string();
  // "inside" exists on the mounted file system, so its absence shows that the walk stayed out.
  EXPECT_EQ(walk_all(holder), (std::vector<std::string>{"/m mount_point"}));

  // A bind mount of a folder of the same file system keeps the device number: the mount-root
  // attribute still tells it apart.
  ScratchDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "bound");
  write_file(dir / "src" / "f", "1");
  if (::mount((dir / "src").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here";
  }
  // The result is kept and the bind mount detached before comparing, so the mount is gone whatever
  // the outcome and before the scratch folder is destroyed.
  auto seen = walk_all(dir.path().string());
  ::umount2((dir / "bound").c_str(), MNT_DETACH);
  // "f" can be reached by two paths but is listed once, under "/src".
  EXPECT_EQ(seen, (std::vector<std::string>{"/bound mount_point", "/src folder", "/src/f file"}));
}

TEST(WalkTree, DeepTreesNeedNoRecursion) {
  ScratchDir dir;
  std::string path = dir.path().string();
  // Each level adds two characters, about 800 in total, which stays well below Linux's 4096-byte
  // path limit.
  for (int i = 0; i < 400; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  write_file(path + "/leaf", "1");
  std::size_t files = 0;
  std::size_t max_depth = 0;
  platform::walk_tree(dir.path().string(), {.on_entry = [&](const platform::WalkEntry& w) {
                        if (w.entry.kind == EntryKind::file) ++files;
                        max_depth = std::max(max_depth, w.depth);
                        return platform::WalkStep::descend;
                      }});
  EXPECT_EQ(files, 1u);
  // The first "d" is at depth 0 and the 400th at 399, so the leaf inside it is at 400.
  EXPECT_EQ(max_depth, 400u);
}
