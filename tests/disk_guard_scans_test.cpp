// The disk guard's scans over real folders: the filtered walk, the duplicate scan with its digest
// cache, the checked deletion of surplus copies, and the cold-file scan and migration. Commands
// run in process against a fake application that records the events.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "dispatch/command.h"
#include "json/raw.h"
#include "modules/disk_guard/cold_files.h"
#include "modules/disk_guard/delete_duplicates.h"
#include "modules/disk_guard/duplicates.h"
#include "modules/disk_guard/hash_cache.h"
#include "modules/disk_guard/walk.h"
#include "modules/file_guard/file_guard.h"
#include "state/app_state.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"

using namespace kestrav;
using namespace kestrav::disk_guard;
using kestrav::testing::FakeApp;
using kestrav::testing::GrowingFile;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Rewriting an existing file keeps its inode, so its hard links change with it. The stream is a
// temporary that closes at the end of the statement, so size and times are settled when this
// returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Byte i is the seed plus (i * 7) % 13, so seed 'a' starts "ahbic". The same length and seed give
// the same bytes, while two different seeds differ at each position, the first byte included.
// Files of one size can thus be made equal or different by the seed alone.
std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 13);
  return s;
}

// Computes the expected digest directly with OpenSSL, apart from the scan's own code. Each byte
// becomes two lower-case digits with its leading zero kept, which gives 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  for (unsigned char c : md) out += fmt::format("{:02x}", c);
  return out;
}

// Sets whole seconds with no fraction. The system moves the file's change time to the present when
// this runs, and a program can't put that time back this way. The cache tests below depend on it.
void set_times(const fs::path& p, std::int64_t atime, std::int64_t mtime) {
  timespec ts[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

std::int64_t now_s() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Keeps the walk's order, so that the comparisons below check the order as well as the set of
// files.
std::vector<std::string> walked_paths(const std::vector<WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.info.path);
  return out;
}

std::vector<std::string> group_paths(const Json& group) {
  std::vector<std::string> out;
  for (const auto& f : group["files"]) out.push_back(f["path"].get<std::string>());
  return out;
}

// The real application state over a scratch database, behind a fake window host.
struct InProcess {
  // Declared first and so destroyed last: the folder with the database outlives the application
  // and the state that use it.
  ScratchDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;

  InProcess() {
    auto s = AppState::create((dir.path() / "kestrav.db").string());
    EXPECT_TRUE(s);
    // Shared because the fake application holds the state for the commands while the tests look
    // into its tasks and its database.
    state = std::make_shared<AppState>(std::move(*s));
    app.manage(state);
  }

  // Runs a command as the page would and waits for its answer. The answer comes through a callback
  // that may run on another thread and refers to the local promise, so this must not return before
  // the future is filled.
  Result call(std::string_view name, Json args) {
    std::promise<Result> answer;
    bool found = dispatch::dispatch_command(app, name, std::move(args), false, "main",
                                            [&answer](Result r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(found) << name;
    Result r = answer.get_future().get();
    // An answer written as text reads as the page reads it.
    if (r) {
      // Some commands answer with JSON text that is already written. Parsing it here lets the
      // tests index each answer in the same way.
      if (const auto* text = json::written_text(*r)) r = Json::parse(text->begin(), text->end());
    }
    return r;
  }

  // Gives the stages of one task in the order they were emitted. Events of other tasks are left
  // out, so several commands can share one application.
  std::vector<std::string> stages(std::string_view task_id) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.emitted()) {
      if (event == "progress_event" && payload["task_id"] == task_id)
        out.push_back(payload["stage"].get<std::string>());
    }
    return out;
  }

  // Borrows a connection for this one query and gives it back on return, so it does not hold on to
  // one while a command runs.
  std::int64_t count(const std::string& sql) {
    auto conn = state->db->get();
    return *(*conn)->query_int(sql);
  }

  void exec(const std::string& sql) {
    auto conn = state->db->get();
    ASSERT_TRUE((*conn)->exec(sql));
  }
};

Json scan_request(const fs::path& root, const std::string& task_id = "t") {
  return Json{{"request", Json{{"path", root.string()}, {"task_id", task_id}}}};
}

}  // namespace

// ---- Filtered walk ------------------------------------------------------------------------------

TEST(FilteredWalk, FolderAndExtensionFiltersAndWhatIsNeverListed) {
  ScratchDir d;
  const std::string F = d.path().string();
  // The names close to "tmp" tell a folder prefix from a file that merely starts alike, and "Tmp"
  // shows that case counts for folders. ".txt" is a name that starts with a dot and has no
  // extension.
  for (const char* rel : {"a.txt", "B.TxT", "a.txt.bak", ".txt", "tmpa.txt", "tmp/x", "tmp/sub/y", "tmp2/y",
                          "tmpfiles/z", "Tmp/w", "deep/er/v"}) {
    write_file(d.path() / rel, "1");
  }
  // Neither the two links nor the pipe appears in the lists below. Following the folder link would
  // also list deep/er/v a second time.
  fs::create_symlink(d.path() / "deep", d.path() / "link_to_folder");
  fs::create_symlink(d.path() / "a.txt", d.path() / "link_to_file");
  ASSERT_EQ(::mkfifo((d.path() / "pipe").c_str(), 0600), 0);

  struct Case {
    std::vector<std::string> dirs, exts;
    bool recursive;
    std::vector<std::string> expected;  // relative to F, in walk order
  };
  // Names are in byte order within each folder, so the dot comes before capitals and capitals
  // before small letters. A folder's content stands where its name sorts: tmp/x comes before
  // tmp2/y.
  const std::vector<std::string> all = {".txt",      "B.TxT", "Tmp/w",  "a.txt",    "a.txt.bak", "deep/er/v",
                                        "tmp/sub/y", "tmp/x", "tmp2/y", "tmpa.txt", "tmpfiles/z"};
  // A folder filter is a text prefix tested on folders. "F/tmp" drops tmp, tmp2 and tmpfiles but
  // not the file tmpa.txt. "F/tmp/" does not match the folder tmp itself, so tmp/x stays and
  // tmp/sub goes. An empty prefix, or F itself, matches the root and leaves nothing. Extensions
  // lose their leading dots and ignore case, so "..bak" drops a.txt.bak, and ".txt" stays since it
  // has no extension.
  const Case cases[] = {
      {{}, {}, true, all},
      {{F + "/tmp"}, {}, true, {".txt", "B.TxT", "Tmp/w", "a.txt", "a.txt.bak", "deep/er/v", "tmpa.txt"}},
      {{F + "/tmp/"},
       {},
       true,
       {".txt", "B.TxT", "Tmp/w", "a.txt", "a.txt.bak", "deep/er/v", "tmp/x", "tmp2/y", "tmpa.txt", "tmpfiles/z"}},
      {{""}, {}, true, {}},
      {{F}, {}, true, {}},
      {{}, {".TXT"}, true, {".txt", "Tmp/w", "a.txt.bak", "deep/er/v", "tmp/sub/y", "tmp/x", "tmp2/y", "tmpfiles/z"}},
      {{}, {"..bak", "txt"}, false, {".txt"}},
      {{}, {}, false, {".txt", "B.TxT", "a.txt", "a.txt.bak", "tmpa.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<WalkedFile> files;
    std::vector<std::string> errors;
    walk_files_filtered(F, files, errors, make_filters(c.dirs, c.exts), c.recursive);
    std::vector<std::string> expected;
    for (const auto& rel : c.expected) expected.push_back(F + "/" + rel);
    EXPECT_EQ(walked_paths(files), expected) << (c.dirs.empty() ? "" : c.dirs[0]);
    EXPECT_TRUE(errors.empty());
  }

  // A root written with a trailing separator gets no doubled one; records carry the listing's facts.
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  // The root ends in a separator, and the listed path must still have a single one between the
  // root and "er".
  walk_files_filtered(F + "/deep/", files, errors, {}, true);
  ASSERT_EQ(walked_paths(files), std::vector<std::string>{F + "/deep/er/v"});
  EXPECT_EQ(files[0].info.name, "v");
  EXPECT_EQ(files[0].info.size, 1u);
  EXPECT_EQ(files[0].info.extension, std::nullopt);
  EXPECT_NE(files[0].ino, 0u);

  // The same `files` and `errors` are passed again because the walk appends to them. A missing
  // root adds one error that names it.
  walk_files_filtered(F + "/missing", files, errors, {}, true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(" " + F + "/missing: ")) << errors[0];
}

TEST(FilteredWalk, TheCapIsTestedWhenAFolderIsEntered) {
  ScratchDir d;
  for (const char* rel : {"a", "b", "c", "s/d", "t/e"}) write_file(d.path() / rel, "1");
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  // A root's own listing is finished, but no folder is entered once the list is full.
  walk_files_filtered(d.path().string(), files, errors, {}, true, 2);
  EXPECT_EQ(files.size(), 3u);
  // The list already holds 3 entries, above the cap, so this time even the root is not entered.
  walk_files_filtered(d.path().string(), files, errors, {}, true, 2);
  EXPECT_EQ(files.size(), 3u);
}

// ---- Digest cache -------------------------------------------------------------------------------

TEST(DupScanAnswer, TheWrittenTextIsTheDumpOfTheAnswersValue) {
  DupScanResult r;
  // An answer without groups has to match as well, since the writer builds its text separately
  // from `to_json`.
  const Json empty = scan_answer(r);
  ASSERT_NE(json::written_text(empty), nullptr);
  EXPECT_EQ(std::string(json::written_text(empty)->begin(), json::written_text(empty)->end()), to_json(r).dump());
  file_guard::FileInfo plain{"/d/a.bin", "a.bin", 12, std::string("bin"), 1700000000, 0};
  // Quotes, back-slashes, control characters, other scripts and bytes that are not UTF-8.
  file_guard::FileInfo odd{
      "/d/\"q\"\\b\x01\t\x7f/名前 ü.TXT", "名前 ü.TXT", 18446744073709551615u, std::nullopt, 0, 9223372036854775807};
  // Holds byte sequences that are not UTF-8. A plain `dump` would throw on them, so the comparison
  // below asks for the mode that puts the replacement character in their place, and the written
  // text must do the same.
  file_guard::FileInfo broken{"/d/\xff\xfe-\xc3", "\xff\xfe-\xc3", 0, std::string(""), 1, 2};
  // The first two records cover the ordinary case and the largest numbers the size and time fields
  // can hold. The group without files checks that an empty list is written correctly.
  r.groups.push_back(DuplicateGroup{std::string(64, 'e'), 12, {plain, odd}});
  r.groups.push_back(DuplicateGroup{"", 0, {broken, plain, odd}});
  r.groups.push_back(DuplicateGroup{"h", 1, {}});
  r.total_wasted = 42;
  r.cancelled = true;
  const Json answer = scan_answer(r);
  const auto* text = json::written_text(answer);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->begin(), text->end()), to_json(r).dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(json::written_text(to_json(r)), nullptr);
  // Ordinary values and plain binary data must both give null, or `call` would try to parse them
  // as JSON text.
  EXPECT_EQ(json::written_text(Json::binary({1, 2})), nullptr);
}

TEST(HashCache, ARowCountsOnlyForTheSameFileUnchangedSinceItWasWritten) {
  InProcess p;
  // The lookups below fit the columns as path, modification time, size, digest and the second the
  // row was written.
  p.exec("INSERT INTO file_hash_cache VALUES ('/f', 100, 5, 'abc', 1000)");
  auto conn = p.state->db->get();
  HashCache cache;
  cache.load(**conn);
  struct Case {
    std::string path;
    std::int64_t mtime;
    std::uint64_t size;
    std::int64_t changed;
    bool hit;
  };
  // A change at 999 lies before the row's second 1000, so the row holds. At 1000 it does not:
  // times are whole seconds, and the file may have changed after the row was written within that
  // same second. A different time, size or path misses too.
  for (const auto& c : {Case{"/f", 100, 5, 999, true}, Case{"/f", 100, 5, 1000, false}, Case{"/f", 101, 5, 10, false},
                        Case{"/f", 100, 6, 10, false}, Case{"/g", 100, 5, 10, false}}) {
    EXPECT_EQ(cache.lookup(c.path, c.mtime, c.size, c.changed).has_value(), c.hit) << c.changed;
  }
  cache.add("/g", 1, 2, "def", 3);
  // This path already has a row, and the new one must replace it. The table therefore ends up with
  // two rows and not three.
  cache.add("/f", 7, 8, "ghi", 9);
  cache.flush(**conn);
  // The limit works out at second 3, and "/g" was written at exactly 3, so it stays. One second
  // later the limit is 4: "/g" goes and "/f", written at 9, remains.
  HashCache::prune(**conn, 3 + kCacheMaxAge);  // "/g" written exactly 30 days before stays
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache"), 2);
  HashCache::prune(**conn, 4 + kCacheMaxAge);
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path = '/f' AND hash = 'ghi'"), 1);
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache"), 1);
}

TEST(HashCache, ManyRowsAreFoundAndTheWriterKeepsEveryQueuedRow) {
  InProcess p;
  p.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO file_hash_cache SELECT '/r/' || i, i, i * 10, 'h' || i, 100 FROM n");
  auto conn = p.state->db->get();
  // `load` copies the rows into memory, and `lookup` below answers from there.
  HashCache cache;
  cache.load(**conn);
  ASSERT_EQ(cache.size(), 3000u);
  for (int i = 1; i <= 3000; ++i) {
    const std::string path = fmt::format("/r/{}", i);
    // Row i has modification time i, size 10 * i and digest "h" followed by i. The change time 99
    // lies just under the rows' 100, so each lookup should hit.
    ASSERT_EQ(cache.lookup(path, i, static_cast<std::uint64_t>(i) * 10, 99), fmt::format("h{}", i)) << path;
  }
  EXPECT_FALSE(cache.lookup("/r/3001", 3001, 30010, 99));
  // The path is the common start of all the rows, and the time and size are those of row 1.
  // Comparing less than the whole path would give a false hit.
  EXPECT_FALSE(cache.lookup("/r/", 1, 10, 99));

  // Rows queued from several threads while the writer runs all land, a replaced one included.
  cache.start_writer(**conn);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      // Rows may be queued from several threads at once. Each thread has its own path prefix, so
      // no two of them replace each other's rows.
      for (int i = 0; i < 500; ++i) cache.add(fmt::format("/w/{}/{}", t, i), i, 1, "w", 200);
    });
  }
  for (auto& t : threads) t.join();
  cache.add("/r/5", 6, 50, "new", 200);
  cache.finish_writer();
  // 3000 loaded rows plus 4 times 500 new ones make 5000. "/r/5" replaces its old row and adds
  // nothing to the count.
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache"), 5000);
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path = '/r/5' AND hash = 'new'"), 1);
  // No rows queued: nothing is written, and the connection is free again.
  cache.start_writer(**conn);
  cache.finish_writer();
  // BEGIN fails inside an open transaction, so its success shows that the writer left none behind.
  EXPECT_TRUE((*conn)->exec("BEGIN; COMMIT;"));
}

TEST(HashCache, AnotherWriterGetsInWhileTheWriterRuns) {
  // A long scan keeps queueing rows; the writer's transaction must not hold the database's write
  // lock for all of it, or every other writer's call fails once its busy timeout runs out.
  InProcess p;
  auto conn = p.state->db->get();
  auto other = p.state->db->get();
  // The other connection waits 1.5 s for the lock, while feeding goes on for 2.5 s after its
  // attempt. A writer that kept one transaction open through all of that would make the insert
  // fail.
  ASSERT_TRUE((*other)->exec("PRAGMA busy_timeout=1500"));
  HashCache cache;
  cache.start_writer(**conn);
  std::atomic<bool> stop{false};
  // One row about each millisecond keeps the writer supplied, so it does not release the lock
  // merely because its queue ran dry.
  std::thread feeder([&] {
    for (int i = 0; !stop; ++i) {
      cache.add(fmt::format("/long/{}", i), i, 1, "x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer's transaction is open
  const auto written = (*other)->exec("INSERT INTO file_hash_cache VALUES ('/other', 1, 1, 'o', 1)");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // feeding went on past that timeout
  stop = true;
  feeder.join();
  cache.finish_writer();
  // Checked after the feeder and the writer have ended, so the outcome is read with nothing else
  // running.
  EXPECT_TRUE(written) << written.error().message;
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path = '/other'"), 1);
  // The bound is far below the roughly 2800 rows that 2.8 s could bring, so a slow machine passes
  // too.
  EXPECT_GT(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path LIKE '/long/%'"), 100);
}

// ---- Duplicate scan -----------------------------------------------------------------------------

TEST(DuplicateScan, FindsCopiesOnceEachWithEventsAndLeavesAccessTimesAlone) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  const std::string a = pattern(1000, 'a');
  write_file(F / "a", a);
  write_file(F / "b", a);
  write_file(F / "c", pattern(1000, 'c'));
  write_file(F / "d", "");
  write_file(F / "e", "");
  // The access time is old and equal to the modification time. With Linux's usual relatime rule an
  // ordinary read would update it, so finding it unchanged below means that the scan reads without
  // leaving a trace.
  set_times(F / "a", 1'000'000, 1'000'000);

  auto r = p.call("diskguard_scan_duplicates", scan_request(F, "d1"));
  ASSERT_TRUE(r) << r.error();
  // "c" has the same size but other bytes, and the empty files d and e are not reported as copies
  // of each other.
  ASSERT_EQ((*r)["groups"].size(), 1u) << r->dump();
  const Json& g = (*r)["groups"][0];
  EXPECT_EQ(g["hash"], sha256_hex(a));
  EXPECT_EQ(g["size"], 1000);
  EXPECT_EQ(group_paths(g), (std::vector<std::string>{(F / "a").string(), (F / "b").string()}));
  // The waste is what deleting all copies but one would free: 1000 bytes times one extra file.
  EXPECT_EQ((*r)["total_wasted"], 1000);
  EXPECT_EQ((*r)["cancelled"], false);
  auto stages = p.stages("d1");
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), "collecting");
  EXPECT_EQ(stages[1], "hashing");
  EXPECT_EQ(stages.back(), "done");
  // The task is registered while the scan runs and has to be taken off the list when it ends.
  EXPECT_TRUE(p.state->tasks->list().empty());
  struct stat st {};
  ASSERT_EQ(::stat((F / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1'000'000);

  // The same folder twice, a folder inside another, and a hard link: each file once.
  write_file(F / "sub" / "x", pattern(500, 'x'));
  // x and x_link are two names of one file and take up its space once, so they must not form a
  // group. The list of roots reaches "sub" several times for the same reason.
  fs::create_hard_link(F / "sub" / "x", F / "x_link");
  auto twice = p.call("diskguard_scan_duplicates",
                      Json{{"request", Json{{"path", ""}, {"paths", {F.string(), F.string(), (F / "sub").string()}}}}});
  ASSERT_TRUE(twice) << twice.error();
  ASSERT_EQ((*twice)["groups"].size(), 1u) << twice->dump();
  EXPECT_EQ(group_paths((*twice)["groups"][0]), (std::vector<std::string>{(F / "a").string(), (F / "b").string()}));
}

TEST(DuplicateScan, RootsAndRequestsThatAreRefused) {
  InProcess p;
  ScratchDir d;
  write_file(d.path() / "file", "1");
  struct Case {
    Json request;
    std::string error;
  };
  // Once `paths` is given, `path` is not looked at, and one bad root refuses the whole request
  // though the first is fine. An empty `paths` does not stand in for the missing `path`.
  const Case cases[] = {
      {Json{{"path", ""}}, ""},
      {Json{{"path", (d.path() / "missing").string()}}, "PATH_NOT_FOUND: " + (d.path() / "missing").string()},
      {Json{{"path", "ignored"}, {"paths", {d.path().string(), (d.path() / "file").string()}}},
       "PATH_NOT_DIRECTORY: " + (d.path() / "file").string()},
      {Json{{"paths", Json::array()}},
       "invalid args `request` for command `diskguard_scan_duplicates`: missing field `path`"},
  };
  for (const auto& c : cases) {
    auto r = p.call("diskguard_scan_duplicates", Json{{"request", c.request}});
    ASSERT_FALSE(r) << c.request.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(p.state->tasks->list().empty());
  // An empty task id asks for a generated one; the array form of the request is read too.
  auto ok = p.call("diskguard_scan_duplicates", Json{{"request", Json::array({d.path().string()})}});
  ASSERT_TRUE(ok) << ok.error();
  bool generated = false;
  for (const auto& [event, payload] : p.app.emitted()) {
    generated = generated || payload["task_id"].get<std::string>().starts_with("dup_scan_");
  }
  EXPECT_TRUE(generated);
}

TEST(DuplicateScan, LargeFilesMeetWhateverTheCacheHoldsAndAnInPlaceRewriteIsNotTrusted) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  const std::string big = pattern(1'572'864, 'm');  // 1.5 MiB
  write_file(F / "one", big);
  write_file(F / "two", big);
  // A valid row for one of them only.
  struct stat one {};
  ASSERT_EQ(::stat((F / "one").c_str(), &one), 0);
  // The row is dated 10 s ahead so that it counts as later than the file's change, which happened
  // moments ago. "two" has no row, so one file brings its digest from the cache and the other has
  // to be read.
  p.exec(fmt::format("INSERT INTO file_hash_cache VALUES ('{}', {}, {}, '{}', {})", (F / "one").string(), one.st_mtime,
                     big.size(), sha256_hex(big), now_s() + 10));
  auto first = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)["groups"].size(), 1u) << first->dump();
  EXPECT_EQ((*first)["groups"][0]["hash"], sha256_hex(big));

  // Rewrite the middle of "two" (head and tail stay) and put its modification time back.
  struct stat before {};
  ASSERT_EQ(::stat((F / "two").c_str(), &before), 0);
  std::string changed = big;
  // Flips one bit in the middle, so the size and both ends stay as they were and only a full read
  // can show the difference.
  changed[changed.size() / 2] ^= 1;
  write_file(F / "two", changed);
  // Size and modification time match the row again, but the change time has moved to now. It is
  // not earlier than the second the row was written, so the row is refused and "two" is hashed
  // afresh. Trusting the row would report a false pair.
  set_times(F / "two", before.st_atime, before.st_mtime);
  auto second = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE((*second)["groups"].empty()) << second->dump();
}

TEST(DuplicateScan, LargeFilesOfOneSizeThatAllHaveRowsAreGroupedByThoseRows) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  const std::string big = pattern(1'572'864, 'r');  // 1.5 MiB
  std::string other = big;                          // same size, head and tail; another middle
  other[other.size() / 2] ^= 1;
  write_file(F / "a", big);
  write_file(F / "b", big);
  write_file(F / "c", other);
  write_file(F / "d", other);
  write_file(F / "e", big);
  auto first = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(first) << first.error();
  // a, b and e share one content, c and d the other. Equal ends put all five together at first, so
  // it takes the full digests to split them.
  ASSERT_EQ((*first)["groups"].size(), 2u) << first->dump();

  // Every file now has its row (dated past the files' change times, which may share its second):
  // a rescan gives the same groups from the rows alone.
  p.exec("UPDATE file_hash_cache SET cached_at = cached_at + 10");
  auto second = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["groups"], (*first)["groups"]);

  // A new copy without a row: the whole size is keyed by head and tail again, and the copy meets
  // the files that have rows.
  write_file(F / "f", other);
  auto third = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(third) << third.error();
  ASSERT_EQ((*third)["groups"].size(), 2u) << third->dump();
  std::set<std::string> other_group;
  for (const auto& g : (*third)["groups"]) {
    // Both groups now have three files of one size and so waste the same amount. The group is
    // therefore found by its digest and not by its position.
    if (g["hash"] == sha256_hex(other)) {
      for (const auto& f : g["files"]) other_group.insert(f["name"].get<std::string>());
    }
  }
  EXPECT_EQ(other_group, (std::set<std::string>{"c", "d", "f"}));
}

TEST(DuplicateScan, SmallFilesComeFromTheCacheOnARescanUnlessRewrittenInPlace) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  const std::string body = pattern(1000, 'k');
  write_file(F / "s1", body);
  write_file(F / "s2", body);
  write_file(F / "s3", pattern(1000, 'z'));
  auto first = p.call("diskguard_scan_duplicates", scan_request(F));
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)["groups"].size(), 1u) << first->dump();
  // s3 has no copy but shares the size of the others, so it was hashed and has a row too.
  ASSERT_EQ(p.count("SELECT count(*) FROM file_hash_cache"), 3);

  // The rows of s1 and s3 written a second later than they were (so that the files, written in
  // the scan's own second, count as older than their rows); s2 is rewritten in place with its
  // size and modification time put back, after its row was written.
  p.exec(fmt::format("UPDATE file_hash_cache SET cached_at = cached_at + 1 WHERE path IN ('{}', '{}')",
                     (F / "s1").string(), (F / "s3").string()));
  struct stat before {};
  ASSERT_EQ(::stat((F / "s2").c_str(), &before), 0);
  // New content of the same 1000 bytes. With its times put back, s2 differs from its row just by
  // the change time, and that row was not moved forward like the other two.
  write_file(F / "s2", pattern(1000, 'y'));
  set_times(F / "s2", before.st_atime, before.st_mtime);

  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  walk_files_filtered(F.string(), files, errors, {}, true);
  auto conn = p.state->db->get();
  HashCache cache;
  cache.load(**conn);
  HashCounters counters;
  // Called directly and not through the command, because the counters show how many digests came
  // from the cache.
  auto groups = find_duplicate_groups(files, cache, **conn, CancelToken(), counters, now_s());
  EXPECT_TRUE(groups.empty()) << groups.size();
  EXPECT_EQ(counters.processed, 3u);
  EXPECT_EQ(counters.cache_hits, 2u);  // s1 and s3; s2 is hashed again
  // The fresh digest has to replace the stale row, or the next scan would compare s2 by content
  // that is gone.
  EXPECT_EQ(*(*conn)->query_int(fmt::format("SELECT count(*) FROM file_hash_cache WHERE path = '{}' AND hash = '{}'",
                                            (F / "s2").string(), sha256_hex(pattern(1000, 'y')))),
            1);

  // A copy of s1 that the cache holds too is met through the rows alone.
  write_file(F / "s4", body);
  set_times(F / "s4", before.st_atime, before.st_mtime);
  // The row is made up to fit s4 exactly: its size, the modification time just set and a date in
  // the future. s1 and s4 can now both be matched without a read.
  p.exec(fmt::format("INSERT OR REPLACE INTO file_hash_cache VALUES ('{}', {}, 1000, '{}', {})", (F / "s4").string(),
                     before.st_mtime, sha256_hex(body), now_s() + 10));
  // The walk appends, so the old records have to go first or each file would be listed twice.
  files.clear();
  walk_files_filtered(F.string(), files, errors, {}, true);
  HashCache again;
  again.load(**conn);
  HashCounters counted;
  groups = find_duplicate_groups(files, again, **conn, CancelToken(), counted, now_s());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].hash, sha256_hex(body));
  ASSERT_EQ(groups[0].files.size(), 2u);
  EXPECT_EQ(groups[0].files[0].name, "s1");
  EXPECT_EQ(groups[0].files[1].name, "s4");
}

TEST(DuplicateScan, ManyFilesOfOneSizeGroupByContentInWalkOrder) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  // Twelve files of 100 bytes: A four times, B three times, C twice and three others.
  const char kinds[] = {'A', 'B', 'A', 'u', 'C', 'B', 'A', 'v', 'C', 'B', 'A', 'w'};
  for (std::size_t i = 0; i < std::size(kinds); ++i) write_file(F / fmt::format("n{:02}", i), pattern(100, kinds[i]));
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  walk_files_filtered(F.string(), files, errors, {}, true);
  auto conn = p.state->db->get();
  HashCache cache;
  HashCounters counters;
  auto groups = find_duplicate_groups(files, cache, **conn, CancelToken(), counters, now_s());
  auto names = [](const DuplicateGroup& g) {
    std::vector<std::string> out;
    for (const auto& f : g.files) out.push_back(f.name);
    return out;
  };
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"n00", "n02", "n06", "n10"}));
  EXPECT_EQ(groups[0].hash, sha256_hex(pattern(100, 'A')));
  EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"n01", "n05", "n09"}));
  EXPECT_EQ(names(groups[2]), (std::vector<std::string>{"n04", "n08"}));
  // Files without a copy count as processed as well, since they had to be keyed to find that out.
  EXPECT_EQ(counters.processed, 12u);
}

TEST(DuplicateScan, TheStagesOverAListAndACancelledScan) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  const std::string big = pattern(1'200'000, 'q');
  std::string other_middle = big;
  // One flipped bit in the middle gives b2 the same size and ends as b1 and b3, so it passes the
  // first stage and has to be dropped by the second.
  other_middle[600'000] ^= 1;
  write_file(F / "b1", big);
  write_file(F / "b2", other_middle);  // same head and tail, other middle
  write_file(F / "b3", big);
  write_file(F / "s1", "same");
  write_file(F / "s2", "same");
  write_file(F / "s3", "diff");
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  walk_files_filtered(F.string(), files, errors, {}, true);

  auto conn = p.state->db->get();
  HashCache cache;
  HashCounters counters;
  CancelToken token;
  auto groups = find_duplicate_groups(files, cache, **conn, token, counters, now_s());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size, big.size());  // more waste first
  ASSERT_EQ(groups[0].files.size(), 2u);
  EXPECT_EQ(groups[0].files[0].name, "b1");
  EXPECT_EQ(groups[0].files[1].name, "b3");
  EXPECT_EQ(groups[1].files.size(), 2u);
  // Each file counts once, although the large ones go through two stages.
  EXPECT_EQ(counters.processed, 6u);
  // Rows: the three small files from the first stage, the two confirmed large ones and b2.
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache"), 6);

  // Cancelled before hashing: nothing keyed, nothing grouped, no prune, still "done".
  (*conn)->exec("INSERT INTO file_hash_cache VALUES ('/old', 1, 1, 'x', 1)");
  CancelToken cancelled;
  // Cancelled before the scan starts, so the walk still delivers its files but no key is taken.
  cancelled.cancel();
  DupScanRequest request;
  std::vector<ProgressEvent> events;
  auto result = run_duplicate_scan(p.state->db, request, {F.string()}, "c", cancelled,
                                   [&](const ProgressEvent& e) { events.push_back(e); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->groups.empty());
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path = '/old'"), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().stage, "done");
  // All six files share their size with another one, so all six are candidates even though none
  // was hashed.
  EXPECT_EQ(events.back().total_files, 6u);
  // Not cancelled: the old row goes.
  auto pruned = run_duplicate_scan(p.state->db, request, {F.string()}, "c", CancelToken(), [](const ProgressEvent&) {});
  ASSERT_TRUE(pruned);
  EXPECT_FALSE(pruned->cancelled);
  EXPECT_EQ(*(*conn)->query_int("SELECT count(*) FROM file_hash_cache WHERE path = '/old'"), 0);
}

TEST(DuplicateScan, KeysTakenWhileTheWalkRunsGiveTheAnswerOfTheStagesAlone) {
  // Enough files that the walk outlasts the reading of the (empty) cache, so that the scan keys
  // files before the walk is through. Twenty folders of same-size files, some copies of each
  // other; hard links and a nested root that list files twice (the later records are dropped,
  // and every key must land on the right record after that); a large pair that only the second
  // stage separates; empty files.
  ScratchDir d;
  const fs::path F = d.path();
  for (int i = 0; i < 2000; ++i) {
    const int size = 100 + i % 40;
    // Three of nine files take one of three common seeds, so copies recur: files 0 and 360 both
    // have 100 bytes of seed 'a'. The others get a seed that also depends on i / 40, so many share
    // a size but not their content; file 40 has 100 bytes of seed 'f'.
    const char kind = static_cast<char>('a' + (i % 9 < 3 ? i % 3 : i % 9 + i / 40));
    write_file(F / fmt::format("d{:02}", i % 20) / fmt::format("f{:04}", i),
               pattern(static_cast<std::size_t>(size), kind));
  }
  fs::create_directories(F / "links");
  for (int i = 0; i < 30; ++i) {
    const int j = i * 7;
    fs::create_hard_link(F / fmt::format("d{:02}", j % 20) / fmt::format("f{:04}", j),
                         F / "links" / fmt::format("h{:02}", i));
  }
  const std::string big = pattern(1'200'000, 'q');
  std::string other_middle = big;
  other_middle[600'000] ^= 1;
  write_file(F / "big" / "b1", big);
  write_file(F / "big" / "b2", other_middle);
  write_file(F / "big" / "b3", big);
  write_file(F / "e1", "");
  write_file(F / "e2", "");
  // "links" comes first, so a linked file is kept under its link's name and its record from the
  // main tree is dropped later. "d03" lies inside the second root, so its files are listed twice.
  const std::vector<std::string> roots{(F / "links").string(), F.string(), (F / "d03").string()};

  InProcess early;
  std::vector<ProgressEvent> events;
  auto scanned = run_duplicate_scan(early.state->db, DupScanRequest{}, roots, "e", CancelToken(),
                                    [&](const ProgressEvent& e) { events.push_back(e); });
  ASSERT_TRUE(scanned) << scanned.error();

  // The same records keyed after the walk only.
  InProcess late;
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;
  for (const auto& root : roots) walk_files_filtered(root, files, errors, {}, true);
  // Done by hand here because `find_duplicate_groups` is called directly, without the scan around
  // it. Both ways must work on the same records.
  keep_first_of_each_file(files);
  auto conn = late.state->db->get();
  HashCache cache;
  HashCounters counters;
  std::uint64_t candidates = 0;
  // The callback reports how many files share their size with another one, which is the number the
  // scan's last event and the cache rows are checked against.
  auto groups = find_duplicate_groups(files, cache, **conn, CancelToken(), counters, now_s(),
                                      [&](std::uint64_t n) { candidates = n; });

  ASSERT_EQ(scanned->groups.size(), groups.size());
  // Guards against two empty or tiny answers passing as equal.
  ASSERT_GT(groups.size(), 10u);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // The digest shows that the groups come in the same order, and the paths show that each key
    // ended up on the right record after the duplicates were dropped.
    EXPECT_EQ(scanned->groups[g].hash, groups[g].hash) << g;
    std::vector<std::string> a, b;
    for (const auto& f : scanned->groups[g].files) a.push_back(f.path);
    for (const auto& f : groups[g].files) b.push_back(f.path);
    EXPECT_EQ(a, b) << g;
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().total_files, candidates);
  EXPECT_EQ(counters.processed, candidates);
  // Every candidate's row once, whichever way it was keyed.
  auto rows = [](db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT path || ' ' || hash FROM file_hash_cache ORDER BY path");
    EXPECT_TRUE(st);
    while (st && *st->step()) out.push_back(st->column_text(0));
    return out;
  };
  auto early_conn = early.state->db->get();
  const auto early_rows = rows(**early_conn);
  EXPECT_EQ(early_rows.size(), candidates);
  EXPECT_EQ(early_rows, rows(**conn));
}

// ---- Duplicate deletion -------------------------------------------------------------------------

TEST(DuplicateDeletion, DeletesOnlyCopiesThatStillEqualAKeptFile) {
  InProcess p;
  // With the trash switched off, the copies are removed from the disk directly.
  p.exec("INSERT OR REPLACE INTO preferences (key, value) VALUES ('delete_to_trash', 'false')");
  ScratchDir d;
  const fs::path F = d.path();
  const std::string body = pattern(1000, 'k');
  // Builds a group as the page sends it. The first name is the file to keep. The digest "h" is
  // made up, so a deletion that succeeds must rest on comparing the files themselves.
  auto group = [&](std::vector<std::string> names) {
    Json files = Json::array();
    for (const auto& n : names) {
      files.push_back(Json{{"path", (F / n).string()}, {"name", n}, {"size", 1000}, {"modified", 0}, {"accessed", 0}});
    }
    return Json{{"hash", "h"}, {"size", 1000}, {"files", files}};
  };
  auto request = [&](Json groups) { return Json{{"request", Json{{"groups", groups}, {"task_id", "del"}}}}; };
  auto reset = [&] {
    for (const char* n : {"a", "b", "c"}) write_file(F / n, body);
  };

  reset();
  auto all = p.call("diskguard_delete_duplicates", request(Json::array({group({"a", "b", "c"})})));
  ASSERT_TRUE(all) << all.error();
  // "a" is kept, and b and c free 1000 bytes each. `done` lists the paths so that the page can
  // take exactly those off its list.
  EXPECT_EQ(*all, (Json{{"deleted", 2},
                        {"freed_bytes", 2000},
                        {"errors", Json::array()},
                        {"done", {(F / "b").string(), (F / "c").string()}},
                        {"failed", Json::array()}}));
  EXPECT_TRUE(fs::exists(F / "a"));
  EXPECT_FALSE(fs::exists(F / "b"));
  EXPECT_EQ(p.stages("del").back(), "done");
  EXPECT_EQ(p.count("SELECT count(*) FROM operation_logs WHERE module = 'disk_guard' AND action = 'delete_duplicates' "
                    "AND detail = 'deleted=2 freed=2000B errors=0' AND success = 1"),
            1);

  // The kept file is gone: nothing is deleted.
  reset();
  fs::remove(F / "a");
  auto kept_gone = p.call("diskguard_delete_duplicates", request(Json::array({group({"a", "b", "c"})})));
  ASSERT_TRUE(kept_gone);
  EXPECT_EQ((*kept_gone)["deleted"], 0);
  ASSERT_EQ((*kept_gone)["errors"].size(), 2u);
  // The text names both the copy that was spared and the kept file that is missing. b and c still
  // equal each other, but this command compares with the first file alone.
  EXPECT_EQ((*kept_gone)["errors"][0], " " + (F / "b").string() + ": KEPT_FILE_MISSING: the kept copy " +
                                           (F / "a").string() + " is gone or no longer a file");
  EXPECT_TRUE(fs::exists(F / "b") && fs::exists(F / "c"));
  // Each refused copy is named with its own error, beside the texts.
  EXPECT_EQ((*kept_gone)["done"], Json::array());
  ASSERT_EQ((*kept_gone)["failed"].size(), 2u);
  EXPECT_EQ((*kept_gone)["failed"][0], (Json{{"path", (F / "b").string()}, {"error", (*kept_gone)["errors"][0]}}));
  EXPECT_EQ((*kept_gone)["failed"][1]["path"], (F / "c").string());

  // A copy edited after the scan stays; one already gone counts as deleted; the kept file
  // named again, or a hard link to it, is refused.
  reset();
  write_file(F / "c", pattern(1000, 'z'));
  fs::remove(F / "b");
  fs::create_hard_link(F / "a", F / "a_link");
  // Only b counts, as it is gone already. c has other bytes, and the last two entries are the kept
  // file itself under its own and a second name; deleting by those names would not remove a spare
  // copy. The errors follow the order of the request.
  auto mixed = p.call("diskguard_delete_duplicates", request(Json::array({group({"a", "b", "c", "a", "a_link"})})));
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)["deleted"], 1);
  EXPECT_EQ((*mixed)["freed_bytes"], 1000);
  ASSERT_EQ((*mixed)["errors"].size(), 3u) << mixed->dump();
  EXPECT_TRUE((*mixed)["errors"][0].get<std::string>().starts_with(" " + (F / "c").string() + ": CONTENT_CHANGED: "));
  EXPECT_TRUE((*mixed)["errors"][1].get<std::string>().starts_with(" " + (F / "a").string() + ": SAME_AS_KEPT: "));
  EXPECT_TRUE((*mixed)["errors"][2].get<std::string>().starts_with(" " + (F / "a_link").string() + ": SAME_AS_KEPT: "));
  // The copy already gone is done: it is not on the disk any more.
  EXPECT_EQ((*mixed)["done"], Json::array({(F / "b").string()}));
  ASSERT_EQ((*mixed)["failed"].size(), 3u);
  EXPECT_EQ((*mixed)["failed"][0]["path"], (F / "c").string());
  EXPECT_TRUE(fs::exists(F / "a") && fs::exists(F / "c") && fs::exists(F / "a_link"));
  EXPECT_TRUE(p.state->tasks->list().empty());

  // Unlike a scan, which makes up an id, this command refuses a request without `task_id`.
  auto missing = p.call("diskguard_delete_duplicates", Json{{"request", Json{{"groups", Json::array()}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `diskguard_delete_duplicates`: missing field `task_id`");
}

TEST(DuplicateDeletion, OneCopyGoesOnlyWhileAnotherMemberStillHoldsItsBytes) {
  InProcess p;
  p.exec("INSERT OR REPLACE INTO preferences (key, value) VALUES ('delete_to_trash', 'false')");
  ScratchDir d;
  const fs::path F = d.path();
  const std::string body = pattern(1000, 'k');
  Json files = Json::array();
  for (const char* n : {"a", "b", "c"}) {
    write_file(F / n, body);
    files.push_back(Json{{"path", (F / n).string()}, {"name", n}, {"size", 1000}, {"modified", 0}, {"accessed", 0}});
  }
  const Json group{{"hash", "h"}, {"size", 1000}, {"files", files}};
  // Sends the whole group with the one path to delete, so that the command can look for another
  // member that still holds the bytes.
  auto remove = [&](const fs::path& path) {
    return p.call("diskguard_delete_duplicate",
                  Json{{"request", Json{{"group", group}, {"path", path.string()}, {"task_id", "one"}}}});
  };

  // The kept file is gone, but c still holds the bytes: b goes, and only b.
  fs::remove(F / "a");
  // The first file no longer serves as proof, so c takes its place. c is left alone since only b
  // was asked for.
  auto witness = remove(F / "b");
  ASSERT_TRUE(witness) << witness.error();
  EXPECT_EQ(*witness, (Json{{"deleted", 1},
                            {"freed_bytes", 1000},
                            {"errors", Json::array()},
                            {"done", {(F / "b").string()}},
                            {"failed", Json::array()}}));
  EXPECT_FALSE(fs::exists(F / "b"));
  EXPECT_TRUE(fs::exists(F / "c"));
  EXPECT_EQ(p.stages("one").back(), "done");

  // Now c is the last copy: refused with the kept file's reason, and it stays.
  auto last = remove(F / "c");
  // b and a are both gone, so nothing else holds the content. The call itself succeeds and reports
  // the refusal as a failed file.
  ASSERT_TRUE(last) << last.error();
  const std::string reason = " " + (F / "c").string() + ": KEPT_FILE_MISSING: the kept copy " + (F / "a").string() +
                             " is gone or no longer a file";
  EXPECT_EQ(*last, (Json{{"deleted", 0},
                         {"freed_bytes", 0},
                         {"errors", {reason}},
                         {"done", Json::array()},
                         {"failed", {Json{{"path", (F / "c").string()}, {"error", reason}}}}}));
  EXPECT_TRUE(fs::exists(F / "c"));

  // A member that differs now does not count as a copy; nor does a second name of the file.
  write_file(F / "a", pattern(1000, 'z'));
  // "b" exists again but is the same file as c, so it proves no second copy. "a" is back with
  // other bytes, and the reason therefore changes from missing to changed.
  fs::create_hard_link(F / "c", F / "b");
  auto differs = remove(F / "c");
  ASSERT_TRUE(differs);
  EXPECT_EQ((*differs)["deleted"], 0);
  EXPECT_TRUE((*differs)["errors"][0].get<std::string>().starts_with(" " + (F / "c").string() + ": CONTENT_CHANGED: "));
  EXPECT_TRUE(fs::exists(F / "c"));

  // The copy edited since the scan is not the file the scan saw: refused although a holds it.
  fs::remove(F / "b");
  // a and c are equal again but have 1001 bytes, while the group says 1000. Equality with another
  // member is not enough; the file must also still be the one the scan described.
  write_file(F / "a", body + "x");
  write_file(F / "c", body + "x");
  auto edited = remove(F / "c");
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["deleted"], 0);
  EXPECT_EQ((*edited)["failed"].size(), 1u);
  EXPECT_TRUE(fs::exists(F / "c"));

  auto stranger = remove(F / "elsewhere");
  // A path outside the group fails the call as a whole and not as a single file.
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "NOT_IN_GROUP: the file " + (F / "elsewhere").string() + " is not a member of the group sent");
  // The four calls that got as far as looking at files each left a row, refusals included. The
  // call for the stranger left none.
  EXPECT_EQ(p.count("SELECT count(*) FROM operation_logs WHERE module = 'disk_guard' AND action = 'delete_duplicates'"), 4);
  EXPECT_TRUE(p.state->tasks->list().empty());
}

TEST(DuplicateDeletion, CancellationIsSeenBetweenGroupsAndTextsAreMapped) {
  DeleteDupRequest request;
  for (int g = 0; g < 3; ++g) {
    DuplicateGroup group;
    for (int f = 0; f < 3; ++f) {
      file_guard::FileInfo info;
      info.path = fmt::format("/g{}/f{}", g, f);
      info.size = 10;
      group.files.push_back(info);
    }
    request.groups.push_back(group);
  }
  // Has no file to keep and none to delete, so the totals below stay at 6: three groups with two
  // copies each.
  request.groups.push_back(DuplicateGroup{});  // a group without files counts for nothing
  CancelToken token;
  std::vector<std::string> seen;
  const std::vector<std::string> answers = {"PERMISSION_DENIED_DELETE: x", "FILE_NOT_FOUND: x",
                                            "FILE_IN_USE: file is locked", "PROTECTED_FILE: x"};
  std::vector<ProgressEvent> events;
  // The deletion is passed in as a function, so the loop is tested without real files.
  auto result = delete_duplicate_groups(
      request, token,
      [&](const std::string& kept, const kestrav::file_guard::FileInfo& target) -> std::expected<void, std::string> {
        EXPECT_TRUE(kept.ends_with("/f0"));
        seen.push_back(target.path);
        // The third call is the first copy of the second group. The token is looked at between
        // groups, so /g1/f2 is still tried and the third group is not.
        if (seen.size() == 3) token.cancel();  // during the second group
        // The answers are handed out by position. The second says that the file is already gone,
        // which counts as a deletion and its 10 bytes; the other three become error texts.
        if (seen.size() <= answers.size()) return std::unexpected(answers[seen.size() - 1]);
        return {};
      },
      [&](const ProgressEvent& e) { events.push_back(e); });
  EXPECT_EQ(seen, (std::vector<std::string>{"/g0/f1", "/g0/f2", "/g1/f1", "/g1/f2"}));
  EXPECT_EQ(result.deleted, 1u);  // the file that was already gone
  EXPECT_EQ(result.freed_bytes, 10u);
  // Three failed files and one further entry for the stopped run, in the order in which they came
  // up.
  EXPECT_EQ(result.errors, (std::vector<std::string>{": /g0/f1", ": /g1/f1", " /g1/f2: PROTECTED_FILE: x", ""}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().stage, "done");
  // The closing event gives the full count although just four copies were tried.
  EXPECT_EQ(events.back().processed_files, 6u);
  EXPECT_EQ(events.back().total_files, 6u);
}

// ---- Cold files ---------------------------------------------------------------------------------

TEST(ColdFiles, DaysAreWholeAndCountFromTheMomentOfTheTest) {
  auto rec = [](std::int64_t accessed) {
    WalkedFile f;
    f.info.path = std::to_string(accessed);
    f.info.size = 1;
    f.info.accessed = accessed;
    return f;
  };
  const std::int64_t now = 10'000'000;
  // The ages are one second short of a day, exactly a day, zero, five seconds in the future, and
  // the whole time since 1970.
  std::vector<WalkedFile> files = {rec(now - 86'399), rec(now - 86'400), rec(now), rec(now + 5), rec(0)};
  auto one = select_cold_files(files, 1, now);
  ASSERT_EQ(one.files.size(), 2u);
  EXPECT_EQ(one.files[0].info.accessed, now - 86'400);
  EXPECT_EQ(one.files[0].days_since_access, 1u);
  // 10000000 / 86400 is 115.7, and the part day is dropped, so the age is 115 days.
  EXPECT_EQ(one.files[1].days_since_access, static_cast<std::uint64_t>(now / 86'400));
  EXPECT_EQ(one.total_size, 2u);
  // With a threshold of 0 the two files accessed at or after `now` are still left out, so three of
  // the five remain.
  EXPECT_EQ(select_cold_files(files, 0, now).files.size(), 3u);
  // One day more than the oldest file's 115 days, so nothing is cold.
  EXPECT_EQ(select_cold_files(files, 116, now).files.size(), 0u);

  // A part of the path has to be exactly ".." to count; "..b" is an ordinary name. Both kinds of
  // slash separate parts.
  for (const auto& [path, parent] : std::vector<std::pair<std::string, bool>>{{"/a/../b", true},
                                                                              {"C:\\archive\\..\\x", true},
                                                                              {"..", true},
                                                                              {"/a/..", true},
                                                                              {"/a/..b/c", false},
                                                                              {"/a/b", false}}) {
    EXPECT_EQ(has_parent_component(path), parent) << path;
  }
}

TEST(ColdFiles, ScanThroughTheCommand) {
  InProcess p;
  ScratchDir d;
  write_file(d.path() / "fresh", "1");
  write_file(d.path() / "sub" / "cold", "22");
  const std::int64_t now = now_s();
  // About 86339 seconds old, so more than a minute can pass before the file turns a full day old.
  set_times(d.path() / "fresh", now - 86'399 + 60, now);  // under a day, even if the test is slow
  // Exactly a day old at `now`. Time passing during the test makes it older, so the answer cannot
  // tip the other way.
  set_times(d.path() / "sub" / "cold", now - 86'400, now);
  auto r = p.call("diskguard_scan_cold", Json{{"request", Json{{"path", d.path().string()}, {"days_threshold", 1}}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["files"].size(), 1u);
  EXPECT_EQ((*r)["files"][0]["info"]["path"], (d.path() / "sub" / "cold").string());
  EXPECT_EQ((*r)["files"][0]["days_since_access"], 1);
  EXPECT_EQ((*r)["total_size"], 2);

  struct Case {
    Json request;
    std::string error;
  };
  const std::string file = (d.path() / "fresh").string();
  // The last two requests name a file and not a folder, yet the error is about `days_threshold`:
  // the arguments are read in full before the path is looked at.
  for (const auto& c :
       {Case{Json{{"path", file}, {"days_threshold", 1}}, "PATH_NOT_DIRECTORY: " + file},
        Case{Json{{"path", file + "x"}, {"days_threshold", 1}}, "PATH_NOT_FOUND: " + file + "x"},
        Case{Json{{"path", file}},
             "invalid args `request` for command `diskguard_scan_cold`: missing field `days_threshold`"},
        Case{Json{{"path", file}, {"days_threshold", -1}},
             "invalid args `request` for command `diskguard_scan_cold`: invalid value: integer `-1`, expected u64"}}) {
    auto e = p.call("diskguard_scan_cold", Json{{"request", c.request}});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
  }
}

TEST(ColdFiles, MigrationMovesRecordsAndSkips) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path();
  write_file(F / "x" / "old.iso", "iso");
  write_file(F / "y" / "taken.txt", "1");
  write_file(F / "z" / "taken.txt", "2");
  // Neither level exists yet; the migration has to create the archive folder.
  const fs::path A = F / "archive" / "new";
  auto migrate = [&](Json files, const std::string& archive) {
    return p.call("diskguard_migrate_cold",
                  Json{{"request", Json{{"files", files}, {"archive_path", archive}, {"task_id", "m"}}}});
  };
  auto r = migrate(Json::array({(F / "x" / "old.iso").string()}), A.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"migrated", 1}, {"skipped", 0}, {"errors", Json::array()}, {"skipped_files", Json::array()}}));
  EXPECT_TRUE(fs::exists(A / "old.iso"));
  // The row's key holds the place the file came from and its value the archive folder, so the move
  // can be traced back.
  EXPECT_EQ(p.count(fmt::format("SELECT count(*) FROM preferences WHERE key = 'cold_migration:{}' AND value = '{}'",
                                (F / "x" / "old.iso").string(), A.string())),
            1);
  EXPECT_EQ(p.stages("m").back(), "done");

  // Two entries of one name: the second finds the name taken and is skipped without an error;
  // an entry without a file name is skipped with one.
  auto two =
      migrate(Json::array({(F / "y" / "taken.txt").string(), (F / "z" / "taken.txt").string(), "/"}), A.string());
  ASSERT_TRUE(two);
  // The first taken.txt is moved. The second would overwrite it, so it is skipped with a reason
  // but not counted as an error. "/" has no file name to use in the archive and appears in both
  // lists.
  EXPECT_EQ(*two,
            (Json{{"migrated", 1},
                  {"skipped", 2},
                  {"errors", Json::array({": /"})},
                  {"skipped_files",
                   Json::array({Json{{"path", (F / "z" / "taken.txt").string()},
                                     {"reason", "a file of the same name is already in the archive: " +
                                                    (A / "taken.txt").string()}},
                                Json{{"path", "/"}, {"reason", "the path has no file name"}}})}}));
  EXPECT_TRUE(fs::exists(F / "z" / "taken.txt"));

  // A ".." in the archive path refuses the whole call, even with no files to move.
  auto up = migrate(Json::array(), (F / "a" / ".." / "b").string());
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), " '..' : " + (F / "a" / ".." / "b").string());

  // An archive path that cannot be a folder: one error, no event, still a log row.
  const std::size_t events_before = p.stages("m").size();
  // The archive path is an existing file. The work stops before the first entry, so that entry is
  // counted neither as moved nor as skipped.
  auto blocked = migrate(Json::array({(F / "x" / "none").string()}), (F / "z" / "taken.txt").string());
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["migrated"], 0);
  EXPECT_EQ((*blocked)["skipped"], 0);
  ASSERT_EQ((*blocked)["errors"].size(), 1u);
  EXPECT_TRUE((*blocked)["errors"][0].get<std::string>().starts_with(" " + (F / "z" / "taken.txt").string() + ": "));
  EXPECT_EQ(p.stages("m").size(), events_before);
  EXPECT_EQ(p.count("SELECT count(*) FROM operation_logs WHERE action = 'migrate_cold_files' AND success = 0 AND "
                    "detail = 'migrated=0 skipped=0 errors=1'"),
            1);
  EXPECT_TRUE(p.state->tasks->list().empty());
}

// A cancellation ends the wait for a file that is still being written (a writer appends every
// 100 ms): the file stays, the files before it count, the rest stay untouched and uncounted.
TEST(ColdFiles, ACancellationEndsTheWaitForAGrowingFile) {
  InProcess p;
  ScratchDir d;
  const fs::path F = d.path(), A = d.path() / "archive";
  write_file(F / "a.txt", "a");
  write_file(F / "b.txt", "b");
  // Held by pointer so that the writer can be stopped in the middle of the test.
  auto download = std::make_unique<GrowingFile>(F / "grow.bin");
  // The order matters: a.txt arriving in the archive shows that the command is moving on to the
  // growing file, and b.txt stands for the work that must not begin.
  const Json files = Json::array({(F / "a.txt").string(), (F / "grow.bin").string(), (F / "b.txt").string()});
  // The command blocks while it waits for the file to settle, so it runs on another thread and
  // this one can cancel it.
  auto answer = std::async(std::launch::async, [&] {
    return p.call("diskguard_migrate_cold",
                  Json{{"request", Json{{"files", files}, {"archive_path", A.string()}, {"task_id", "grow"}}}});
  });
  // A limit on the polling, so that a migration which does not start fails the test and does not
  // hang it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(A / "a.txt") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(A / "a.txt"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(p.state->tasks->cancel("grow"));
  auto r = answer.get();
  // Far below the wait's 30 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(5));
  // The writer is stopped before the assertions, as one that fails leaves the test at once.
  download.reset();
  ASSERT_TRUE(r) << r.error();
  // The interrupted file and b.txt are not listed as skipped; the stop leaves one entry among the
  // errors.
  EXPECT_EQ(*r, (Json{{"migrated", 1}, {"skipped", 0}, {"errors", Json::array({""})}, {"skipped_files", Json::array()}}));
  EXPECT_TRUE(fs::exists(F / "grow.bin"));
  EXPECT_TRUE(fs::exists(F / "b.txt"));
  EXPECT_FALSE(fs::exists(A / "grow.bin"));
  EXPECT_EQ(p.stages("grow").back(), "done");
  // The log row keeps the count of the file that was moved, but success is 0 because the run was
  // cut short.
  EXPECT_EQ(p.count("SELECT count(*) FROM operation_logs WHERE action = 'migrate_cold_files' AND success = 0 AND "
                    "detail = 'migrated=1 skipped=0 errors=1'"),
            1);
}
