// The junk cleaner with every root pointed at fixture folders: the categories a scan finds, the
// name patterns, the walks' depth limits, and the clean-up with its sizes, texts and log row.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "modules/activity_log/activity_log.h"
#include "modules/file_guard/file_guard.h"
#include "modules/junk_cleaner/clean.h"
#include "modules/junk_cleaner/scan.h"
#include "support/file_fixtures.h"
#include "support/in_process.h"
#include "support/program.h"
#include "support/scoped_env.h"

using namespace kestrav;
using namespace kestrav::junk_cleaner;
using kestrav::testing::InProcess;
using kestrav::testing::Program;
using kestrav::testing::ScopedEnv;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Writes a file, making its folders first.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  kestrav::testing::write_file(p, content);
}

// Every variable a root provider reads, pointed into one scratch folder: T temp, U the Windows
// profile, H home, C cache, S state, G config (no user-dirs.dirs unless a test writes one).
class Junk : public ::testing::Test {
 protected:
  // Commands whose table row names a log module write their row once the writer is installed.
  void SetUp() override { activity_log::install(); }
  void TearDown() override { file_guard::replace_protected_paths({}); }

  fs::path T() const { return dir_ / "T"; }
  fs::path U() const { return dir_ / "U"; }
  fs::path H() const { return dir_ / "H"; }
  fs::path C() const { return dir_ / "C"; }
  fs::path S() const { return dir_ / "S"; }

  // id -> (safety, total, paths relative to the scratch folder with their sizes)
  struct Found {
    std::string safety;
    std::uint64_t total = 0;
    std::vector<std::pair<std::string, std::uint64_t>> items;
  };
  std::map<std::string, Found> scan() {
    std::map<std::string, Found> out;
    for (const auto& c : scan_junk().categories) {
      Found f{std::string(safety_text(c.safety)), c.total_size, {}};
      for (const auto& i : c.paths)
        f.items.emplace_back(fs::path(i.path).lexically_relative(dir_.path()).string(), i.size);
      out[c.id] = f;
    }
    return out;
  }

  ScratchDir dir_;
  bool made_ = [this] {
    for (const char* d : {"T", "U", "H", "C", "S", "G", "data"}) fs::create_directories(dir_ / d);
    return true;
  }();
  ScopedEnv tmp_{"TMPDIR", T().string()};
  ScopedEnv system_{"KESTRAV_SYSTEM_TEMP", ""};
  ScopedEnv local_{"LOCALAPPDATA", nullptr};
  ScopedEnv profile_{"USERPROFILE", U().string()};
  ScopedEnv home_{"HOME", H().string()};
  ScopedEnv cache_{"XDG_CACHE_HOME", C().string()};
  ScopedEnv state_{"XDG_STATE_HOME", S().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "G").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  // Two days on: the fixture's files, just made, count as left alone in the temporary folders.
  ScopedEnv now_{kTestNowVariable, std::to_string(::time(nullptr) + 2 * 86400)};
};

TEST_F(Junk, ScanFindsEachCategoryInItsRoots) {
  put(T() / "x.tmp", std::string(10, 'x'));
  put(T() / "y" / "a", std::string(5, 'a'));
  put(T() / "y" / "b", std::string(7, 'b'));
  ASSERT_EQ(::mkfifo((T() / "pipe").c_str(), 0600), 0);  // never an item
  fs::create_directory_symlink(H(), T() / "link");       // neither listed nor followed
  fs::create_directories(U() / "Projects" / "p" / "BUILD" / "node_modules" / "m");
  put(U() / "Projects" / "p" / "BUILD" / "node_modules" / "m" / "i.js", "123");
  put(H() / "code" / "x" / "__pycache__" / "c.pyc", "12");

  auto found = scan();
  EXPECT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.contains("system_temp"));
  EXPECT_EQ(found["system_temp"].safety, "safe");
  EXPECT_EQ(found["system_temp"].total, 22u);
  EXPECT_EQ(found["system_temp"].items,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"T/y", 12}, {"T/x.tmp", 10}}));
  ASSERT_TRUE(found.contains("dev_artifacts"));
  EXPECT_EQ(found["dev_artifacts"].safety, "risky");
  EXPECT_EQ(found["dev_artifacts"].items, (std::vector<std::pair<std::string, std::uint64_t>>{
                                              {"U/Projects/p/BUILD", 3}, {"H/code/x/__pycache__", 2}}));

  // Crash dumps sit directly in a temporary folder; metadata files anywhere in the user folders,
  // which include the desktop that user-dirs.dirs names.
  put(T() / "a.DMP", "d");
  put(T() / "sub" / "b.dmp", "dd");
  put(U() / "Documents" / "deep" / "THUMBS.DB", "th");
  put(U() / "Documents" / "myThumbs.db", "no");
  put(dir_ / "G" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  put(H() / "Schreibtisch" / ".DS_Store", "dsstore");
  put(H() / "Desktop" / "Thumbs.db", "not the desktop any more");
  // Caches and state: each entry of the cache is an item of exactly one category.
  put(C() / "thumbnails" / "normal" / "a.png", "1234");
  put(C() / "fontconfig" / "f", "123");
  put(C() / "pip" / "http" / "w", "12");
  put(C() / "google-chrome" / "Default" / "Cache" / "data_0", "123456");
  put(S() / "app" / "deep" / "z.log", "1");
  put(S() / "app" / "z.log.old", "1");

  found = scan();
  EXPECT_EQ(found["crash_dumps"].items, (std::vector<std::pair<std::string, std::uint64_t>>{{"T/a.DMP", 1}}));
  EXPECT_EQ(found["os_metadata"].items, (std::vector<std::pair<std::string, std::uint64_t>>{
                                            {"H/Schreibtisch/.DS_Store", 7}, {"U/Documents/deep/THUMBS.DB", 2}}));
  EXPECT_EQ(found["thumbnails"].items,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"C/thumbnails/normal", 4}}));
  EXPECT_EQ(found["app_cache"].items, (std::vector<std::pair<std::string, std::uint64_t>>{{"C/fontconfig", 3}}));
  EXPECT_EQ(found["package_cache"].items, (std::vector<std::pair<std::string, std::uint64_t>>{{"C/pip/http", 2}}));
  EXPECT_EQ(found["browser_cache"].items,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"C/google-chrome/Default/Cache/data_0", 6}}));
  EXPECT_EQ(found["logs"].items, (std::vector<std::pair<std::string, std::uint64_t>>{{"S/app/deep/z.log", 1}}));
  // The dump directly in T is an item of two categories and counts in both.
  EXPECT_EQ(found["system_temp"].total, 22u + 1 + 2);

  // The command answers the categories in table order, with the grand total.
  InProcess p(dir_.path());
  auto r = p.call("junk_scan", Json::object());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> ids;
  std::uint64_t sum = 0;
  for (const auto& c : (*r)["categories"]) {
    ids.push_back(c["id"]);
    sum += c["total_size"].get<std::uint64_t>();
    EXPECT_EQ(c["item_count"], c["paths"].size());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"system_temp", "package_cache", "crash_dumps", "os_metadata",
                                           "browser_cache", "app_cache", "thumbnails", "logs", "dev_artifacts"}));
  EXPECT_EQ((*r)["total_size"], sum);
  const auto y = fs::symlink_status(T() / "y");
  ASSERT_TRUE(fs::is_directory(y));
  struct stat st {};
  ASSERT_EQ(::lstat((T() / "y").c_str(), &st), 0);
  // The folder's record: its identity, with its birth time where the file system reports one.
  Json seen = {{"kind", "folder"}, {"dev", st.st_dev}, {"ino", st.st_ino}};
  if (auto born = kestrav::platform::stat_path(T() / "y", false); born && born->btime) {
    seen["btime"] = born->btime->sec;
    seen["btime_nsec"] = born->btime->nsec;
  }
  EXPECT_EQ((*r)["categories"][0]["paths"][0].dump(),
            Json({{"path", (T() / "y").string()}, {"size", 12}, {"is_dir", true}, {"seen", seen}}).dump());
}

TEST_F(Junk, TemporaryFoldersAreSearchedOnceAndOnlyForOwnEntries) {
  ScopedEnv local{"LOCALAPPDATA", dir_.path().string()};  // LOCALAPPDATA/Temp ...
  fs::create_directory_symlink(T(), dir_ / "Temp");       // ... is T again
  ScopedEnv system{"KESTRAV_SYSTEM_TEMP", (dir_ / "V").string()};
  put(T() / "mine", "1");
  put(dir_ / "V" / "old", "22");
  if (kestrav::testing::running_as_root()) {
    put(T() / "theirs", "333");
    ASSERT_EQ(::chown((T() / "theirs").c_str(), 65534, 65534), 0);
    put(T() / "theirs.dmp", "4444");
    ASSERT_EQ(::chown((T() / "theirs.dmp").c_str(), 65534, 65534), 0);
  }
  auto found = scan();
  EXPECT_EQ(found["system_temp"].items,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"V/old", 2}, {"T/mine", 1}}));
  EXPECT_FALSE(found.contains("crash_dumps"));
}

// Binds a unix socket at `path` and closes it: the socket file stays, as a crashed or running
// program's would.
void bind_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof(a.sun_path)) << path;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << std::strerror(errno);
  ::close(fd);
}

// The temporary folders as a running desktop has them: only what nothing has touched for a day
// and what holds no socket, pipe or device, is the user's own and is no system entry, is junk.
TEST(JunkTempFolders, OnlyLeftOverEntriesOfTheUserAreItems) {
  kestrav::testing::TempDir dir;
  const fs::path T = dir.path() / "T", V = dir.path() / "V";
  const std::int64_t now = ::time(nullptr);
  const std::int64_t later = now + 2 * 86400;  // the clock the first scan runs on
  const std::int64_t long_ago = now - 10 * 86400;
  auto old = [&](const fs::path& p) { kestrav::testing::set_times(p, long_ago, long_ago); };
  // Modified an hour before the first scan's "now": in use.
  auto fresh = [&](const fs::path& p) { kestrav::testing::set_times(p, later - 3600, later - 3600); };

  put(T / "old.tmp", "12345");
  put(T / "old.dmp", "dump");
  put(T / "fresh.tmp", "1");
  put(T / "fresh.dmp", "1");
  put(T / "left" / "a" / "b.bin", std::string(100, 'b'));
  put(T / "left" / "c.bin", std::string(20, 'c'));
  // One file fourteen levels down, past the depth sizes are measured to, keeps its folder.
  fs::path deep = T / "checkout";
  for (int i = 0; i < 14; ++i) deep /= "d";
  put(deep / "edited.c", "x");
  put(T / "checkout" / "README", "r");
  put(T / "session" / "data", "s");  // a socket beside old files
  bind_socket(T / "session" / "sock");
  bind_socket(T / "bare.sock");
  put(T / "piped" / "data", "p");
  ASSERT_EQ(::mkfifo((T / "piped" / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((T / "fifo").c_str(), 0600), 0);
  for (const char* name : {".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix", ".Test-unix", "systemd-private-1f-x.service-Ab",
                           "tmux-0", "ssh-XXXXabcd", "snap-private-tmp"}) {
    put(T / name / "f", "1");
    old(T / name / "f");
    old(T / name);
  }
  put(T / ".X0-lock", "  1234\n");
  put(T / "krb5cc_1000", "ticket");
  put(V / "old-v" / "x", "123");
  put(V / "systemd-private-2e-y.service-Cd" / "tmp" / "x", "1");
  put(V / "fresh-v" / "x", "1");
  if (kestrav::testing::running_as_root()) {
    put(T / "theirs" / "x", "1");
    ASSERT_EQ(::chown((T / "theirs").c_str(), 65534, 65534), 0);
    put(T / "theirs.dmp", "1");
    ASSERT_EQ(::chown((T / "theirs.dmp").c_str(), 65534, 65534), 0);
  }
  for (const auto& p : {T / "old.tmp", T / "old.dmp", T / "left" / "a" / "b.bin", T / "left" / "a", T / "left",
                        T / "checkout" / "README", T / "checkout"}) {
    old(p);
  }
  for (const auto& p : {deep / "edited.c", T / "fresh.tmp", T / "fresh.dmp", V / "fresh-v" / "x"}) fresh(p);

  // The temporary-folder categories of a scan: id -> [(name relative to the fixture, size)].
  auto temp_items = [&](Program& p) {
    std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>> out;
    auto r = p.call("junk_scan");
    EXPECT_TRUE(r.ok()) << r.error();
    for (const auto& c : r.value["categories"]) {
      auto& items = out[c["id"].get<std::string>()];
      for (const auto& i : c["paths"]) {
        fs::path path = i["path"].get<std::string>();
        if (path.string().starts_with(dir.path().string()))
          items.emplace_back(path.lexically_relative(dir.path()).string(), i["size"].get<std::uint64_t>());
      }
    }
    return out;
  };
  kestrav::testing::ProgramOptions o;
  o.env["TMPDIR"] = T.string();
  o.env["KESTRAV_SYSTEM_TEMP"] = V.string();
  o.unset = {"USERPROFILE", "LOCALAPPDATA"};
  o.env[kTestNowVariable] = std::to_string(later);
  {
    Program p(o);
    ASSERT_TRUE(p.ready());
    auto found = temp_items(p);
    EXPECT_EQ(found["system_temp"], (std::vector<std::pair<std::string, std::uint64_t>>{
                                        {"T/left", 120}, {"T/old.tmp", 5}, {"T/old.dmp", 4}, {"V/old-v", 3}}));
    EXPECT_EQ(found["crash_dumps"], (std::vector<std::pair<std::string, std::uint64_t>>{{"T/old.dmp", 4}}));
  }
  // On the real clock everything was changed just now (the change time cannot be set back):
  // nothing is junk, however old its modification time.
  o.env.erase(kTestNowVariable);
  Program p(o);
  ASSERT_TRUE(p.ready());
  auto found = temp_items(p);
  EXPECT_EQ(found["system_temp"], (std::vector<std::pair<std::string, std::uint64_t>>{}));
  EXPECT_EQ(found["crash_dumps"], (std::vector<std::pair<std::string, std::uint64_t>>{}));
}

TEST(JunkTempFolders, SystemEntriesByName) {
  for (const char* name : {".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix", ".Test-unix", "systemd-private-abc",
                           "snap-private-tmp", "tmux-1000", "ssh-AbCdEf", "krb5cc_1000", ".X0-lock", ".X1024-lock",
                           "serverauth.XyZ", ".s.PGSQL.5432.lock", "lost+found"}) {
    EXPECT_TRUE(temp_system_entry(name)) << name;
  }
  for (const char* name : {"", "build-1", ".X-lock", ".Xa-lock", ".X11-unix2", "my.tmp", "systemd", "x.X0-lock"}) {
    EXPECT_FALSE(temp_system_entry(name)) << name;
  }
}

TEST_F(Junk, NamePatterns) {
  struct Case {
    std::string name, pattern;
    bool match;
  };
  const std::vector<Case> cases = {
      {"a.DMP", "*.dmp", true},
      {"a.dmp.bak", "*.dmp", false},
      {"dmp", "*.dmp", false},
      {".dmp", "*.dmp", true},
      {"BERICHT.ÄRGER", "*.ärger", true},
      {"THUMBS.DB", "Thumbs.db", true},
      {"xThumbs.db", "Thumbs.db", false},
      {"Thumbs.db ", "Thumbs.db", false},
      {"DESKTOP.INI", "desktop.ini", true},
      {"Ä.db", "ä.db", false},
      {"ä.db", "ä.db", true},
  };
  for (const auto& c : cases) EXPECT_EQ(name_matches(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// A folder chain of `levels` folders below `root`; answers the innermost.
fs::path chain(const fs::path& root, int levels) {
  fs::path p = root;
  for (int i = 0; i < levels; ++i) p /= "d" + std::to_string(i);
  fs::create_directories(p);
  return p;
}

TEST_F(Junk, WalksStopAtTheirDepthLimits) {
  // Folder names are compared in the root's listing and eight levels below it, not nine.
  fs::create_directories(chain(H() / "src" / "a", 7) / "dist");
  fs::create_directories(chain(H() / "src" / "b", 8) / "dist");
  std::vector<JunkItem> items;
  collect_by_folder_name((H() / "src").string(), {"dist"}, items, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(fs::path(items[0].path).lexically_relative(H() / "src" / "a").string().substr(0, 2), "d0");

  // Patterns: sixteen levels below the root, not seventeen.
  put(chain(S() / "a", 15) / "x.log", "1");
  put(chain(S() / "b", 16) / "x.log", "1");
  items.clear();
  collect_by_pattern(JunkRoot{S().string(), false, {}}, S().string(), {"*.log"}, true, items, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].path.starts_with((S() / "a").string())) << items[0].path;

  // Measuring: a whole entry counts twelve levels below it, a development folder sixteen.
  put(chain(C() / "e", 12) / "f", "12345");
  put(chain(C() / "e", 13) / "g", "1");
  std::uint64_t total = 0, count = 0;
  dir_size((C() / "e").string(), 0, 12, total, count);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(count, 1u);
  total = count = 0;
  dir_size((C() / "e").string(), 0, 16, total, count);
  EXPECT_EQ(total, 6u);
}

TEST_F(Junk, CleanUsesRecordedSizesOnlyWhenThereIsOnePerPath) {
  put(T() / "x.tmp", std::string(10, 'x'));
  put(T() / "y" / "a", std::string(5, 'a'));
  put(T() / "y" / "b", std::string(7, 'b'));
  InProcess p(dir_.path());
  auto r = p.call(
      "junk_clean",
      Json{{"request",
            {{"paths", {(T() / "x.tmp").string(), (T() / "y").string()}}, {"sizes", {10, 12}}, {"task_id", "j"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"deleted", 2},
                      {"freed", 22},
                      {"errors", Json::array()},
                      {"done", {(T() / "x.tmp").string(), (T() / "y").string()}},
                      {"failed", Json::array()}}));
  EXPECT_FALSE(fs::exists(T() / "x.tmp"));
  EXPECT_FALSE(fs::exists(T() / "y"));
  EXPECT_EQ(p.progress("j").back()["stage"], "done");
  EXPECT_EQ(p.log_entries().back().detail, "deleted 2 items, freed 22 bytes, 0 errors");
  EXPECT_TRUE(p.log_entries().back().success);

  // One size short: every path is measured again, permanently deleted this time.
  p.set_preference("delete_to_trash", "false");
  put(T() / "x.tmp", std::string(10, 'x'));
  put(T() / "y" / "a", std::string(5, 'a'));
  r = p.call(
      "junk_clean",
      Json{{"request",
            {{"paths", {(T() / "x.tmp").string(), (T() / "y").string()}}, {"sizes", {1000}}, {"task_id", "k"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["deleted"], 2);
  EXPECT_EQ((*r)["freed"], 15);
  EXPECT_FALSE(fs::exists(T() / "y"));

  auto none = p.call("junk_clean", Json{{"request", {{"paths", Json::array()}, {"task_id", "n"}}}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"deleted":0,"freed":0,"errors":[],"done":[],"failed":[]})");
  ASSERT_EQ(p.progress("n").size(), 1u);
  EXPECT_EQ(p.log_entries().back().detail, "deleted 0 items, freed 0 bytes, 0 errors");

  auto bad = p.call("junk_clean", Json{{"request", {{"paths", Json::array()}, {"sizes", {-1}}, {"task_id", "b"}}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `request` for command `junk_clean`: ")) << bad.error();
}

TEST_F(Junk, CleanNeverDeletesProtectedItemsOrFoldersHoldingThem) {
  put(T() / "keep" / "inner" / "precious.txt", "p");
  put(T() / "keep" / "other.txt", "o");
  put(T() / "self.txt", "s");
  fs::create_directory_symlink(T() / "keep", T() / "link");
  file_guard::insert_protected_entry(
      file_guard::protected_entry_for((T() / "keep" / "inner" / "precious.txt").string()));
  file_guard::insert_protected_entry(file_guard::protected_entry_for((T() / "self.txt").string()));
  const std::string prot = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: ";
  for (bool trash : {true, false}) {
    InProcess p(dir_.path());
    p.set_preference("delete_to_trash", trash ? "true" : "false");
    auto r = p.call("junk_clean",
                    Json{{"request",
                          {{"paths", {(T() / "keep").string(), (T() / "self.txt").string(), (T() / "link").string()}},
                           {"task_id", "p"}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["deleted"], 0) << trash;
    EXPECT_EQ((*r)["errors"][0], prot + (T() / "keep").string());
    EXPECT_EQ((*r)["errors"][1], prot + (T() / "self.txt").string());
    EXPECT_TRUE((*r)["errors"][2].get<std::string>().starts_with("SYMLINK_REFUSED: ")) << (*r)["errors"][2];
    EXPECT_EQ(p.log_entries().back().error, prot + (T() / "keep").string());
    EXPECT_TRUE(fs::exists(T() / "keep" / "inner" / "precious.txt"));
    EXPECT_TRUE(fs::exists(T() / "keep" / "other.txt"));
    EXPECT_TRUE(fs::exists(T() / "self.txt"));
  }
}

}  // namespace
