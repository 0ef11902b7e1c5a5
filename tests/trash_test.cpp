/*
 * Moves throwaway files with move_to_trash, then checks the outcome twice: on disk, in the files
 * and info folders, and through the module's own listing, measuring, purging and emptying. Except
 * for the encoding test, each test builds a Home, whose temporary data folder goes into the
 * Locations value that these calls take. The volume tests mount a small file system and name its
 * mount point as a topdir when they list. The gio tests run that tool on the same folders, to show
 * that each side copes with what the other wrote. Tests that need gio or a mount skip themselves
 * where it is not to be had.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "platform/trash.h"
#include "support/file_fixtures.h"

namespace trash = kestrav::platform::trash;
namespace fs = std::filesystem;
using kestrav::testing::FrozenFolder;
using kestrav::testing::Mount;
using kestrav::testing::read_file;
using kestrav::testing::run_command;
using kestrav::testing::ScratchDir;
using kestrav::testing::write_file;
using ::testing::HasSubstr;

namespace {

// The volume trash folders carry this id in their names, so the expected paths are built from it:
// for root it is 0, which gives `.Trash-0` or `.Trash/0`.
std::uint32_t me() { return static_cast<std::uint32_t>(::geteuid()); }

// The line of an info file that starts with `key=`.
std::string info_line(const fs::path& info, const std::string& key) {
  std::istringstream in(read_file(info));
  std::string line;
  while (std::getline(in, line)) {
    // The `=` belongs to the match, so `Path` does not find a line that starts with `PathX=`. The
    // line comes back with its key, as in `Path=item`, and the first match wins.
    if (line.starts_with(key + "=")) return line;
  }
  // An absent key gives an empty string, which differs from a key with an empty value: that would
  // come back as `Path=`.
  return {};
}

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  // lstat reports on a link itself, so a link standing where a folder is expected shows its own
  // mode and not that of its target.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
  // permissions, so a comparison with 0700 also fails when one of those is set.
  return st.st_mode & 07777;
}

// The result points into `entries`, so the vector must outlive it and stay unchanged. An entry
// without an original path compares unequal to any path, so orphans are not found this way.
const trash::TrashEntry* find_entry(const std::vector<trash::TrashEntry>& entries, const fs::path& original) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const trash::TrashEntry& e) { return e.original_path == original; });
  return it == entries.end() ? nullptr : &*it;
}

bool have_gio() { return run_command({"gio", "version"}).status == 0; }

// A user's world for one test: a home with its data folder, on the disk of the temporary folder.
struct Home {
  // The paths below are built from root in their initializers, so root has to be declared before
  // them.
  ScratchDir root;
  fs::path home = root / "home";
  fs::path data = root / "home" / ".local" / "share";
  fs::path work = root / "work";
  Home() {
    // This makes the home folder too, but no Trash folder inside data: the first move has to
    // create that itself.
    fs::create_directories(data);
    fs::create_directories(work);
  }
  // The topdirs matter for listing. Moves get the empty list even for items on a mounted volume,
  // and the tests still expect them in that volume's own trash.
  trash::Locations where(std::vector<fs::path> topdirs = {}) const { return trash::Locations{data, me(), topdirs}; }
  kestrav::testing::CommandResult gio_trash(const fs::path& p) const {
    // Both variables point gio at this Home, so its home trash is data/Trash, the folder that
    // where() leads to as well.
    return run_command({"gio", "trash", p.string()}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string()});
  }
};

}  // namespace

TEST(TrashInfoPath, PercentEncodingOfThePathValue) {
  // Letters, digits, `-_.~` and the slash stay as they are, and other bytes become `%` with two
  // uppercase hex digits. Encoding works on bytes, not characters: é is two bytes in UTF-8 and
  // gives `%C3%A9`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/a b%.txt", "/home/u/a%20b%25.txt"},
      {"/x/é", "/x/%C3%A9"},
      {"rel/A-Z_a.z~09", "rel/A-Z_a.z~09"},
      {"/q?#[]@!$&'()*+,;=", "/q%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {"/new\nline", "/new%0Aline"},
  };
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(trash::encode_trash_path(raw), encoded);
    EXPECT_EQ(trash::decode_trash_path(encoded), raw);
  }
  // Decoding accepts more than encoding produces: lowercase hex digits, and an escaped slash. A
  // plus stays a plus and does not turn into a space, as it would in form data.
  EXPECT_EQ(trash::decode_trash_path("/a%2fb%2F"), "/a/b/");
  EXPECT_EQ(trash::decode_trash_path("/a+b"), "/a+b");
  // A cut-off or non-hex escape makes the whole value invalid; it is not passed through as literal
  // text.
  EXPECT_EQ(trash::decode_trash_path("/bad%4"), std::nullopt);
  EXPECT_EQ(trash::decode_trash_path("/bad%zz"), std::nullopt);
}

TEST(TrashHome, ItemMovesIntoFilesAndItsInfoFileIsWritten) {
  Home h;
  const fs::path item = h.work / "report 1.pdf";
  write_file(item, "pdf");
  // Taken before the move, this is the lower bound for the deletion date checked at the end.
  const std::time_t before = std::time(nullptr);
  auto r = trash::move_to_trash(item, h.where());
  ASSERT_TRUE(r) << r.error();
  const fs::path t = h.data / "Trash";
  EXPECT_EQ(r->trash_dir, t);
  EXPECT_EQ(r->name, "report 1.pdf");
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(read_file(t / "files" / "report 1.pdf"), "pdf");
  // None of these folders existed before the move, so the modes are the ones the move gave them.
  EXPECT_EQ(mode_of(t), 0700u);
  EXPECT_EQ(mode_of(t / "files"), 0700u);
  EXPECT_EQ(mode_of(t / "info"), 0700u);

  const fs::path info = t / "info" / "report 1.pdf.trashinfo";
  // The match results refer to positions in this string, so it must stay alive and unchanged while
  // `m` is in use. The pattern has to cover the whole text, so an extra line or a missing final
  // newline fails the test.
  const std::string text = read_file(info);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n")))
      << text;
  // In the home trash the absolute path is stored; on a volume it is relative to the mount point.
  EXPECT_EQ(m[1].str(), trash::encode_trash_path(item.string()));
  std::tm tm{};
  ASSERT_NE(::strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
  // With -1, mktime works out for itself whether daylight saving applies. The 0 left by the
  // initializer would claim that it does not, and put a summer date one hour off.
  tm.tm_isdst = -1;
  const std::time_t written = std::mktime(&tm);  // local time
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, std::time(nullptr) + 1);
}

TEST(TrashHome, ClashesOrphansAndStaleInfoFilesAreNeverReplaced) {
  Home h;
  const fs::path t = h.data / "Trash";
  fs::create_directories(t / "files");
  fs::create_directories(t / "info");
  write_file(t / "files" / "b.txt", "orphan");          // an item without an info file
  write_file(t / "info" / "c.txt.trashinfo", "stale");  // an info file without an item
  fs::create_directories(h.work / "one");
  fs::create_directories(h.work / "two");
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(h.work / "one" / n, std::string("one/") + n);
  write_file(h.work / "two" / "a.txt", "two/a.txt");

  // The order decides the names: the first `a.txt` keeps its own, and the second has to give way
  // to it.
  auto a1 = trash::move_to_trash(h.work / "one" / "a.txt", h.where());
  auto a2 = trash::move_to_trash(h.work / "two" / "a.txt", h.where());
  auto b = trash::move_to_trash(h.work / "one" / "b.txt", h.where());
  auto c = trash::move_to_trash(h.work / "one" / "c.txt", h.where());
  ASSERT_TRUE(a1 && a2 && b && c);
  EXPECT_EQ(a1->name, "a.txt");
  // The number goes after the whole name, extension included. A name counts as taken if either
  // folder holds it: `b.txt` clashes in files, `c.txt` in info.
  EXPECT_EQ(a2->name, "a.txt.2");
  EXPECT_EQ(b->name, "b.txt.2");
  EXPECT_EQ(c->name, "c.txt.2");
  EXPECT_EQ(read_file(t / "files" / "b.txt"), "orphan");
  EXPECT_EQ(read_file(t / "info" / "c.txt.trashinfo"), "stale");
  EXPECT_EQ(read_file(t / "files" / "a.txt.2"), "two/a.txt");

  auto entries = trash::list_trash(h.where());
  // Four moved items and the orphan make five. The stale info file has no item behind it and is
  // not listed.
  ASSERT_EQ(entries.size(), 5u);
  ASSERT_NE(find_entry(entries, h.work / "two" / "a.txt"), nullptr);
  EXPECT_EQ(find_entry(entries, h.work / "two" / "a.txt")->name, "a.txt.2");
  auto orphan = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "b.txt"; });
  ASSERT_NE(orphan, entries.end());
  EXPECT_EQ(orphan->original_path, std::nullopt);
}

TEST(TrashHome, LongNamesAreShortenedToLeaveRoomForTheInfoSuffix) {
  Home h;
  const std::string name = std::string(240, 'n') + "ééé.txt";  // 250 bytes
  write_file(h.work / name, "long");
  auto r = trash::move_to_trash(h.work / name, h.where());
  ASSERT_TRUE(r) << r.error();
  // `.trashinfo` takes 10 of the 255 bytes a file name may have, which leaves 245. The 240 n and
  // two é of two bytes each make 244, and byte 245 would be half a character, so the cut falls
  // back to 244.
  EXPECT_EQ(r->name.size(), 244u);  // 245 bytes would split the second é
  EXPECT_TRUE(fs::exists(h.data / "Trash" / "info" / (r->name + ".trashinfo")));
  auto entries = trash::list_trash(h.where());
  ASSERT_EQ(entries.size(), 1u);
  // Shortening touches only the name inside the trash. The info file keeps the full path, so the
  // original name is not lost.
  EXPECT_EQ(entries[0].original_path, h.work / name);
}

TEST(TrashHome, RefusesWhatCannotBeTrashed) {
  Home h;
  auto relative = trash::move_to_trash("relative.txt", h.where());
  ASSERT_FALSE(relative);
  EXPECT_THAT(relative.error(), HasSubstr("not an absolute path"));
  auto missing = trash::move_to_trash(h.work / "missing", h.where());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory (os error 2)"));
  // The item is looked up before the trash folders are made, so a failed move leaves no info
  // folder behind.
  EXPECT_FALSE(fs::exists(h.data / "Trash" / "info")) << "nothing is reserved for an item that is not there";
}

TEST(TrashGio, GioAndWeShareTheHomeTrash) {
  if (!have_gio()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  Home h;
  const fs::path item = h.work / "a b%é.txt";
  write_file(item, "by gio");
  auto g = h.gio_trash(item);
  ASSERT_EQ(g.status, 0) << g.output;
  const fs::path t = h.data / "Trash";
  ASSERT_TRUE(fs::exists(t / "files" / "a b%é.txt")) << "gio did not use the home trash";
  // Kept now as the reference: our own info file for the same path must later hold the identical
  // line, escapes included.
  const std::string gio_path = info_line(t / "info" / "a b%é.txt.trashinfo", "Path");
  const std::string gio_date = info_line(t / "info" / "a b%é.txt.trashinfo", "DeletionDate");

  // What gio trashed shows in our listing.
  auto entries = trash::list_trash(h.where());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].original_path, item);
  EXPECT_EQ("DeletionDate=" + entries[0].deletion_date, gio_date);
  EXPECT_EQ(entries[0].size, 6u);

  // Ours lands beside it, described the same way.
  write_file(item, "by us");
  auto ours = trash::move_to_trash(item, h.where());
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->trash_dir, t);
  EXPECT_EQ(read_file(t / "files" / ours->name), "by us");
  EXPECT_EQ(read_file(t / "files" / "a b%é.txt"), "by gio");
  EXPECT_EQ(info_line(t / "info" / (ours->name + ".trashinfo"), "Path"), gio_path);

  // And gio still trashes next to ours without clobbering either.
  write_file(item, "gio again");
  ASSERT_EQ(h.gio_trash(item).status, 0);
  // All three share one original path and differ only in their names inside the trash.
  EXPECT_EQ(trash::list_trash(h.where()).size(), 3u);
}

TEST(TrashGio, GioAndWeShareTheVolumeTrash) {
  if (!have_gio()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  // gio refuses tmpfs and other system mounts, so the volume is a small ext4 image.
  auto vol = Mount::ext4(8);
  if (!vol) GTEST_SKIP() << "needs root to loop-mount an ext4 image";
  Home h;
  const fs::path m = vol->path();
  fs::create_directories(m / "sub dir");
  write_file(m / "sub dir" / "é f", "gio");
  ASSERT_EQ(h.gio_trash(m / "sub dir" / "é f").status, 0);
  const fs::path own = m / (".Trash-" + std::to_string(me()));
  ASSERT_TRUE(fs::exists(own / "files" / "é f")) << "gio did not use the volume trash";
  const std::string gio_path = info_line(own / "info" / "é f.trashinfo", "Path");
  // The path is relative to the mount point, with the slash between its parts left unescaped.
  EXPECT_EQ(gio_path, "Path=sub%20dir/%C3%A9%20f");

  write_file(m / "sub dir" / "é f", "ours");
  auto ours = trash::move_to_trash(m / "sub dir" / "é f", h.where());
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->trash_dir, own);
  EXPECT_EQ(info_line(own / "info" / (ours->name + ".trashinfo"), "Path"), gio_path);

  auto entries = trash::list_trash(h.where({m}));
  ASSERT_EQ(entries.size(), 2u);
  // Both items came from the same place, so these checks hold in whatever order the listing
  // returns them. They also show that the relative path is joined to the topdir again.
  EXPECT_EQ(entries[0].original_path, m / "sub dir" / "é f");
  EXPECT_EQ(entries[1].original_path, m / "sub dir" / "é f");

  // With an administrator's sticky $topdir/.Trash, both use .Trash/$uid.
  fs::create_directory(m / ".Trash");
  ::chmod((m / ".Trash").c_str(), 01777);
  write_file(m / "g", "gio");
  write_file(m / "h", "ours");
  ASSERT_EQ(h.gio_trash(m / "g").status, 0);
  auto h_item = trash::move_to_trash(m / "h", h.where());
  ASSERT_TRUE(h_item) << h_item.error();
  const fs::path shared = m / ".Trash" / std::to_string(me());
  EXPECT_TRUE(fs::exists(shared / "files" / "g"));
  EXPECT_EQ(h_item->trash_dir, shared);
  // Two items lie in `.Trash-$uid` from before and two in `.Trash/$uid`, so the listing has to
  // read both folders.
  EXPECT_EQ(trash::list_trash(h.where({m})).size(), 4u);
}

TEST(TrashVolume, SharedTrashFolderIsUsedOnlyWhenItPassesTheChecks) {
  const std::string id = std::to_string(me());
  struct Case {
    const char* what;
    std::function<void(const fs::path& top)> prepare;
    std::string expected;  // relative to the mount; empty: refused
  };
  // `.Trash/$uid` is preferred, but only if .Trash is a real folder with the sticky bit and the
  // user's folder in it is not a link. Otherwise `.Trash-$uid` is used, and if that is a link too,
  // the move is refused.
  const std::vector<Case> cases = {
      {"no .Trash", [](const fs::path&) {}, ".Trash-" + id},
      {"sticky .Trash",
       [](const fs::path& top) {
         // The mode is set by a separate chmod because the umask would take bits away from the
         // mode given at creation.
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
       },
       ".Trash/" + id},
      {".Trash without the sticky bit",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 0777);
       },
       ".Trash-" + id},
      {".Trash is a link",
       [](const fs::path& top) {
         // The target is sticky and would pass by itself, so the link alone is what rules it out.
         fs::create_directory(top / "elsewhere");
         ::chmod((top / "elsewhere").c_str(), 01777);
         fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
       },
       ".Trash-" + id},
      {".Trash/$uid is a link",
       [id](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
         fs::create_directory(top / "decoy");
         fs::create_directory_symlink(top / "decoy", top / ".Trash" / id);
       },
       ".Trash-" + id},
      {".Trash-$uid is a link",
       [id](const fs::path& top) {
         fs::create_directory(top / "decoy");
         fs::create_directory_symlink(top / "decoy", top / (".Trash-" + id));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh mount, so a trash folder made by one cannot influence the next.
    auto vol = Mount::tmpfs("1m");
    if (!vol) GTEST_SKIP() << "needs root to mount a tmpfs";
    Home h;
    const fs::path top = vol->path();
    c.prepare(top);
    write_file(top / "item", "x");
    auto r = trash::move_to_trash(top / "item", h.where());
    if (c.expected.empty()) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), HasSubstr("no usable trash folder"));
      // A refusal has to leave the item in place and put nothing behind the link.
      EXPECT_EQ(read_file(top / "item"), "x");
      EXPECT_TRUE(fs::is_empty(top / "decoy"));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->trash_dir, top / c.expected);
    EXPECT_EQ(mode_of(top / c.expected), 0700u);
    EXPECT_EQ(info_line(top / c.expected / "info" / "item.trashinfo", "Path"), "Path=item");
    EXPECT_FALSE(fs::exists(h.data / "Trash")) << "an item is never copied into the home trash";
    auto entries = trash::list_trash(h.where({top}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].original_path, top / "item");
  }
}

TEST(TrashManage, MeasurePurgeAndEmpty) {
  Home h;
  const fs::path outside = h.work / "outside.txt";
  write_file(outside, "must survive");
  const fs::path folder = h.work / "folder";
  fs::create_directories(folder / "deep");
  write_file(folder / "a", std::string(100, 'a'));
  write_file(folder / "deep" / "b", std::string(200, 'b'));
  fs::create_symlink(outside, folder / "link-out");
  fs::create_directory_symlink(h.work, folder / "dir-link-out");
  // A link counts with its own size, which is the length of the target path it stores, not with
  // the size of what it points to.
  const std::uint64_t links = outside.string().size() + h.work.string().size();
  write_file(h.work / "file", std::string(50, 'f'));
  ASSERT_TRUE(trash::move_to_trash(folder, h.where()));
  ASSERT_TRUE(trash::move_to_trash(h.work / "file", h.where()));

  auto summary = trash::measure_trash(h.where());
  EXPECT_EQ(summary.items, 2u);
  // The files hold 100 + 200 + 50 = 350 bytes. Folders themselves add nothing.
  EXPECT_EQ(summary.bytes, 350u + links);
  EXPECT_TRUE(summary.exact);

  auto entries = trash::list_trash(h.where());
  const trash::TrashEntry* f = find_entry(entries, folder);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_folder);
  auto freed = trash::purge_entry(*f);
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(*freed, 300u + links);
  EXPECT_EQ(read_file(outside), "must survive");  // links inside are removed, not followed
  EXPECT_TRUE(fs::exists(h.work / "outside.txt"));
  EXPECT_FALSE(fs::exists(h.data / "Trash" / "info" / "folder.trashinfo"));

  // Emptying purges what is left and the info files that describe nothing.
  write_file(h.data / "Trash" / "info" / "ghost.trashinfo", "[Trash Info]\nPath=/ghost\n");
  auto report = trash::empty_trash(h.where());
  // Only the file counts as purged. The ghost info file is removed too, but adds neither to the
  // items nor to the freed bytes.
  EXPECT_EQ(report.purged, 1u);
  EXPECT_EQ(report.freed, 50u);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(fs::is_empty(h.data / "Trash" / "files"));
  EXPECT_TRUE(fs::is_empty(h.data / "Trash" / "info"));
  EXPECT_EQ(trash::measure_trash(h.where()).items, 0u);
}

TEST(TrashManage, EmptyingReportsWhatItCannotDeleteAndGoesOn) {
  Home h;
  fs::create_directories(h.work / "stuck");
  write_file(h.work / "stuck" / "inner", "i");
  write_file(h.work / "free", "f");
  ASSERT_TRUE(trash::move_to_trash(h.work / "stuck", h.where()));
  ASSERT_TRUE(trash::move_to_trash(h.work / "free", h.where()));
  const fs::path stuck = h.data / "Trash" / "files" / "stuck";
  // The folder is frozen only after the move, so that the move succeeds and just the deletion of
  // what is inside fails.
  FrozenFolder frozen(stuck);
  ASSERT_TRUE(frozen.ok());
  auto report = trash::empty_trash(h.where());
  EXPECT_EQ(report.purged, 1u);
  ASSERT_EQ(report.errors.size(), 1u);
  // The message names the path that could not be deleted, here the inner file, and not just the
  // trashed item.
  EXPECT_THAT(report.errors[0], HasSubstr((stuck / "inner").string() + ": "));
  EXPECT_TRUE(fs::exists(h.data / "Trash" / "info" / "stuck.trashinfo")) << "a failed item stays listed";
  EXPECT_EQ(trash::list_trash(h.where()).size(), 1u);
}
