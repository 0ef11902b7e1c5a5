// The disk guard: protected paths, disks, the disk root, the I/O monitor and drive health.

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "modules/disk_guard/disks.h"
#include "modules/disk_guard/health.h"
#include "modules/disk_guard/protected_paths.h"
#include "modules/disk_guard/top_files.h"
#include "modules/file_guard/file_guard.h"
#include "platform/disks.h"
#include "platform/folder_walk_ahead.h"
#include "platform/volumes.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"
#include "support/program.h"

namespace db = kestrav::db;
namespace dg = kestrav::disk_guard;
namespace fg = kestrav::file_guard;
namespace fs = std::filesystem;
using kestrav::AppState;
using kestrav::Json;
using kestrav::testing::FakeApp;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::StarvedPool;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::StartsWith;

namespace {

// A database built the way the program builds it.
struct GuardDb {
  // Members are initialised in declaration order before this body runs, so dir and path already
  // exist when create opens the database. Taking the pool from AppState gives the tests the same
  // schema and connection settings as the program.
  GuardDb() {
    auto s = AppState::create(path);
    EXPECT_TRUE(s) << s.error().text();
    pool = s->db;
  }
  // The set of protected paths is shared by the whole process and is not part of the database.
  // Without emptying it here, the paths of one test would still be protected in the next one.
  ~GuardDb() { fg::replace_protected_paths({}); }
  // A failed ASSERT in a helper returns from the helper alone. The calling test carries on, with
  // the failure recorded.
  void exec(const std::string& sql) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }
  std::int64_t num(const std::string& sql) { return (*pool->get())->query_int(sql).value(); }
  std::vector<std::string> column(const std::string& sql) {
    // The connection is declared before the statement, so the statement is destroyed first, while
    // its connection is still held.
    auto c = pool->get();
    auto st = (*c)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    std::vector<std::string> out;
    while (st && *st->step()) out.push_back(st->column_text(0));
    return out;
  }
  // A failure is reported here and then read as 0 added, so callers can compare the count
  // directly.
  std::uint64_t add(const std::vector<std::string>& paths) {
    auto r = dg::add_protected_paths(pool, paths);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(0);
  }
  std::vector<dg::ProtectedPathEntry> list() {
    auto r = dg::list_protected_paths(pool);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<dg::ProtectedPathEntry>{});
  }

  // The order of these members matters: path is built from dir, and on destruction the pool
  // reference goes before dir does.
  TempDir dir;
  std::string path = (dir.path() / "kestrav.db").string();
  std::shared_ptr<db::Pool> pool;
};

// Activity-log rows of the disk guard in a program's database, oldest first, as
// "action|detail|success".
std::vector<std::string> guard_log_rows(const fs::path& database) {
  // This reads through a read-only SQLite connection of its own, apart from the connections of the
  // running program. COALESCE is needed because joining NULL with || gives NULL in SQL, and a null
  // text pointer must not reach the std::string constructor.
  std::vector<std::string> out;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT action || '|' || COALESCE(detail, '<null>') || '|' || success FROM operation_logs "
                       "WHERE module = 'disk_guard' ORDER BY id",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement has to be finalized before the close, because sqlite3_close refuses a
    // connection that still has statements. Finalizing a null statement does nothing, so the path
    // where the prepare failed needs no extra test.
    sqlite3_finalize(st);
  }
  // The close stands outside the success branch because sqlite3_open_v2 usually hands out a handle
  // even when opening fails, and that handle must be released too.
  sqlite3_close(raw);
  return out;
}

// The log gate would drop rows on a nearly full test disk; the gate has tests of its own.
void open_the_log_gate(const Program& p) {
  // A threshold of 255 percent lies above any usage a disk can reach, so rows are written however
  // full the test disk is. Tests that compare log rows call this before the actions they want
  // logged.
  auto r = p.call_json("set_preference", {{"key", "log_disk_threshold_pct"}, {"value", "255"}});
  ASSERT_EQ(r.status, 200) << r.raw;
}

}  // namespace

// ---- Protected paths --------------------------------------------------------------------------

TEST(ProtectedPaths, AddKeysEachPathOnceAndKeepsTheFirstRow) {
  GuardDb d;
  EXPECT_EQ(d.add({"C:\\Data\\"}), 1u);
  EXPECT_EQ(d.add({"c:/data", "C:\\DATA"}), 0u);            // the same key: nothing changes
  EXPECT_EQ(d.add({"  D:\\Keep  ", "", " \t\u3000"}), 1u);  // trimmed; blank entries pass over
  EXPECT_EQ(d.add({"D:\\", "/srv/Share/", "/"}), 3u);
  EXPECT_EQ(d.add({}), 0u);

  // The display path is the text as sent, less the blanks around it. The name is the last part
  // after a forward slash: /srv/Share/ gives Share. A path written with backslashes has no such
  // part and is its own name, and so is the root.
  EXPECT_EQ(d.column("SELECT path || '|' || display_path || '|' || name FROM protected_files ORDER BY rowid"),
            (std::vector<std::string>{"c:/data|C:\\Data\\|C:\\Data\\", "d:/keep|D:\\Keep|D:\\Keep", "d:|D:\\|D:\\",
                                      "/srv/share|/srv/Share/|Share", "|/|/"}));
  // Adding changes the set in memory as well as the table. It holds 1 + 1 + 3 = 5 keys, one for
  // each row, and a lookup ignores case.
  EXPECT_TRUE(fg::PROTECTED_PATHS().contains("c:/data"));
  EXPECT_TRUE(fg::is_protected("/SRV/share"));
  EXPECT_EQ(fg::PROTECTED_PATHS().size(), 5u);
}

TEST(ProtectedPaths, AFailedInsertIsPassedOverAndNotCounted) {
  GuardDb d;
  // RAISE(ABORT) undoes just the refused INSERT and leaves a surrounding transaction usable, so
  // the next path can still be stored. The refused path must stay out of the set too, or it would
  // be protected until a restart and then no longer.
  d.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON protected_files WHEN NEW.display_path = '/bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(d.add({"/bad", "/good"}), 1u);
  EXPECT_FALSE(fg::is_protected("/bad"));
  EXPECT_TRUE(fg::is_protected("/good"));
}

TEST(ProtectedPaths, RemoveKeysTheTextAsSentAndChangesTheSetOnlyAfterTheDelete) {
  GuardDb d;
  ASSERT_EQ(d.add({"C:\\Data"}), 1u);
  // Adding trims its input but removing does not, so this text has the key " c:/data" and matches
  // no row. Removing something that is not there counts as success, which is why the result is
  // true while the row and the protection remain.
  EXPECT_TRUE(dg::remove_protected_path(d.pool, " C:\\Data"));  // the blank stays in the key
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM protected_files"), 1);
  EXPECT_TRUE(fg::is_protected("C:\\Data"));

  EXPECT_TRUE(dg::remove_protected_path(d.pool, "c:/DATA/"));
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM protected_files"), 0);
  EXPECT_FALSE(fg::is_protected("C:\\Data"));
  EXPECT_TRUE(dg::remove_protected_path(d.pool, "c:/DATA/"));  // not protected: no error

  ASSERT_EQ(d.add({"/kept"}), 1u);
  // Without its table the delete fails. Had the set been changed first, the caller would be told
  // of a failure while the path had already lost its protection.
  d.exec("DROP TABLE protected_files");
  auto failed = dg::remove_protected_path(d.pool, "/kept");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "delete failed: no such table: protected_files");
  EXPECT_TRUE(fg::is_protected("/kept"));
  auto listed = dg::list_protected_paths(d.pool);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "prepare failed: no such table: protected_files");
}

TEST(ProtectedPaths, ListIsNewestFirstWithOneTimeForOneCall) {
  GuardDb d;
  // SQLite keeps the text 'x' even in a column meant for numbers, so such a row can exist in a
  // database. Listing has to cope with it without failing as a whole.
  d.exec("INSERT INTO protected_files VALUES ('/old', '/old', 'old', 100), ('/odd', '/odd', 'odd', 'x')");
  ASSERT_EQ(d.add({"/b/first", "/b/second"}), 2u);
  auto list = d.list();
  ASSERT_EQ(list.size(), 3u);  // the row whose time is not a number is passed over
  EXPECT_EQ(list[0].added_at, list[1].added_at);
  EXPECT_GT(list[0].added_at, 1'700'000'000);
  std::vector<std::string> fresh = {list[0].path, list[1].path};
  // The two new rows share one time, so their order among themselves is not fixed. They are sorted
  // before the comparison, which then checks just that both come ahead of the old row.
  std::sort(fresh.begin(), fresh.end());
  EXPECT_EQ(fresh, (std::vector<std::string>{"/b/first", "/b/second"}));
  EXPECT_EQ(Json(dg::to_json(list[2])).dump(), R"({"path":"/old","name":"old","added_at":100})");
}

TEST(ProtectedPaths, NoConnectionIsADbErrorAndChangesNothing) {
  GuardDb d;
  // No connection can be had from this pool, so each of the three calls fails before it reaches
  // the table. The checks look at the start of the message alone, and the last one shows that the
  // set in memory was left as it was.
  StarvedPool starved(d.path);
  auto added = dg::add_protected_paths(starved.pool, {"/x"});
  auto removed = dg::remove_protected_path(starved.pool, "/x");
  auto listed = dg::list_protected_paths(starved.pool);
  ASSERT_FALSE(added);
  ASSERT_FALSE(removed);
  ASSERT_FALSE(listed);
  for (const auto& text : {added.error(), removed.error(), listed.error()}) {
    EXPECT_THAT(text, StartsWith("db error: timed out waiting for connection"));
  }
  EXPECT_FALSE(fg::is_protected("/x"));
}

TEST(ProtectedPaths, StartUpLoadsEveryRowWithItsCanonicalKey) {
  GuardDb d;
  ScratchDir files;
  // The scratch folder may itself be reached through a symbolic link. Starting from its canonical
  // path keeps the link L as the one difference between the two spellings tested below.
  const fs::path real = fs::canonical(files.path());
  fs::create_directories(real / "F");
  fs::create_directory_symlink(real / "F", real / "L");
  // The file a.iso is not created, so its canonical key has to be found from a path that does not
  // exist. The second row has a key that does not fit its display path, which shows that loading
  // builds the key from the display path and ignores the stored one.
  d.exec("INSERT INTO protected_files VALUES ('" + fg::normalize_protected_path((real / "F/./a.iso").string()) +
         "', '" + (real / "F/./a.iso").string() + "', 'a.iso', 1), ('stale', '/Other/', 'Other', 2)");
  // Loading replaces the set and does not add to it: an entry with no row behind it must be gone
  // afterwards.
  fg::replace_protected_paths({"left-over"});
  dg::load_protected_paths(d.pool);
  EXPECT_FALSE(fg::is_protected("left-over"));
  EXPECT_TRUE(fg::is_protected(real / "F" / "a.iso"));
  EXPECT_TRUE(fg::is_protected(real / "L" / "a.iso"));
  EXPECT_TRUE(fg::is_protected("/other"));  // keyed by its display path, as stored rows always were
  EXPECT_FALSE(fg::is_protected("stale"));
}

TEST(ProtectedPathsBridge, AddListRemoveAndTheirLogRows) {
  ScratchDir files;
  const std::string F = fs::canonical(files.path()).string();
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  open_the_log_gate(p);

  // The inner braces make a JSON array of one string. The call further down leaves them out and so
  // sends a bare string, which is refused as not being a sequence.
  auto first = p.call_json("diskguard_protect_add", {{"paths", {F + "/Data/"}}});
  EXPECT_EQ(first.raw, "1");
  auto again = p.call_json("diskguard_protect_add", {{"paths", {F + "/DATA"}}});
  EXPECT_EQ(again.raw, "0");
  auto list = p.call("diskguard_protect_list");
  ASSERT_EQ(list.status, 200) << list.raw;
  ASSERT_EQ(list.value.size(), 1u);
  // The list gives the display path as it was first sent, with its capital and its last slash, and
  // not the key.
  EXPECT_EQ(list.value[0]["path"], F + "/Data/");
  EXPECT_EQ(list.value[0]["name"], "Data");
  // The order of the keys is checked too. An object sorted by key would begin with added_at.
  EXPECT_EQ(std::vector<std::string>({"path", "name", "added_at"}),
            (std::vector<std::string>{list.value[0].begin().key(), std::next(list.value[0].begin()).key(),
                                      std::next(list.value[0].begin(), 2).key()}));

  auto bad = p.call_json("diskguard_protect_add", {{"paths", F}});
  EXPECT_EQ(bad.error(), "invalid args `paths` for command `diskguard_protect_add`: invalid type: string \"" + F +
                             "\", expected a sequence");
  auto removed = p.call_json("diskguard_protect_remove", {{"path", F + "/data"}});
  EXPECT_EQ(removed.raw, "null");
  EXPECT_EQ(p.call("diskguard_protect_list").raw, "[]");

  // Two rows remain from all these calls: an add that changed nothing is still logged, while the
  // refused add, the lists and the removal leave no row.
  EXPECT_EQ(guard_log_rows(p.data_dir() / "kestrav.db"),
            (std::vector<std::string>{"protect_add|added=1|1", "protect_add|added=0|1"}));
  EXPECT_EQ(p.terminate(), 0);
}

// ---- Disks --------------------------------------------------------------------------------------

TEST(Disks, OnlyBlockDeviceMountsCountAndEachDeviceOnce) {
  // These are lines of Linux's mountinfo. The third field is the device number, the fourth the
  // folder of the file system that is mounted, the fifth the mount point. The type and the source
  // follow a lone dash, which must be searched for because optional fields such as shared:5 may
  // stand before it. A blank in a path is written \040.
  const std::string table =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "29 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
      "40 28 254:0 /srv/data /mnt/bound rw - ext4 /dev/vda rw\n"            // a bind mount of the root disk
      "41 28 8:17 /photos /media/bound\\040first rw - ext4 /dev/sdb1 rw\n"  // bound before the whole file system
      "42 28 8:17 / /media/My\\040Disk rw shared:5 - ext4 /dev/sdb1 rw\n"
      "43 28 0:45 / /home rw - btrfs /dev/sdc2 rw,subvol=/home\n"  // btrfs: an anonymous device number
      "44 28 0:46 / /var/lib/docker rw - overlay overlay rw\n"
      "garbage\n";
  auto mounts = kestrav::platform::parse_mount_table(table);
  // Nine lines give eight mounts, since the unreadable last line is dropped without failing the
  // rest. The indexes below count from 0 in the order of the table.
  ASSERT_EQ(mounts.size(), 8u);
  EXPECT_EQ(mounts[5].point, "/media/My Disk");
  EXPECT_EQ(mounts[5].source, "/dev/sdb1");
  EXPECT_EQ(mounts[3].root, "/srv/data");
  EXPECT_EQ(mounts[1].major, 254u);

  // The device is looked up by its source and not taken from the table. For btrfs the table says
  // 0:45, while /dev/sdc2 is really 8:34, the number its counters are filed under.
  const std::map<std::string, kestrav::platform::DeviceNumber> devices = {
      {"/dev/vda", {254, 0}}, {"/dev/sdb1", {8, 17}}, {"/dev/sdc2", {8, 34}}};
  // A source that is no block device gives nullopt, which removes proc, tmpfs and overlay from the
  // selection.
  auto disks = kestrav::platform::select_disk_mounts(mounts, [&](const kestrav::platform::Mount& m) {
    auto it = devices.find(m.source);
    return it == devices.end() ? std::nullopt : std::optional(it->second);
  });
  std::vector<std::string> points;
  for (const auto& d : disks) points.push_back(d.mount.point.string() + "@" + std::to_string(d.device.second));
  // Where a device is mounted more than once, the mount of its whole file system wins, wherever it
  // stands. /dev/sdb1 is first seen as a bind of /photos, yet the later mount with root "/" is
  // chosen. The number after the @ is the minor device number.
  EXPECT_EQ(points, (std::vector<std::string>{"/@0", "/media/My Disk@17", "/home@34"}));
}

TEST(Disks, CountersAreSectorsTimes512AndLabelsAreDecoded) {
  // After the name come reads, merged reads, sectors read and read time, then the same four for
  // writes. For sdb1 the sectors are 10 and 20, giving 5120 and 10240 bytes. A line that stops
  // after the write time is enough; one without usable numbers is dropped.
  auto stats = kestrav::platform::parse_disk_stats(
      " 254       0 vda 63220 8447 3747978 25011 45655 21244 7654616 52902 0 16260 80591 9469 98 2836856 1799\n"
      "   8      17 sdb1 1 2 10 4 5 6 20 8\n"
      "   7       0 loop0 broken line\n");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats.at({254, 0}), std::make_pair(std::uint64_t{3747978} * 512, std::uint64_t{7654616} * 512));
  EXPECT_EQ(stats.at({8, 17}), std::make_pair(std::uint64_t{5120}, std::uint64_t{10240}));
  EXPECT_EQ(kestrav::platform::decode_label_name("My\\x20Disk\\x2fA"), "My Disk/A");
  // An escape needs two hex digits. One that is cut short stays in the name as it stands.
  EXPECT_EQ(kestrav::platform::decode_label_name("odd\\x2"), "odd\\x2");
}

TEST(Disks, SpaceFiguresOfARecord) {
  struct Case {
    std::uint64_t total, available, used;
    double ratio;
  };
  // The ratio is used of used + available: blocks held back for root (total 500 below) count
  // neither way.
  for (const auto& c : {Case{0, 0, 0, 0.0}, Case{0, 5, 0, 0.0}, Case{100, 150, 0, 0.0}, Case{400, 100, 300, 0.75},
                        Case{500, 100, 300, 0.75}, Case{500, 0, 480, 1.0}}) {
    kestrav::platform::Disk disk{"/m", "Label", "ext4", c.total, c.available, c.used, true, 0, 0};
    auto info = dg::disk_info_of(disk);
    EXPECT_EQ(info.total_bytes, c.total);
    EXPECT_EQ(info.used_bytes, c.used) << c.total << "/" << c.available;
    EXPECT_EQ(info.available_bytes, c.available);
    // With 300 used and 100 available the ratio is 300 / 400 = 0.75, whether the total is 400 or
    // 500. With 480 used and none available the disk is full at 1.0, although 480 of 500 would be
    // 0.96. Where used and available are both 0 the result must be 0, not a division by zero.
    EXPECT_DOUBLE_EQ(info.usage_ratio, c.ratio) << c.total << "/" << c.available << "/" << c.used;
  }
  kestrav::platform::Disk disk{"/m", "Label", "ext4", 500, 100, 300, true, 0, 0};
  EXPECT_EQ(dg::to_json(dg::disk_info_of(disk)).dump(),
            R"({"mount_point":"/m","name":"Label","file_system":"ext4","total_bytes":500,"used_bytes":300,)"
            R"("available_bytes":100,"usage_ratio":0.75,"is_removable":true})");
}

TEST(Disks, SpaceOfAStatvfsLeavesTheRootReserveOut) {
  auto stat = [](std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail, unsigned long frsize,
                 unsigned long bsize) {
    // The empty braces zero the fields that are not set below, so no leftover stack contents can
    // influence the result.
    struct statvfs st {};
    st.f_blocks = blocks;
    st.f_bfree = bfree;
    st.f_bavail = bavail;
    st.f_frsize = frsize;
    st.f_bsize = bsize;
    return kestrav::platform::space_of(st);
  };
  // 1000 blocks of 4 KiB, 300 free of which 50 are root's: 700 used, 250 available, total 1000.
  auto reserved = stat(1000, 300, 250, 4096, 4096);
  EXPECT_EQ(reserved.total, 1000u * 4096);
  EXPECT_EQ(reserved.used, 700u * 4096);
  EXPECT_EQ(reserved.free, 250u * 4096);
  // The fragment size is the unit; the block size only where no fragment size is given.
  auto fragments = stat(10, 4, 4, 1024, 65536);
  EXPECT_EQ(fragments.total, 10u * 1024);
  EXPECT_EQ(fragments.used, 6u * 1024);
  EXPECT_EQ(stat(10, 4, 4, 0, 512).used, 6u * 512);
  // Nothing reserved; an empty file system; counts past the total are taken as the total.
  EXPECT_EQ(stat(100, 40, 40, 1, 1).used + stat(100, 40, 40, 1, 1).free, 100u);
  auto empty = stat(0, 0, 0, 4096, 4096);
  EXPECT_EQ(empty.total + empty.used + empty.free, 0u);
  // Here 12 free blocks of 10 are reported. The counts are unsigned, so 10 - 12 would wrap round
  // to a huge figure. Limiting the free count to the total first gives 0 used, and the 11
  // available become 10.
  auto odd = stat(10, 12, 11, 1, 1);
  EXPECT_EQ(odd.used, 0u);
  EXPECT_EQ(odd.free, 10u);
}

// Disk Info's root against df's own figures.
TEST(Disks, RootUsedAndPercentageAreDfs) {
  // The option -B1 makes df print bytes, so its figures compare with the program's without
  // rounding to larger blocks.
  auto df = kestrav::testing::run_command({"df", "-B1", "/"});
  if (df.status != 0) GTEST_SKIP() << "df is not available here: " << df.output;
  // "Filesystem 1B-blocks Used Available Use% Mounted on", then one line for "/": read from its
  // end, so that a source with spaces does not matter.
  std::istringstream lines(df.output);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  std::vector<std::string> words;
  std::istringstream split(last);
  for (std::string w; split >> w;) words.push_back(w);
  // Counted from the end, the mount point is word 1, the percentage 2, the available bytes 3, the
  // used bytes 4 and the total 5. Fewer words than that would make the subtractions below run
  // under zero.
  ASSERT_GE(words.size(), 5u) << df.output;
  ASSERT_EQ(words.back(), "/") << df.output;
  const double df_total = std::stod(words[words.size() - 5]);
  const double df_used = std::stod(words[words.size() - 4]);
  const double df_avail = std::stod(words[words.size() - 3]);
  // The ratio is computed anew because the percentage df prints is rounded to a whole number, too
  // coarse for a comparison within 1 %.
  const double df_ratio = df_used / (df_used + df_avail);

  std::optional<dg::DiskInfo> root;
  for (const auto& d : kestrav::platform::list_disks(kestrav::platform::DiskFigures::space)) {
    if (d.mount_point == "/") root = dg::disk_info_of(d);
  }
  ASSERT_TRUE(root) << "the test machine's root is expected on a block device";
  // The total does not move when other programs write, so it can be compared exactly, unlike the
  // figures below it.
  EXPECT_EQ(static_cast<double>(root->total_bytes), df_total) << df.output;
  // Within 1 % of df's figures: other writers may move them between the two readings.
  EXPECT_NEAR(static_cast<double>(root->used_bytes), df_used, df_used * 0.01) << df.output;
  EXPECT_NEAR(root->usage_ratio, df_ratio, df_ratio * 0.01) << df.output;
  // The sum may be smaller than the total, by the blocks reserved for root, but it must not exceed
  // it.
  EXPECT_LE(root->used_bytes + root->available_bytes, root->total_bytes);
}

TEST(Disks, ThisMachineListsItsRootOnceAndNoPseudoFileSystem) {
  auto disks = kestrav::platform::list_disks(kestrav::platform::DiskFigures::space);
  std::set<std::string> points;
  int roots = 0;
  for (const auto& d : disks) {
    // insert reports false for a value already in the set, so a mount point listed twice fails
    // here and is named in the message.
    EXPECT_TRUE(points.insert(d.mount_point).second) << d.mount_point;
    EXPECT_NE(d.file_system, "proc");
    EXPECT_NE(d.file_system, "tmpfs");
    EXPECT_NE(d.file_system, "overlay");
    if (d.mount_point == "/") {
      ++roots;
      EXPECT_GT(d.total_bytes, 0u);
      EXPECT_LE(d.available_bytes, d.total_bytes);
    }
  }
  EXPECT_EQ(roots, 1) << "the test machine's root is expected on a block device";
}

TEST(Disks, AFileSystemMountedTwiceIsListedOnceWithItsCounters) {
  auto disk = Mount::ext4(8);
  if (!disk) GTEST_SKIP() << "no mount rights here";
  ScratchDir elsewhere;
  fs::create_directories(disk->path() / "inner");
  // The bind mount shows a folder of the same file system at a second place. The listing has to
  // recognise both as one device and keep the mount of the whole file system.
  ASSERT_EQ(::mount((disk->path() / "inner").c_str(), elsewhere.path().c_str(), nullptr, MS_BIND, nullptr), 0);
  // The counters grow when data reaches the device and not when it enters the page cache. The sync
  // after this write is what lets the 1 MiB be expected in them.
  write_file(disk->path() / "inner" / "f.bin", std::string(1 << 20, 'x'));
  ::sync();
  // The listing is taken while the bind mount is still there. After the unmount there would be no
  // second mount left to leave out.
  auto counters = kestrav::platform::list_disks(kestrav::platform::DiskFigures::counters);
  ::umount2(elsewhere.path().c_str(), MNT_DETACH);
  int seen = 0;
  for (const auto& d : counters) {
    EXPECT_NE(d.mount_point, elsewhere.path().string());
    if (d.mount_point == disk->path().string()) {
      ++seen;
      EXPECT_EQ(d.file_system, "ext4");
      EXPECT_GE(d.written_bytes, 1u << 20);
      EXPECT_FALSE(d.removable);
    }
  }
  EXPECT_EQ(seen, 1);
}

TEST(DiskRoot, OnlyAnExistingFolderIsOpenedAsAFileAddress) {
  ScratchDir dir;
  fs::create_directories(dir / "My Disk#1");
  write_file(dir / "file.txt", "x");
  std::vector<std::vector<std::string>> started;
  // This stands in for starting a process. It keeps the arguments, so the test sees exactly what
  // would have been run and no file manager opens.
  kestrav::platform::Spawner record = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
    started.push_back(argv);
    return {};
  };

  auto opened = dg::open_disk_root((dir / "My Disk#1").string(), record);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, Json(nullptr));
  ASSERT_EQ(started.size(), 1u);
  // The path becomes a file address and so must be encoded: the blank turns into %20 and # into
  // %23. An unencoded # would begin a fragment, and the opener would look for a folder named "My
  // Disk".
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "file://" + dir.path().string() + "/My%20Disk%231"}));

  // A missing path, a plain file and an empty text are refused before anything is started, so the
  // count of starts stays at 1 below. The message is a colon, a blank and the path as sent, which
  // leaves ": " for the empty text.
  for (const std::string& bad : {(dir / "no/such").string(), (dir / "file.txt").string(), std::string("")}) {
    auto refused = dg::open_disk_root(bad, record);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), ": " + bad);
  }
  EXPECT_EQ(started.size(), 1u);

  kestrav::platform::Spawner broken = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  EXPECT_EQ(dg::open_disk_root(dir.path().string(), broken).error(), ": No such file or directory (os error 2)");
  // The encoding works on UTF-8 bytes: ü is the two bytes C3 and BC and gives two escapes. Slashes
  // stay, since they separate the parts of the path.
  EXPECT_EQ(dg::file_uri("/a b/ü%?"), "file:///a%20b/%C3%BC%25%3F");
}

// ---- I/O monitor --------------------------------------------------------------------------------

TEST(IoMonitor, RatesAreDifferencesToThePreviousSample) {
  using kestrav::platform::Disk;
  auto disk = [](std::string point, std::uint64_t read, std::uint64_t written) {
    return Disk{std::move(point), "L", "ext4", 0, 0, 0, false, read, written};
  };
  auto rates = [](const dg::IoSample& s) {
    std::vector<std::string> out;
    for (const auto& r : s.rates) {
      out.push_back(r.mount_point + ":" + std::to_string(r.read_bytes_per_sec) + "/" +
                    std::to_string(r.write_bytes_per_sec));
    }
    return out;
  };
  // The last argument marks the first sample. With no earlier counters to compare, the rates are 0
  // and the counters are kept for the next call. Further down the same result comes from empty
  // counters without the mark.
  auto first = dg::sample_disk_io({disk("/", 100, 50)}, {}, true);
  EXPECT_EQ(rates(first), (std::vector<std::string>{"/:0/0"}));
  // Later: a plain difference, a new disk at 0, a counter that went backwards at 0.
  auto second = dg::sample_disk_io({disk("/", 400, 70), disk("/usb", 9000, 9000)}, first.counters, false);
  // The rates are 400 - 100 = 300 read and 70 - 50 = 20 written. No time is passed in, so a
  // difference is a rate per second only if the samples are a second apart. The new disk starts at
  // 0, or everything since it was plugged in would look like one second's traffic.
  EXPECT_EQ(rates(second), (std::vector<std::string>{"/:300/20", "/usb:0/0"}));
  auto third = dg::sample_disk_io({disk("/", 10, 80), disk("/usb", 9100, 9000)}, second.counters, false);
  // The read counter fell from 400 to 10, as after a device was replaced. Subtracting unsigned
  // numbers would wrap to an enormous rate, so 0 is given. The write counter is judged by itself
  // and still gives 80 - 70 = 10.
  EXPECT_EQ(rates(third), (std::vector<std::string>{"/:0/10", "/usb:100/0"}));
  EXPECT_EQ(rates(dg::sample_disk_io({disk("/", 10, 80)}, {}, false)), (std::vector<std::string>{"/:0/0"}));
  // The same mount point twice: the later disk's counters are remembered.
  auto twice = dg::sample_disk_io({disk("/m", 1, 1), disk("/m", 5, 5)}, {}, true);
  EXPECT_EQ(twice.counters.at("/m"), std::make_pair(std::uint64_t{5}, std::uint64_t{5}));
  EXPECT_EQ(dg::to_json(second.rates[0]).dump(),
            R"({"mount_point":"/","name":"L","read_bytes_per_sec":300,"write_bytes_per_sec":20})");
}

namespace {

// Counters that grow by 1000 read and 10 written bytes per sample.
struct GrowingDisks {
  // The mutex guards the count, since the sampler runs on the monitor's side and not in the test's
  // own flow. Growth is per sample and not per time, so the expected rates are exact however late
  // a sample is taken.
  std::mutex mu;
  std::uint64_t samples = 0;
  std::vector<kestrav::platform::Disk> operator()() {
    std::lock_guard l(mu);
    ++samples;
    return {kestrav::platform::Disk{"/", "", "ext4", 0, 0, 0, false, samples * 1000, samples * 10}};
  }
};

// The condition is tested before the time limit, so it is evaluated at least once even with a
// limit of zero. The steady clock keeps a change of the system time from shortening or stretching
// the wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(IoMonitor, OneMonitorPerIdWhoseFirstEventCarriesTheFirstPeriod) {
  auto tasks = std::make_shared<kestrav::TaskRegistry>();
  FakeApp app;
  // The sampler is stored in a std::function, which must be copyable, and a struct with a mutex is
  // not. Copies of the shared pointer all lead to the same counters.
  auto disks = std::make_shared<GrowingDisks>();
  dg::IoMonitorOptions options{std::chrono::milliseconds(100), [disks] { return (*disks)(); }};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dg::start_io_monitor(tasks, app, options));
  EXPECT_FALSE(dg::start_io_monitor(tasks, app, options));  // already running
  ASSERT_TRUE(wait_until([&] { return !app.emitted().empty(); }, std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(95));  // the priming sample sent nothing
  ASSERT_TRUE(wait_until([&] { return app.emitted().size() >= 3; }, std::chrono::seconds(5)));
  const auto third = std::chrono::steady_clock::now() - start;
  // Two monitors running side by side would have reached three events after about 200 ms. The
  // limits are set 5 and 10 ms under the ideal times to allow for small timer differences.
  EXPECT_GE(third, std::chrono::milliseconds(290));  // events at 100, 200 and 300 ms: one monitor

  auto events = app.emitted();
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "disk_io_event");
    EXPECT_EQ(payload.dump(), R"([{"mount_point":"/","name":"","read_bytes_per_sec":1000,"write_bytes_per_sec":10}])");
  }

  // Stop, and start again at once: the stopping monitor still holds the id, so nothing starts,
  // and once it has ended the id is gone and no events follow.
  EXPECT_TRUE(tasks->cancel("disk_io_monitor"));
  EXPECT_FALSE(dg::start_io_monitor(tasks, app, options));
  ASSERT_TRUE(wait_until([&] { return !tasks->contains("disk_io_monitor"); }, std::chrono::seconds(2)));
  const auto after_stop = app.emitted().size();
  // This waits three periods, enough for a monitor that was still alive to send further events.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app.emitted().size(), after_stop);

  // Once the id is gone a new monitor starts, primed afresh.
  ASSERT_TRUE(dg::start_io_monitor(tasks, app, options));
  ASSERT_TRUE(wait_until([&] { return app.emitted().size() > after_stop; }, std::chrono::seconds(5)));
  // Cancelling just asks the monitor to stop. Waiting until its id is gone makes sure that it does
  // not run on past the end of the test.
  tasks->cancel("disk_io_monitor");
  ASSERT_TRUE(wait_until([&] { return !tasks->contains("disk_io_monitor"); }, std::chrono::seconds(2)));
}

TEST(IoMonitor, AFailingSampleCostsOneEventAndTheMonitorGoesOn) {
  auto tasks = std::make_shared<kestrav::TaskRegistry>();
  FakeApp app;
  auto calls = std::make_shared<std::atomic<int>>(0);
  dg::IoMonitorOptions options{
      std::chrono::milliseconds(50), [calls] {
        int n = ++*calls;
        // The exception has to be caught inside the monitor. If it left the monitor's thread,
        // std::terminate would end the whole test program.
        if (n == 2) throw std::runtime_error("unreadable");
        return std::vector<kestrav::platform::Disk>{{"/", "", "ext4", 0, 0, 0, false, std::uint64_t(n) * 7, 0}};
      }};
  ASSERT_TRUE(dg::start_io_monitor(tasks, app, options));
  ASSERT_TRUE(wait_until([&] { return app.emitted().size() >= 2; }, std::chrono::seconds(5)));
  tasks->cancel("disk_io_monitor");
  ASSERT_TRUE(wait_until([&] { return !tasks->contains("disk_io_monitor"); }, std::chrono::seconds(2)));
  // Sample 1 primes, sample 2 fails, sample 3 is compared with sample 1.
  EXPECT_EQ(app.emitted()[0].second[0]["read_bytes_per_sec"], 14);
  EXPECT_EQ(app.emitted()[1].second[0]["read_bytes_per_sec"], 7);
}

// ---- Drive health -------------------------------------------------------------------------------

namespace {

// A provider of canned outputs: the drive list and each index's counter output; an index
// without an entry fails to start.
struct CannedProvider final : dg::HealthProvider {
  std::expected<std::string, std::string> listing;
  std::map<std::string, std::string> counter_outputs;
  std::vector<std::string> asked;
  std::expected<std::string, std::string> drives() override { return listing; }
  std::expected<std::string, std::string> counters(const std::string& index) override {
    // The order of the questions is recorded, so a test can check which drives were asked about,
    // and that dropped lines caused no query.
    asked.push_back(index);
    auto it = counter_outputs.find(index);
    if (it == counter_outputs.end()) return std::unexpected(std::string("cannot start"));
    return it->second;
  }
};

// The figures go through the JSON form, so a missing one reads as null in the same way as in an
// answer of the program. The order follows this list and not that of the JSON object.
std::string figures(const dg::DiskHealth& h) {
  Json j = dg::to_json(h);
  std::string out;
  for (const char* k : {"power_on_hours", "temperature_celsius", "wear_leveling_pct", "remaining_life_pct",
                        "reallocated_sectors", "total_bytes_written_gb", "nand_writes_gb"}) {
    out += (out.empty() ? "" : " ") + j[k].dump();
  }
  return out;
}

// Both steps are needed before the file can be started directly: the first line names the shell,
// and the permissions make it executable.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

}  // namespace

TEST(DiskHealth, CounterLinesGiveTheFigures) {
  struct Case {
    std::string output;
    std::string figures;  // hours, temperature, wear %, life %, read errors, GB written, NAND GB
  };
  // The SMART fields are hours, temperature, wear used and read errors, then two that reach none
  // of the figures. Life is 100 minus wear, so 3 gives 97, and -1 or unreadable text gives null.
  // The NVME count is divided by 2048, rounding down: 4096 gives 2 and 2047 gives 0, while a count
  // of 0 or less gives null. NODATA wipes what came before, and nothing after it is read.
  const Case cases[] = {
      {"SMART|1200|35|3|0|-1|-1", "1200 35 97 97 0 null null"},
      {"SMART|1200|35|150|4|-1|-1", "1200 35 null null 4 null null"},  // wear outside 0-100
      {"SMART|1200|35|-1|4|-1|-1", "1200 35 null null 4 null null"},
      {"SMART|-1|-1|0|-1|x|y", "null null 100 100 null null null"},
      {"SMART|12x|+35|100|3", "null null null null null null null"},  // too few fields
      {"SMART|12x|+35|100|3|0|0", "null 35 0 0 3 null null"},
      {"NVME|4096", "null null null null null 2 2"},
      {"NVME|2047", "null null null null null 0 0"},
      {"NVME|0\nNVME|-5", "null null null null null null null"},
      {"NODATA\nNVME|4096", "null null null null null null null"},
      {"SMART|1|2|3|4|5|6\nNVME|4096\nNODATA", "null null null null null null null"},  // clears earlier values
      {"  SMART|1|2|3|4|5|6\r\nnoise\n\nNVME|2048\r\n", "1 2 97 97 4 1 1"},
      {"", "null null null null null null null"},
  };
  for (const auto& c : cases) {
    CannedProvider p;
    p.listing = std::string("DRIVE|0|Disk|S1|OK|Fixed hard disk media|1000\n");
    p.counter_outputs["0"] = c.output;
    auto records = dg::query_disk_health(p);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(figures(records[0]), c.figures) << c.output;
    // Output that cannot be used leaves figures empty but is no error. An error is kept for a
    // query that could not be run.
    EXPECT_FALSE(records[0].error);
  }
}

TEST(DiskHealth, DriveLinesGiveIdentityTypeAndStatus) {
  CannedProvider p;
  // A drive line needs seven fields, counting the word DRIVE. Drive 4 has them, though several are
  // empty, and is kept; drive 5 has six and is dropped. Blanks and a carriage return are trimmed
  // from the line as a whole.
  p.listing = std::string(
      "noise\n"
      "DRIVE|0|Samsung SSD 970 EVO NVMe|S1|OK|Fixed hard disk media|1\n"
      "DRIVE|1|WDC WD40|S2|Pred Fail|External hard disk media|1\r\n"
      "DRIVE|2|Stick|S3|Starting|Removable Media|1\n"
      "DRIVE|3|Disk| S4 |Lost Comm|Solid state|1\n"
      "DRIVE|4|||ERROR||\n"
      "DRIVE|5|too|few|fields|x\n"
      "  DRIVE|6|Old|S6|degraded|Unknown|1  \n");
  // Every drive that should be accepted gets an entry, because an index without one would yield a
  // record with an error. Index 5 has none, since its line must not lead to a question.
  for (const char* i : {"0", "1", "2", "3", "4", "6"}) p.counter_outputs[i] = "NODATA";
  auto records = dg::query_disk_health(p);
  std::vector<std::string> seen;
  for (const auto& h : records) {
    seen.push_back(h.device_id + "|" + h.model + "|" + h.serial + "|" + h.disk_type + "|" + h.status + "|" +
                   h.status_raw);
  }
  // The type is read from model and media text together. The first drive contains SSD, NVMe and
  // "hard disk", and NVMe decides. Among the states, Pred Fail and degraded are warnings, Lost
  // Comm and ERROR are critical, and one that is not recognised is unknown. Upper and lower case
  // make no difference.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "0|Samsung SSD 970 EVO NVMe|S1|NVMe|good|OK",  // the NVMe test comes first
                      "1|WDC WD40|S2|HDD|warning|Pred Fail",
                      "2|Stick|S3|USB|unknown|Starting",
                      "3|Disk| S4 |SSD|critical|Lost Comm",  // fields are not trimmed one by one
                      "4|||Unknown|critical|ERROR",
                      "6|Old|S6|Unknown|warning|degraded",
                  }));
  EXPECT_EQ(p.asked, (std::vector<std::string>{"0", "1", "2", "3", "4", "6"}));
  EXPECT_EQ(dg::to_json(records[0]).dump(),
            R"({"device_id":"0","model":"Samsung SSD 970 EVO NVMe","serial":"S1","disk_type":"NVMe","status":"good",)"
            R"("status_raw":"OK","power_on_hours":null,"reallocated_sectors":null,"wear_leveling_pct":null,)"
            R"("temperature_celsius":null,"total_bytes_written_gb":null,"nand_writes_gb":null,)"
            R"("remaining_life_pct":null,"error":null})");
}

TEST(DiskHealth, FailuresAreRecords) {
  CannedProvider none;
  // When the drive list itself cannot be fetched, the result is still one record, with the device
  // id "unknown" and the cause after the error code. A caller thus gets a list in every case shown
  // here and looks for failure in the error field.
  none.listing = std::unexpected(std::string("No such file or directory (os error 2)"));
  auto failed = dg::query_disk_health(none);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].device_id, "unknown");
  EXPECT_EQ(failed[0].error, "HEALTH_POWERSHELL_FAILED: No such file or directory (os error 2)");
  EXPECT_EQ(failed[0].disk_type, "Unknown");
  EXPECT_EQ(failed[0].status, "unknown");

  CannedProvider empty;
  // The provider ran, but no line could be used: the DRIVE line has three of the seven fields.
  // This gives another error code and the device id "0", which sets it apart from a provider that
  // failed to start.
  empty.listing = std::string("nothing useful\nDRIVE|0|x\n");
  auto blank = dg::query_disk_health(empty);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].device_id, "0");
  EXPECT_EQ(blank[0].error, "HEALTH_WMI_EMPTY");

  CannedProvider half;
  // Drive 0 has no counter output, so asking for it fails. That error belongs to its record alone,
  // and drive 1 is still asked and keeps its figures.
  half.listing = std::string("DRIVE|0|A|1|OK|Fixed|1\nDRIVE|1|B|2|OK|Fixed|1\n");
  half.counter_outputs["1"] = "SMART|5|6|7|8|9|10";
  auto mixed = dg::query_disk_health(half);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].error, "HEALTH_POWERSHELL_UNAVAILABLE");
  EXPECT_EQ(figures(mixed[0]), "null null null null null null null");
  EXPECT_FALSE(mixed[1].error);
  EXPECT_EQ(mixed[1].power_on_hours, 5u);
}

TEST(DiskHealth, SmartctlReportsBecomeCounterLines) {
  const Json nvme = Json::parse(R"({
    "smart_status": {"passed": true},
    "power_on_time": {"hours": 5210},
    "temperature": {"current": 41},
    "nvme_smart_health_information_log": {"percentage_used": 4, "media_errors": 0, "data_units_written": 40960}
  })");
  // Values that a report lacks are written as -1, which the reader of these lines turns into null.
  // The wear field takes percentage_used as it is, and the written data units pass through
  // unscaled.
  EXPECT_EQ(dg::counter_lines_from_smartctl(nvme), "SMART|5210|41|4|0|-1|-1\nNVME|40960\n");
  const Json ata = Json::parse(R"({
    "smart_status": {"passed": false},
    "power_on_time": {"hours": 100},
    "ata_smart_attributes": {"table": [{"id": 187, "raw": {"value": 3}}, {"id": 241, "raw": {"value": 2097152}}]}
  })");
  // Attribute 187 supplies the read errors. Attribute 241 counts sectors of 512 bytes and is
  // divided by 1024 to fit the NVME line: 2097152 becomes 2048. The reader divides by 2048 again
  // and reports 1 GB, the true size of that many sectors.
  EXPECT_EQ(dg::counter_lines_from_smartctl(ata), "SMART|100|-1|-1|3|-1|-1\nNVME|2048\n");
  const Json scsi = Json::parse(R"({"temperature": {"current": 30},
    "scsi_error_counter_log": {"read": {"total_uncorrected_errors": 2},
                               "write": {"total_errors_corrected": 5, "total_uncorrected_errors": 1}}})");
  // For SCSI the last three fields are uncorrected read errors, corrected write errors and
  // uncorrected write errors. No amount written is known, so the NVME line is left out altogether.
  EXPECT_EQ(dg::counter_lines_from_smartctl(scsi), "SMART|-1|30|-1|2|5|1\n");
  for (const char* nothing : {R"({"smartctl": {"exit_status": 2}})", "[]", "not json"}) {
    // With exceptions switched off, parsing "not json" returns a discarded value. That value, an
    // array and an object without readings must all be accepted and give NODATA.
    EXPECT_EQ(dg::counter_lines_from_smartctl(Json::parse(nothing, nullptr, false)), "NODATA") << nothing;
  }

  EXPECT_EQ(dg::drive_status_from_smartctl(nvme), "OK");
  EXPECT_EQ(dg::drive_status_from_smartctl(ata), "Pred Fail");
  EXPECT_EQ(dg::drive_status_from_smartctl(scsi), "Unknown");
}

TEST(DiskHealth, LinuxProviderReadsSysBlockAndAsksSmartctlPerDrive) {
  ScratchDir sys;
  // The files imitate those of /sys/block, which end in a line break. The provider has to strip
  // it, as well as the padding after a model name.
  auto put = [&](const std::string& rel, const std::string& value) {
    fs::create_directories((sys.path() / rel).parent_path());
    write_file(sys.path() / rel, value + "\n");
  };
  // These folders must not be listed as drives. Some are virtual devices; sd-x and Sda merely
  // resemble a drive name and show that the match covers the whole name and its case.
  for (const char* skipped : {"loop0", "ram0", "zram0", "dm-0", "md127", "sd-x", "Sda"}) {
    fs::create_directories(sys.path() / skipped);
  }
  put("sdb/device/model", "USB Stick   ");
  // The vertical bar separates the fields of a drive line. Left in the serial number it would
  // shift all later fields, so it comes out as a blank: AB 12.
  put("sdb/device/serial", "AB|12");
  put("sdb/removable", "1");
  put("sdb/size", "2048");
  put("nvme0n1/device/model", "Fast One");
  put("nvme0n1/device/serial", "N1");
  put("nvme0n1/queue/rotational", "0");
  put("nvme0n1/size", "10");
  // This drive has its serial directly in its own folder and has neither a model nor a size. The
  // missing values become an empty field and 0 and do not drop the drive.
  put("sda/serial", "virt");
  put("sda/queue/rotational", "1");

  std::vector<std::vector<std::string>> runs;
  auto runner =
      [&](const std::vector<std::string>& argv) -> std::expected<kestrav::platform::CapturedRun, std::string> {
    runs.push_back(argv);
    kestrav::platform::CapturedRun run;
    // The third argument tells the two kinds of run apart: -H asks for the state of health alone,
    // -a for all readings. A drive without a branch here gets empty output, as if smartctl had
    // nothing to say about it.
    if (argv.back() == "/dev/nvme0n1") {
      run.output = argv[2] == "-H"
                       ? R"({"smart_status":{"passed":true}})"
                       : R"({"power_on_time":{"hours":9},"nvme_smart_health_information_log":{"percentage_used":1}})";
    } else if (argv.back() == "/dev/sda") {
      run.output = R"({"smart_status":{"passed":false}})";
    }
    return run;
  };
  dg::SystemHealthProvider provider(sys.path(), runner);
  // The names are sorted, and a drive's index is its place in that order. The index in a counter
  // query means the same drive only as long as both calls see the same folders.
  EXPECT_EQ(provider.drive_names(), (std::vector<std::string>{"nvme0n1", "sda", "sdb"}));
  // The size file counts units of 512 bytes: 10 gives 5120 and 2048 gives 1048576. The removable
  // flag decides the media text for sdb; for the others it is the rotational flag, with 0 meaning
  // solid state.
  EXPECT_EQ(*provider.drives(),
            "DRIVE|0|Fast One|N1|OK|Solid state|5120\n"
            "DRIVE|1||virt|Pred Fail|Fixed hard disk media|0\n"
            "DRIVE|2|USB Stick|AB 12|Unknown|Removable Media|1048576\n");
  EXPECT_EQ(runs[0], (std::vector<std::string>{"smartctl", "--json", "-H", "/dev/nvme0n1"}));

  runs.clear();
  EXPECT_EQ(*provider.counters("0"), "SMART|9|-1|1|-1|-1|-1\n");
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"smartctl", "--json", "-a", "/dev/nvme0n1"}}));
  EXPECT_EQ(*provider.counters("2"), "NODATA");  // smartctl had nothing for it
  runs.clear();
  // An index has to be a whole number within the list. Reading "1x" as 1 would show the figures of
  // the wrong drive.
  for (const char* other : {"3", "-1", "1x", ""}) EXPECT_EQ(*provider.counters(other), "NODATA") << other;
  EXPECT_TRUE(runs.empty());  // no drive of that index: never another drive's counters

  // Here the runner fails as if smartctl were not installed. The drives are still listed from the
  // folder tree, with the state Unknown, because the list must not depend on that tool.
  dg::SystemHealthProvider without_smartctl(sys.path(), [](const std::vector<std::string>&) {
    return std::expected<kestrav::platform::CapturedRun, std::string>(std::unexpect, "No such file or directory");
  });
  EXPECT_EQ(*without_smartctl.counters("0"), "NODATA");
  // The first 30 characters reach just past the state field, which is all this check is about.
  EXPECT_EQ(without_smartctl.drives()->substr(0, 30), "DRIVE|0|Fast One|N1|Unknown|So");
}

TEST(DiskHealth, ProviderRunsAreCutOffWithEverythingTheyStarted) {
  ScratchDir dir;
  auto quick = write_script(dir / "quick", "echo \"$@\"; echo to-stderr >&2; exit 3\n");
  // A program that ends with a status other than 0 has still run: the result holds its output and
  // the status 3. What it wrote to the error stream is not part of the output.
  auto ran = kestrav::platform::run_captured({quick.string(), "counters", "1"}, std::chrono::seconds(5));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->output, "counters 1\n");
  EXPECT_EQ(ran->exit_status, 3);
  EXPECT_FALSE(ran->timed_out);

  // The script's child keeps the output open after the script itself has gone.
  auto stuck =
      write_script(dir / "stuck", "echo partial; sleep 60 & echo $! > '" + (dir / "child").string() + "'; exit 0\n");
  // The background sleep has inherited the output pipe, so reading to its end would take 60
  // seconds even though the script is gone. The run must give up at its limit of 300 ms and end
  // the sleep as well.
  const auto start = std::chrono::steady_clock::now();
  auto cut = kestrav::platform::run_captured({stuck.string()}, std::chrono::milliseconds(300));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->timed_out);
  EXPECT_EQ(cut->output, "");  // a run cut off counts as no output
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const pid_t child = std::stoi(read_file(dir / "child"));
  // Signal 0 sends nothing and just tests whether the process exists. A killed process still
  // counts as existing until it has been reaped, so the check is repeated for a while.
  EXPECT_TRUE(wait_until([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(2))) << "the child lives on";

  auto missing = kestrav::platform::run_captured({(dir / "absent").string()}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // Through the provider: a drive list, then a counter run that hangs.
  auto provider_script = write_script(dir / "provider",
                                      "if [ \"$1\" = drives ]; then echo 'DRIVE|7|M|S|OK|Fixed|1'; "
                                      "else echo 'SMART|1|2|3|4|5|6'; exec sleep 60; fi\n");
  // The script prints a full SMART line and then hangs, so the run is cut off with output already
  // received. The figures are null all the same: half an answer is not used. The drive list came
  // from a separate run and is kept, with no error in the record.
  dg::ProgramHealthProvider slow(provider_script.string(), std::chrono::milliseconds(300));
  auto records = dg::query_disk_health(slow);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].device_id, "7");
  EXPECT_EQ(figures(records[0]), "null null null null null null null");
  EXPECT_FALSE(records[0].error);
}

// ---- Over the bridge ----------------------------------------------------------------------------

namespace {

// Collects the program's "disk_io_event" payloads, with their arrival times, from its event
// stream until stopped.
class EventRecorder {
 public:
  // The constructor returns only after the stream has delivered its first bytes or the first
  // request has ended. A test can then start the monitor without missing an early event. Port and
  // key are copied into the thread, and the promise is moved there, which is why the lambda is
  // mutable.
  explicit EventRecorder(const Program& p) {
    std::promise<void> subscribed;
    auto ready = subscribed.get_future();
    thread_ = std::thread([this, port = p.port(), key = p.key(), subscribed = std::move(subscribed)]() mutable {
      httplib::Client client("127.0.0.1", port);
      // A quiet stream makes the request return after a second. The loop then looks at the stop
      // flag and connects again, so a program that sends nothing cannot hold the thread for good.
      client.set_read_timeout(1, 0);
      std::string buffer;
      bool signalled = false;
      while (!stop_) {
        client.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t len) {
          // A promise may be fulfilled once; a second set_value would throw. The flag outlives the
          // single request, so a reconnect does not signal again.
          if (!signalled) {
            signalled = true;
            subscribed.set_value();
          }
          buffer.append(data, len);
          // A frame ends with an empty line, but the chunks of the network do not follow frames.
          // One chunk may hold several frames or part of one, so the rest stays in the buffer for
          // the next call.
          for (auto pos = buffer.find("\n\n"); pos != std::string::npos; pos = buffer.find("\n\n")) {
            std::string frame = buffer.substr(0, pos);
            buffer.erase(0, pos + 2);
            if (frame.starts_with("event: disk_io_event\ndata: ")) {
              std::lock_guard l(mu_);
              events_.emplace_back(std::chrono::steady_clock::now(), frame.substr(frame.find("data: ") + 6));
            }
          }
          // Returning false breaks off the request, so a stop takes effect with the next data and
          // does not wait for the stream to end.
          return !stop_.load();
        });
        // If the first request ends without any data, the constructor would otherwise wait for
        // ever.
        if (!signalled) {
          signalled = true;
          subscribed.set_value();
        }
      }
    });
    ready.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the subscription is in place
  }
  // The flag has to be set before the join, or the loop would not end. The join is required
  // because destroying a running std::thread ends the process, and because the thread uses the
  // members of this object.
  ~EventRecorder() {
    stop_ = true;
    thread_.join();
  }
  // The caller gets a copy made under the lock, so it can go through the events while the thread
  // adds more.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> events() {
    std::lock_guard l(mu_);
    return events_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> events_;
  std::thread thread_;
};

}  // namespace

TEST(DiskGuardBridge, DiskInfoAndOpeningADiskRoot) {
  TempDir root;
  fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::path record = root.path() / "opened.txt";
  write_script(bin / "xdg-open", "printf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
  ProgramOptions o;
  const char* path = std::getenv("PATH");
  o.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  Program p(o, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();

  auto info = p.call("diskguard_get_disk_info");
  ASSERT_EQ(info.status, 200) << info.raw;
  int roots = 0;
  for (const auto& d : info.value) {
    EXPECT_NE(d["file_system"], "proc");
    EXPECT_NE(d["file_system"], "tmpfs");
    if (d["mount_point"] == "/") ++roots;
  }
  EXPECT_EQ(roots, 1) << info.raw;

  ScratchDir files;
  write_file(files / "file.txt", "x");
  for (const std::string& bad : {(files / "no/such").string(), (files / "file.txt").string()}) {
    auto refused = p.call_json("diskguard_open_disk_root", {{"mountPoint", bad}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.error(), ": " + bad);
  }
  auto opened = p.call_json("diskguard_open_disk_root", {{"mountPoint", files.path().string()}});
  EXPECT_EQ(opened.raw, "null");
  // The call answers without waiting for the opener to finish, so the record may appear later. The
  // short pause after it gives an unwanted second process time to leave its line.
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_file(record), "file://" + files.path().string() + "\n");  // one process, for the folder only
  EXPECT_EQ(p.terminate(), 0);
}

TEST(DiskGuardBridge, MonitorSendsOneEventASecondAndAStopEndsIt) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // The recorder is subscribed before the monitor starts, so the first event is caught and its
  // distance from the start can be measured.
  EventRecorder recorder(p);
  const auto start = std::chrono::steady_clock::now();
  // Starting is answered with null whether or not a monitor already runs. The task list is what
  // shows that the second call added nothing.
  EXPECT_EQ(p.call("diskguard_start_io_monitor").raw, "null");
  EXPECT_EQ(p.call("diskguard_start_io_monitor").raw, "null");
  EXPECT_EQ(p.call("list_active_tasks").raw, R"(["disk_io_monitor"])");
  // One monitor sends about one event a second; a loaded machine may send them late, never more often.
  ASSERT_TRUE(wait_until([&] { return recorder.events().size() >= 2; }, std::chrono::seconds(15)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto events = recorder.events();
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The time is read after the events are copied, so it is not too short for them. One monitor
  // stays within one event per second plus one; a second monitor would send about twice as many.
  EXPECT_LE(static_cast<double>(events.size()), elapsed + 1.0) << events.size() << " events in " << elapsed << " s";
  // The first event comes a full period after the start, since the first sample just supplies the
  // counters to compare with. An event at once would mean rates without a basis.
  EXPECT_GE(events[0].first - start, std::chrono::milliseconds(800));
  auto payload = TJson::parse(events[0].second);
  ASSERT_TRUE(payload.is_array());
  bool root_seen = false;
  for (const auto& r : payload) root_seen = root_seen || r["mount_point"] == "/";
  EXPECT_TRUE(root_seen) << events[0].second;

  EXPECT_EQ(p.call("diskguard_stop_io_monitor").raw, "null");
  EXPECT_EQ(p.call("diskguard_start_io_monitor").raw, "null");  // during the stopping second: nothing starts
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // an event sent before the stop may still be on its way
  const auto stopped_with = recorder.events().size();
  // More than two periods pass here, so a monitor that survived the stop would have sent
  // something.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(recorder.events().size(), stopped_with);
  EXPECT_EQ(p.call("list_active_tasks").raw, "[]");
  EXPECT_EQ(p.call("diskguard_stop_io_monitor").raw, "null");  // nothing to stop: still null
  EXPECT_EQ(p.terminate(), 0);
}

TEST(DiskGuardBridge, HealthFromAProviderProgram) {
  TempDir root;
  // Each call writes the provider script anew and starts a program of its own, because the
  // provider is named through the environment given at the start. The program is ended before the
  // script is replaced.
  auto run_with = [&](const std::string& script) {
    auto provider = write_script(root.path() / "provider", script);
    ProgramOptions o;
    o.env["KESTRAV_HEALTH_PROVIDER"] = provider.string();
    Program p(o);
    EXPECT_TRUE(p.ready()) << p.stderr_text();
    auto r = p.call("diskguard_get_disk_health");
    EXPECT_EQ(r.status, 200) << r.raw;
    p.terminate();
    return r.value;
  };
  // The provider is called with "drives" first and then with "counters" and the index of a drive.
  // The wear of 3 comes back as 97 for both wear level and remaining life.
  auto good = run_with(
      "case \"$1\" in drives) echo 'DRIVE|0|Disk One|SN1|OK|Fixed hard disk media|1000';;\n"
      "counters) [ \"$2\" = 0 ] && echo 'SMART|1200|35|3|0|-1|-1';; esac\n");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0]["power_on_hours"], 1200);
  EXPECT_EQ(good[0]["temperature_celsius"], 35);
  EXPECT_EQ(good[0]["wear_leveling_pct"], 97);
  EXPECT_EQ(good[0]["remaining_life_pct"], 97);
  EXPECT_EQ(good[0]["reallocated_sectors"], 0);
  EXPECT_EQ(good[0]["status"], "good");
  EXPECT_EQ(good[0]["disk_type"], "HDD");

  auto empty = run_with("exit 0\n");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["error"], "HEALTH_WMI_EMPTY");
  EXPECT_EQ(empty[0]["device_id"], "0");

  ProgramOptions o;
  // The path names nothing, so starting the provider fails. The answer is still a list with one
  // record, where the script that ran but printed nothing gave a different error code.
  o.env["KESTRAV_HEALTH_PROVIDER"] = (root.path() / "absent").string();
  Program p(o);
  ASSERT_TRUE(p.ready());
  auto failed = p.call("diskguard_get_disk_health");
  ASSERT_EQ(failed.value.size(), 1u);
  EXPECT_EQ(failed.value[0]["error"], "HEALTH_POWERSHELL_FAILED: No such file or directory (os error 2)");
  EXPECT_EQ(p.terminate(), 0);
}

TEST(DiskGuardBridge, AHangingHealthProviderIsCutOffAfterItsTime) {
  TempDir root;
  auto provider = write_script(root.path() / "provider",
                               "if [ \"$1\" = drives ]; then echo 'DRIVE|0|M|S|OK|Fixed|1'; else sleep 60; fi\n");
  ProgramOptions o;
  o.env["KESTRAV_HEALTH_PROVIDER"] = provider.string();
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const auto start = std::chrono::steady_clock::now();
  auto r = p.call("diskguard_get_disk_health");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["power_on_hours"], nullptr);
  // A provider that runs too long is treated like one without data: the figures are null and the
  // error stays empty.
  EXPECT_EQ(r.value[0]["error"], nullptr);
  // No limit is set here, so the program's own applies. The lower bound shows that a slow provider
  // is given at least 14 seconds, the upper one that its sleep of 60 is not waited for.
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_EQ(p.terminate(), 0);
}

// ---- Largest files ------------------------------------------------------------------------------

namespace {

// The selection looks at path and size, so the other fields are filled with constants.
dg::TopFileEntry candidate(std::string path, std::uint64_t size) {
  return dg::TopFileEntry{std::move(path), "n", size, std::nullopt, 0};
}

std::vector<std::string> paths_of(const std::vector<dg::TopFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path + ":" + std::to_string(e.size));
  return out;
}

// The walk's order of entries and its other calls, as one text per call.
std::vector<std::string> walk_calls(const std::string& root, bool ahead, std::size_t window,
                                    const std::string& skip_prefix, std::size_t stop_after) {
  std::vector<std::string> calls;
  kestrav::platform::WalkHandlers h;
  h.on_entry = [&](const kestrav::platform::WalkEntry& w) {
    calls.push_back(std::string(w.path) + "@" + std::to_string(w.depth));
    // The limit counts every recorded call, folder ends and errors included, and not entries
    // alone. It is tested when an entry arrives, so the list may grow past it through the other
    // two handlers.
    if (calls.size() >= stop_after) return kestrav::platform::WalkStep::stop;
    // The entry itself is still reported; what is skipped is its contents. For a walk that reads
    // ahead this means throwing away folders it may already have read.
    if (!skip_prefix.empty() && w.entry.name.starts_with(skip_prefix)) return kestrav::platform::WalkStep::next;
    return kestrav::platform::WalkStep::descend;
  };
  h.on_folder_end = [&](std::string_view folder, std::size_t n) {
    calls.push_back("end " + std::string(folder) + " " + std::to_string(n));
  };
  h.on_folder_error = [&](std::string_view folder, const std::error_code&) {
    calls.push_back("error " + std::string(folder));
  };
  if (ahead) {
    kestrav::platform::walk_tree_ahead(root, h, {4, window});
  } else {
    kestrav::platform::walk_tree(root, h);
  }
  return calls;
}

}  // namespace

TEST(TopFiles, TheSetKeepsTheLargestAndTheBorderFollowsTheWalkOrder) {
  struct Case {
    std::size_t n;
    std::vector<std::pair<std::string, std::uint64_t>> found;  // in walk order
    std::vector<std::string> kept;                             // largest first
  };
  const Case cases[] = {
      {2, {{"a", 5}, {"b", 9}, {"c", 9}, {"d", 3}}, {"b:9", "c:9"}},
      {2, {{"a", 5}, {"b", 9}, {"c", 5}, {"d", 3}}, {"b:9", "a:5"}},  // the 5 found first stays
      {2, {{"x/b", 5}, {"x/a", 5}, {"c", 9}}, {"c:9", "x/b:5"}},      // of the smallest, the first path leaves
      {2, {{"x/ab", 5}, {"x/a", 5}, {"c", 9}}, {"c:9", "x/ab:5"}},    // a prefix sorts first
      {0, {{"a", 5}}, {}},
      {3, {{"a", 1}}, {"a:1"}},
  };
  // In the first case a and b fill the set, c with 9 pushes out a, and d is too small. In the
  // second, c equals the smallest size and does not get in, as only a larger file does. In the
  // third, x/a and x/b both have 5 when c arrives; x/a sorts first and leaves, although it was
  // found later.
  for (const auto& c : cases) {
    dg::TopFileSet set(c.n);
    for (const auto& [path, size] : c.found) set.offer(candidate(path, size));
    EXPECT_EQ(paths_of(set.take_sorted()), c.kept) << c.n << " " << c.found.size();
  }
}

TEST(TopFiles, WalkingAheadGivesTheSequentialWalkExactly) {
  ScratchDir dir;
  // A tree wide and deep enough that the workers run ahead of the walk.
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      fs::path folder = dir / ("d" + std::to_string(a)) / ("s" + std::to_string(b)) / "deep";
      fs::create_directories(folder);
      write_file(folder / "f.bin", std::string(7, 'x'));
      write_file(folder.parent_path() / ("g" + std::to_string(b)), "yy");
    }
  }
  fs::create_directory_symlink(dir / "d0", dir / "link");
  // An ordinary user cannot read this folder once its mode is 0, which brings the error handler
  // into play. For root it stays readable. The two walks must agree in both cases, so no fixed
  // result is written down. The mode is restored at the end so that the tree can be cleared away.
  fs::create_directories(dir / "locked" / "inner");
  ::chmod((dir / "locked").c_str(), 0);
  const std::string root = dir.path().string();
  // A window of 1 leaves hardly any room to read ahead, while 64 lets much of the tree be read
  // early. Skipping and stopping are tested as well, because folders read in advance must then
  // leave no trace among the calls.
  for (std::size_t window : {1, 3, 64}) {
    EXPECT_EQ(walk_calls(root, true, window, "", SIZE_MAX), walk_calls(root, false, 0, "", SIZE_MAX)) << window;
    EXPECT_EQ(walk_calls(root, true, window, "s", SIZE_MAX), walk_calls(root, false, 0, "s", SIZE_MAX)) << window;
    EXPECT_EQ(walk_calls(root, true, window, "", 40), walk_calls(root, false, 0, "", 40)) << window;
  }
  // A root that does not exist gives a single error call. No folder end follows it.
  EXPECT_EQ(walk_calls(root + "/none", true, 4, "", SIZE_MAX), (std::vector<std::string>{"error " + root + "/none"}));
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(TopFiles, ScanOfATreeLeavesOutEmptyFilesLinksAndProtectedEntries) {
  ScratchDir dir;
  const fs::path F = fs::canonical(dir.path());
  fs::create_directories(F / "sub" / "deeper");
  fs::create_directories(F / "Keep");
  write_file(F / "a.ISO", std::string(3000, 'a'));
  write_file(F / "sub" / "deeper" / "b.tar.gz", std::string(2000, 'b'));
  write_file(F / "Keep" / "inside.bin", std::string(1500, 'k'));
  write_file(F / ".hidden", std::string(1200, 'h'));
  write_file(F / "trailing.", std::string(1100, 't'));
  write_file(F / "empty", "");
  ScratchDir outside;
  // At 9000 bytes this would be the largest file by far, so following either link would put it at
  // the head of the list.
  write_file(outside / "big.bin", std::string(9000, 'o'));
  fs::create_symlink(outside / "big.bin", F / "link-to-file");
  fs::create_directory_symlink(outside.path(), F / "link-to-folder");
  // A fixed time allows the whole JSON text of the entry to be compared below.
  set_times(F / "a.ISO", 1'700'000'000, 1'700'000'000);

  kestrav::CancelToken token;
  auto all = dg::largest_files(F.string(), 500, token);
  EXPECT_EQ(paths_of(all),
            (std::vector<std::string>{F.string() + "/a.ISO:3000", F.string() + "/sub/deeper/b.tar.gz:2000",
                                      F.string() + "/Keep/inside.bin:1500", F.string() + "/.hidden:1200",
                                      F.string() + "/trailing.:1100"}));
  EXPECT_EQ(dg::to_json(all[0]).dump(), R"({"path":")" + F.string() +
                                            R"(/a.ISO","name":"a.ISO","size":3000,)"
                                            R"("extension":"iso","modified":1700000000})");
  // The extension is what follows the last dot, in lower case. A leading dot begins a hidden name
  // and no extension, giving nullopt, while a dot at the end gives an extension that is present
  // but empty.
  EXPECT_EQ(all[1].extension, "gz");
  EXPECT_EQ(all[3].extension, std::nullopt);
  EXPECT_EQ(all[4].extension, "");

  // A protected file leaves a gap that smaller files do not fill; a file inside a protected
  // folder stays. Protection matches any spelling of the path.
  fg::replace_protected_entries(
      {fg::protected_entry_for((F / "./a.iso").string()), fg::protected_entry_for((F / "Keep").string())});
  // The two largest are chosen first and the protected one is taken out afterwards. That is why
  // one entry is left although Keep/inside.bin would have been next.
  auto two = dg::largest_files(F.string(), 2, token);
  EXPECT_EQ(paths_of(two), (std::vector<std::string>{F.string() + "/sub/deeper/b.tar.gz:2000"}));
  // The set belongs to the process and this test has no GuardDb to empty it, so it is cleared here
  // for the scans below and for later tests.
  fg::replace_protected_paths({});

  // The root as sent starts every path, and a trailing separator is not doubled.
  EXPECT_EQ(dg::largest_files(F.string() + "/", 1, token)[0].path, F.string() + "/a.ISO");
  EXPECT_TRUE(dg::largest_files((F / "a.ISO").string(), 5, token).empty());  // a file: nothing to list
  kestrav::CancelToken cancelled;
  // With the token cancelled before the start the result is empty, not an error. A caller has to
  // look at the token to tell this from a folder without files.
  cancelled.cancel();
  EXPECT_TRUE(dg::largest_files(F.string(), 5, cancelled).empty());
}

TEST(TopFiles, AtMostTwoHundredAndTheLogDetail) {
  ScratchDir dir;
  // The sizes run through 1, 2 and 3, giving 69 files of size 1 and 68 each of sizes 2 and 3. The
  // request for 500 is limited to 200, which takes all the larger ones and 64 of size 1, so the
  // last entry has size 1.
  for (int i = 0; i < 205; ++i) write_file(dir / ("f" + std::to_string(i)), std::string(1 + i % 3, 'x'));
  kestrav::CancelToken token;
  auto found = dg::largest_files(dir.path().string(), 500, token);
  EXPECT_EQ(found.size(), 200u);
  EXPECT_EQ(found.front().size, 3u);
  EXPECT_EQ(found.back().size, 1u);

  std::vector<dg::TopFileEntry> answer = {{"D:\\a.iso", "a.iso", 3'145'728, "iso", 0},
                                          {"D:\\b.bin", "b.bin", 1'048'575, "bin", 0}};
  // Megabytes are rounded down: 1048575 is one byte short of 1 MB and shows as 0. The total is
  // formed from bytes and then rounded, so 4194303 gives 3.
  EXPECT_EQ(dg::top_files_log_detail("D:\\", answer), " D:\\ Top2  3MB5: a.iso (3MB), b.bin (0MB)");
  for (int i = 0; i < 5; ++i) answer.push_back({"p", "f" + std::to_string(i), 1 << 20, std::nullopt, 0});
  // The count and the total cover all seven files, 9437183 bytes or 8 MB, but the names stop after
  // the fifth.
  EXPECT_EQ(dg::top_files_log_detail("/", answer),
            " / Top7  8MB5: a.iso (3MB), b.bin (0MB), f0 (1MB), f1 (1MB), f2 (1MB)");

  EXPECT_EQ(dg::read_top_files_request(Json::parse(R"({"mount_point":"/"})")).error(), "missing field `top_n`");
  // A request may also be an array, whose values are taken by position: the mount point first,
  // then the number.
  auto from_array = dg::read_top_files_request(Json::parse(R"(["/x", 7])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->mount_point, "/x");
  EXPECT_EQ(from_array->top_n, 7u);
}

TEST(TopFilesBridge, ScanProtectAndTheLogRow) {
  ScratchDir dir;
  const std::string F = fs::canonical(dir.path()).string();
  fs::create_directories(F + "/nine");
  write_file(F + "/five", std::string(5, 'x'));
  write_file(F + "/nine/a", std::string(9, 'x'));
  write_file(F + "/nine/b", std::string(9, 'x'));
  write_file(F + "/three", std::string(3, 'x'));
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  open_the_log_gate(p);
  auto scan = [&](const std::string& root, std::uint64_t n) {
    return p.call_json("diskguard_scan_top_files", {{"request", {{"mount_point", root}, {"top_n", n}}}});
  };

  auto two = scan(F, 2);
  ASSERT_EQ(two.status, 200) << two.raw;
  ASSERT_EQ(two.value.size(), 2u);
  EXPECT_EQ(two.value[0]["size"], 9);
  EXPECT_EQ(two.value[1]["size"], 9);

  ScratchDir big;
  const std::string G = fs::canonical(big.path()).string();
  write_file(G + "/a.iso", std::string(3'145'728, 'a'));
  write_file(G + "/b.bin", std::string(1'048'575, 'b'));
  EXPECT_EQ(scan(G, 10).value.size(), 2u);
  // The path is protected under another spelling. The scan must still recognise the file, so the
  // comparison cannot rest on the text as sent.
  EXPECT_EQ(p.call_json("diskguard_protect_add", {{"paths", {G + "/./a.iso"}}}).raw, "1");
  auto without = scan(G, 10);
  ASSERT_EQ(without.value.size(), 1u);
  EXPECT_EQ(without.value[0]["name"], "b.bin");

  // Asking for no files, or scanning a plain file, gives an empty list. A path that does not exist
  // is an error, so the two can be told apart.
  EXPECT_EQ(scan(F, 0).raw, "[]");
  EXPECT_EQ(scan(F + "/five", 3).raw, "[]");
  EXPECT_EQ(scan(F + "/missing", 3).error(), "PATH_NOT_FOUND: " + F + "/missing");
  EXPECT_EQ(p.call_json("diskguard_scan_top_files", {{"request", {{"mount_point", F}}}}).error(),
            "invalid args `request` for command `diskguard_scan_top_files`: missing field `top_n`");
  // A scan that has ended, even with an error, must not leave its task behind in the list.
  EXPECT_EQ(p.call("list_active_tasks").raw, "[]");

  // The scans that returned an empty list and those that failed have left no row. The third scan
  // shows the effect of the protection: one file remains and the total falls from 3 MB to 0.
  EXPECT_EQ(guard_log_rows(p.data_dir() / "kestrav.db"),
            (std::vector<std::string>{"scan_top_files| " + F + " Top2  0MB5: a (0MB), b (0MB)|1",
                                      "scan_top_files| " + G + " Top2  3MB5: a.iso (3MB), b.bin (0MB)|1",
                                      "protect_add|added=1|1", "scan_top_files| " + G + " Top1  0MB5: b.bin (0MB)|1"}));
  EXPECT_EQ(p.terminate(), 0);
}
