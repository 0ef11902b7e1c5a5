// An action on a scan's row acts only on the file the scan saw. Each case scans, changes the
// disk the way a user would between the scan and the action (a new version saved, a file
// replaced by another of its name, a folder made anew), then acts on the scan's rows as the page
// sends them, and checks the disk. Black-box, through the loopback host.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using kestrav::testing::pattern_bytes;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::HasSubstr;

namespace {

// A file with its folders.
void put(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  write_file(path, body);
}

// A new version of a file under its name, as an editor saves it: written beside it, then renamed
// over it (another file now, of another size and time).
void save_new_version(const fs::path& path, const std::string& body) {
  write_file(path.string() + ".new", body);
  fs::rename(path.string() + ".new", path);
}

void delete_permanently(const Program& p) {
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());
}

}  // namespace

TEST(ScanRows, FindCopiesKeepsACopyOnceTheSeedOrTheCopyChanged) {
  ScratchDir dir;
  const std::string photo = pattern_bytes(200'000, 7);
  const fs::path seed = dir.path() / "a" / "photo.raw";
  const fs::path copy = dir.path() / "b" / "photo_copy.raw";
  const fs::path other = dir.path() / "b" / "photo_other.raw";
  put(seed, photo);
  put(copy, photo);
  put(other, photo);
  Program p;
  delete_permanently(p);

  auto find = [&] {
    auto r = p.call_json("diskguard_find_copies_of_file",
                         TJson{{"request",
                                {{"seed_path", seed.string()},
                                 {"search_dirs", TJson::array({(dir.path() / "b").string()})},
                                 {"match_mode", "exact"},
                                 {"task_id", "find"}}}});
    ASSERT_TRUE(r.ok()) << r.raw;
    ASSERT_EQ(r.value["entries"].size(), 3u) << r.raw;
  };
  auto remove = [&](const fs::path& target) {
    return p.call_json("diskguard_find_copies_delete",
                       TJson{{"request",
                              {{"seed_path", seed.string()},
                               {"targets", TJson::array({target.string()})},
                               {"allowed_paths", TJson::array({copy.string(), other.string()})},
                               {"task_id", "del"}}}});
  };

  // The seed saved anew after the scan: its old content now lives only in the copy, which stays.
  find();
  save_new_version(seed, "the new photo");
  auto r = remove(copy);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], TJson::array()) << r.raw;
  ASSERT_EQ(r.value["failed"].size(), 1u) << r.raw;
  EXPECT_EQ(r.value["failed"][0]["code"], "PATH_CHANGED");
  EXPECT_THAT(r.value["failed"][0]["detail"].get<std::string>(), HasSubstr("the seed changed since the scan"));
  EXPECT_THAT(r.value["failed"][0]["detail"].get<std::string>(), HasSubstr(seed.string()));
  EXPECT_EQ(read_file(copy), photo);

  // The copy rewritten in place with other bytes of its size and its time put back: only its
  // content tells, and it is compared with the seed's right before the delete.
  put(seed, photo);
  find();
  const auto stamp = fs::last_write_time(other);
  std::string altered = photo;
  altered[100'000] ^= 0x5a;
  put(other, altered);
  fs::last_write_time(other, stamp);
  r = remove(other);
  ASSERT_TRUE(r.ok()) << r.raw;
  ASSERT_EQ(r.value["failed"].size(), 1u) << r.raw;
  EXPECT_THAT(r.value["failed"][0]["detail"].get<std::string>(), HasSubstr("no longer has the seed's content"));
  EXPECT_EQ(read_file(other), altered);

  // A copy replaced by another file of its name stays, and the reason names it.
  put(other, photo);
  find();
  save_new_version(other, photo);
  r = remove(other);
  ASSERT_TRUE(r.ok()) << r.raw;
  ASSERT_EQ(r.value["failed"].size(), 1u) << r.raw;
  EXPECT_THAT(r.value["failed"][0]["detail"].get<std::string>(), HasSubstr(other.string()));
  EXPECT_TRUE(fs::exists(other));

  // Nothing changed: the copy goes.
  r = remove(copy);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], TJson::array({copy.string()})) << r.raw;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_file(seed), photo);
}

TEST(ScanRows, SmartDeleteDeletesOnlyTheFileItsRowSaw) {
  ScratchDir dir;
  const std::string text = pattern_bytes(20'000, 3);
  put(dir.path() / "report_v1.doc", text);
  put(dir.path() / "report_v2.doc", text);
  put(dir.path() / "notes_v1.txt", text);
  put(dir.path() / "notes_v2.txt", text);
  Program p;
  delete_permanently(p);
  auto scan = p.call_json("smartdelete_scan", TJson{{"request", {{"path", dir.path().string()}, {"threshold", 0.9}}}});
  ASSERT_TRUE(scan.ok()) << scan.raw;
  ASSERT_EQ(scan.value["groups"].size(), 2u) << scan.raw;

  // The rows as the page would send them: each similar file with what its row saw of it and of
  // its group's base.
  struct Row {
    std::string path;
    std::string base;
    TJson seen;
  };
  std::map<std::string, Row> rows;
  for (const auto& g : scan.value["groups"]) {
    const auto& member = g["similar_files"][0];
    const std::string path = member["info"]["path"];
    rows[fs::path(path).extension().string()] = Row{
        path, g["base_file"]["path"],
        TJson{{"seen", member["seen"]}, {"base_path", g["base_file"]["path"]}, {"base_seen", g["base_seen"]}}};
  }
  auto remove = [&](const std::vector<const Row*>& chosen) {
    TJson files = TJson::array(), seen = TJson::array();
    for (const Row* r : chosen) {
      files.push_back(r->path);
      seen.push_back(r->seen);
    }
    return p.call_json("smartdelete_delete",
                       TJson{{"request", {{"files", files}, {"task_id", "sd"}, {"seen", seen}}}});
  };
  const Row& doc = rows.at(".doc");
  const Row& txt = rows.at(".txt");

  // The listed file replaced by a new text of its name: the new text stays.
  save_new_version(doc.path, "a new text");
  auto r = remove({&doc});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 0) << r.raw;
  ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
  EXPECT_THAT(r.value["errors"][0].get<std::string>(), HasSubstr("PATH_CHANGED"));
  EXPECT_THAT(r.value["errors"][0].get<std::string>(), HasSubstr(doc.path));
  EXPECT_EQ(read_file(doc.path), "a new text");

  // The group's base file changed: its similar file is not known to be similar any more.
  save_new_version(txt.base, "the base rewritten");
  r = remove({&txt});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 0) << r.raw;
  EXPECT_THAT(r.value.dump(), HasSubstr("the group's base file changed: " + txt.base));
  EXPECT_TRUE(fs::exists(txt.path));

  // ... or gone.
  fs::remove(txt.base);
  r = remove({&txt});
  EXPECT_THAT(r.value.dump(), HasSubstr("the group's base file is gone: " + txt.base));
  EXPECT_TRUE(fs::exists(txt.path));

  // Unchanged, with an unchanged base: deleted.
  put(dir.path() / "more_v1.md", text);
  put(dir.path() / "more_v2.md", text);
  scan = p.call_json("smartdelete_scan", TJson{{"request", {{"path", dir.path().string()}, {"threshold", 0.9}}}});
  ASSERT_TRUE(scan.ok()) << scan.raw;
  for (const auto& g : scan.value["groups"]) {
    const auto& member = g["similar_files"][0];
    if (fs::path(member["info"]["path"].get<std::string>()).extension() != ".md") continue;
    const Row md{member["info"]["path"], g["base_file"]["path"],
                 TJson{{"seen", member["seen"]}, {"base_path", g["base_file"]["path"]}, {"base_seen", g["base_seen"]}}};
    r = remove({&md});
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["deleted"], 1) << r.raw;
    EXPECT_FALSE(fs::exists(md.path));
    EXPECT_TRUE(fs::exists(md.base));
  }

  // A record list that does not match the files is refused before anything is touched.
  r = p.call_json("smartdelete_delete",
                  TJson{{"request", {{"files", TJson::array({doc.path})}, {"task_id", "sd"}, {"seen", TJson::array()}}}});
  EXPECT_FALSE(r.ok()) << r.raw;
  EXPECT_TRUE(fs::exists(doc.path));
}

TEST(ScanRows, JunkCleanLeavesAFolderMadeAnewAndATemporaryItemInUseAgain) {
  ScratchDir dir;
  const fs::path home = dir.path() / "home", tmp = dir.path() / "tmp";
  fs::create_directories(home);
  fs::create_directories(tmp);
  const fs::path build = home / "Projects" / "app" / "build";
  put(build / "out.bin", std::string(5'000, 'x'));
  put(tmp / "session" / "cache.dat", "left over");
  put(tmp / "old.dmp", "a dump");
  // The temporary folders offer what was left alone for a day: the scan's clock runs two days on.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) + 2 * 86'400;
  ProgramOptions options;
  options.env = {{"HOME", home.string()},
                 {"TMPDIR", tmp.string()},
                 {"KESTRAV_SYSTEM_TEMP", (dir.path() / "none").string()},
                 {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                 {"XDG_STATE_HOME", (dir.path() / "state").string()},
                 {"KESTRAV_TEST_JUNK_NOW", std::to_string(now)}};
  Program p(options);
  delete_permanently(p);

  auto scan = p.call_json("junk_scan", TJson::object());
  ASSERT_TRUE(scan.ok()) << scan.raw;
  std::map<std::string, TJson> items;
  for (const auto& c : scan.value["categories"]) {
    for (const auto& item : c["paths"]) items[item["path"]] = item;
  }
  const fs::path session = tmp / "session";
  for (const auto& path : {build, session, tmp / "old.dmp"}) ASSERT_TRUE(items.contains(path.string())) << scan.raw;
  auto clean = [&](const std::vector<fs::path>& paths) {
    TJson list = TJson::array(), sizes = TJson::array(), seen = TJson::array();
    for (const auto& path : paths) {
      list.push_back(path.string());
      sizes.push_back(items.at(path.string())["size"]);
      seen.push_back(items.at(path.string())["seen"]);
    }
    return p.call_json("junk_clean",
                       TJson{{"request", {{"paths", list}, {"sizes", sizes}, {"task_id", "junk"}, {"seen", seen}}}});
  };

  // The scanned build folder moved away, a new one holding a deploy script made in its place.
  fs::rename(build, build.string() + ".old");
  put(build / "deploy.sh", "#!/bin/sh\necho deploy\n");
  // A program took the temporary folder up again: a file in it written just now (by the scan's clock).
  put(session / "live.sock.lock", "busy");
  set_times(session / "live.sock.lock", now - 60, now - 60);
  auto r = clean({build, session, tmp / "old.dmp"});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 1) << r.raw;
  EXPECT_EQ(r.value["freed"], items.at((tmp / "old.dmp").string())["size"]) << r.raw;
  ASSERT_EQ(r.value["errors"].size(), 2u) << r.raw;
  EXPECT_THAT(r.value["errors"][0].get<std::string>(), HasSubstr("PATH_CHANGED"));
  EXPECT_THAT(r.value["errors"][0].get<std::string>(), HasSubstr(build.string()));
  EXPECT_THAT(r.value["errors"][1].get<std::string>(), HasSubstr("the temporary item is in use again"));
  EXPECT_EQ(read_file(build / "deploy.sh"), "#!/bin/sh\necho deploy\n");
  EXPECT_TRUE(fs::exists(session / "cache.dat"));
  EXPECT_FALSE(fs::exists(tmp / "old.dmp"));

  // To the trash as well: the new folder is refused the same way.
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", true}}).ok());
  r = clean({build});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 0) << r.raw;
  EXPECT_TRUE(fs::exists(build / "deploy.sh"));
}

TEST(ScanRows, ColdMigrationSkipsAFileSavedSinceTheScanAndSaysWhy) {
  ScratchDir dir;
  const fs::path folder = dir.path() / "docs", archive = dir.path() / "archive";
  const std::int64_t in_2020 = 1'590'000'000;
  for (const char* name : {"plan.txt", "budget.txt", "taken.txt"}) {
    put(folder / name, std::string("old ") + name);
    set_times(folder / name, in_2020, in_2020);
  }
  put(archive / "taken.txt", "already archived");
  Program p;
  ASSERT_TRUE(p.ready());
  auto scan = p.call_json("diskguard_scan_cold", TJson{{"request", {{"path", folder.string()}, {"days_threshold", 365}}}});
  ASSERT_TRUE(scan.ok()) << scan.raw;
  TJson files = TJson::array(), seen = TJson::array();
  for (const auto& f : scan.value["files"]) {
    files.push_back(f["info"]["path"]);
    seen.push_back(f["seen"]);
  }
  ASSERT_EQ(files.size(), 3u) << scan.raw;

  // A new version saved over plan.txt: written, never read, so its last access still says 2020.
  put(folder / "plan.txt", "the plan, revised");
  set_times(folder / "plan.txt", std::time(nullptr), in_2020);
  auto r = p.call_json("diskguard_migrate_cold",
                       TJson{{"request", {{"files", files}, {"archive_path", archive.string()}, {"task_id", "cold"}, {"seen", seen}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["migrated"], 1) << r.raw;
  EXPECT_EQ(r.value["skipped"], 2) << r.raw;
  EXPECT_EQ(r.value["errors"], TJson::array()) << r.raw;
  std::map<std::string, std::string> reasons;
  for (const auto& s : r.value["skipped_files"]) reasons[s["path"]] = s["reason"];
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {(folder / "plan.txt").string(), "the file changed since the scan"},
                         {(folder / "taken.txt").string(),
                          "a file of the same name is already in the archive: " + (archive / "taken.txt").string()}}))
      << r.raw;
  EXPECT_EQ(read_file(folder / "plan.txt"), "the plan, revised");
  EXPECT_FALSE(fs::exists(archive / "plan.txt"));
  EXPECT_EQ(read_file(archive / "budget.txt"), "old budget.txt");

  // The row's own Delete, with what the row saw: a file saved since stays.
  TJson plan_seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == (folder / "plan.txt").string()) plan_seen = seen[i];
  }
  ASSERT_TRUE(plan_seen.is_object());
  r = p.call_json("delete_path", TJson{{"path", (folder / "plan.txt").string()}, {"scanned", true}, {"seen", plan_seen}});
  EXPECT_FALSE(r.ok()) << r.raw;
  EXPECT_THAT(r.error(), HasSubstr("PATH_CHANGED"));
  EXPECT_EQ(read_file(folder / "plan.txt"), "the plan, revised");

  // A file without a name and a failed move are skipped with their reasons too (and, as
  // before, each with its error text).
  r = p.call_json("diskguard_migrate_cold",
                  TJson{{"request",
                         {{"files", TJson::array({(folder / "..").string(), (folder / "gone.txt").string()})},
                          {"archive_path", archive.string()},
                          {"task_id", "cold2"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["skipped"], 2) << r.raw;
  EXPECT_EQ(r.value["errors"].size(), 2u) << r.raw;
  ASSERT_EQ(r.value["skipped_files"].size(), 2u) << r.raw;
  EXPECT_EQ(r.value["skipped_files"][0], (TJson{{"path", (folder / "..").string()}, {"reason", "the path has no file name"}}));
  EXPECT_THAT(r.value["skipped_files"][1]["reason"].get<std::string>(), HasSubstr("the move failed: "));
  EXPECT_EQ(r.value["skipped_files"][1]["path"], (folder / "gone.txt").string());
}

// Deleted and made again after the scan, with new content: on ext4 the new folder or file
// often gets the very inode of the old one, and then only the birth time in the row's record
// tells them apart. A record whose birth time differs is refused the same way whatever the file
// system hands out (the deterministic half); the rows as the scan sent them clean the items the
// scan saw.
TEST(ScanRows, AnItemDeletedAndMadeAgainIsNotTheOneTheRowSaw) {
  ScratchDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path build = home / "Projects" / "app" / "build";
  const fs::path cache = home / "Projects" / "app" / "node_modules";
  put(build / "out.bin", std::string(5'000, 'x'));
  put(cache / "pkg.js", "module");
  ProgramOptions options;
  options.env = {{"HOME", home.string()},
                 {"TMPDIR", (dir.path() / "tmp").string()},
                 {"KESTRAV_SYSTEM_TEMP", (dir.path() / "none").string()},
                 {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                 {"XDG_STATE_HOME", (dir.path() / "state").string()}};
  fs::create_directories(dir.path() / "tmp");
  Program p(options);
  delete_permanently(p);

  auto scan = p.call_json("junk_scan", TJson::object());
  ASSERT_TRUE(scan.ok()) << scan.raw;
  std::map<std::string, TJson> items;
  for (const auto& c : scan.value["categories"]) {
    for (const auto& item : c["paths"]) items[item["path"]] = item;
  }
  ASSERT_TRUE(items.contains(build.string())) << scan.raw;
  const TJson build_seen = items.at(build.string())["seen"];
  if (!build_seen.contains("btime")) GTEST_SKIP() << "the file system reports no birth times";
  ASSERT_TRUE(build_seen.contains("btime_nsec")) << build_seen.dump();
  auto clean = [&](const fs::path& path, const TJson& seen) {
    return p.call_json("junk_clean", TJson{{"request",
                                            {{"paths", TJson::array({path.string()})},
                                             {"sizes", TJson::array({items.at(path.string())["size"]})},
                                             {"task_id", "junk"},
                                             {"seen", TJson::array({seen})}}}});
  };

  // The scanned folder deleted, one of its name made with a script in it.
  fs::remove_all(build);
  put(build / "deploy.sh", "#!/bin/sh\necho deploy\n");
  struct stat made {};
  ASSERT_EQ(::stat(build.c_str(), &made), 0);
  auto r = clean(build, build_seen);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 0) << r.raw << " (inode then " << build_seen["ino"] << ", now " << made.st_ino << ")";
  ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
  EXPECT_THAT(r.value["errors"][0].get<std::string>(), HasSubstr("PATH_CHANGED"));
  EXPECT_EQ(read_file(build / "deploy.sh"), "#!/bin/sh\necho deploy\n");

  // The untouched folder with its record's birth time one nanosecond off: refused; as scanned: cleaned.
  ASSERT_TRUE(items.contains(cache.string())) << scan.raw;
  TJson off = items.at(cache.string())["seen"];
  off["btime_nsec"] = (off["btime_nsec"].get<std::uint32_t>() + 1) % 1'000'000'000u;
  r = clean(cache, off);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 0) << r.raw;
  EXPECT_TRUE(fs::exists(cache / "pkg.js"));
  r = clean(cache, items.at(cache.string())["seen"]);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["deleted"], 1) << r.raw;
  EXPECT_FALSE(fs::exists(cache));

  // A cold file deleted and written again, of the same size and times: its row's Delete leaves it.
  const fs::path docs = dir.path() / "docs";
  const std::int64_t in_2020 = 1'590'000'000;
  put(docs / "plan.txt", "old plan");
  set_times(docs / "plan.txt", in_2020, in_2020);
  put(docs / "notes.txt", "old notes");
  set_times(docs / "notes.txt", in_2020, in_2020);
  auto cold = p.call_json("diskguard_scan_cold", TJson{{"request", {{"path", docs.string()}, {"days_threshold", 365}}}});
  ASSERT_TRUE(cold.ok()) << cold.raw;
  std::map<std::string, TJson> rows;
  for (const auto& f : cold.value["files"]) rows[f["info"]["path"]] = f["seen"];
  ASSERT_EQ(rows.size(), 2u) << cold.raw;
  fs::remove(docs / "plan.txt");
  put(docs / "plan.txt", "new plan");
  set_times(docs / "plan.txt", in_2020, in_2020);
  auto del = [&](const fs::path& path, const TJson& seen) {
    return p.call_json("delete_path", TJson{{"path", path.string()}, {"scanned", true}, {"seen", seen}});
  };
  r = del(docs / "plan.txt", rows.at((docs / "plan.txt").string()));
  EXPECT_FALSE(r.ok()) << r.raw;
  EXPECT_THAT(r.error(), HasSubstr("PATH_CHANGED"));
  EXPECT_EQ(read_file(docs / "plan.txt"), "new plan");
  TJson notes_off = rows.at((docs / "notes.txt").string());
  notes_off["btime"] = notes_off["btime"].get<std::int64_t>() - 1;
  r = del(docs / "notes.txt", notes_off);
  EXPECT_FALSE(r.ok()) << r.raw;
  EXPECT_EQ(read_file(docs / "notes.txt"), "old notes");
  r = del(docs / "notes.txt", rows.at((docs / "notes.txt").string()));
  EXPECT_TRUE(r.ok()) << r.raw;
  EXPECT_FALSE(fs::exists(docs / "notes.txt"));
}
