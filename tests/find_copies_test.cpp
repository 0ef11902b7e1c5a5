// Find copies: the content fingerprint against its step-by-step definition, the extension rule,
// and both commands over small real folders (in process, with a fake window host recording the
// events).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "modules/file_guard/file_guard.h"
#include "modules/find_copies/fingerprint.h"
#include "modules/find_copies/match_registry.h"
#include "modules/find_copies/scan.h"
#include "support/file_fixtures.h"
#include "support/in_process.h"

using namespace kestrav;
using namespace kestrav::find_copies;
using kestrav::testing::InProcess;
using kestrav::testing::pattern_bytes;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Writes a file, creating its folders first.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The qualified name reaches the fixture's writer. Unqualified, this call would find the
  // function it stands in and recurse without end.
  kestrav::testing::write_file(path, bytes);
}

// Passes the text on by length, so zero bytes inside a sample count as content. The span only
// borrows the characters, which must live until the hash returns.
std::uint64_t print_of(std::string_view s) {
  return content_simhash(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Takes the low eight bits of one generator call per byte. The generator is the caller's and moves
// on, so two calls in a row give different samples while a fixed seed repeats the whole run.
std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Turns either outcome into text, so a call that succeeds by mistake shows up as "<ok>" in the
// failed comparison and error() is not asked of a success.
std::string error_of(const Result& r) { return r ? std::string("<ok>") : r.error(); }

// Builds the arguments of a search with the fields nested under "request". No "recursive" field is
// written, so a test that wants it off must add it to the inner object.
Json find_request(const fs::path& seed, const std::vector<fs::path>& dirs, const std::string& mode,
                  std::optional<double> threshold = std::nullopt, const std::string& task = "fc1") {
  Json dirs_json = Json::array();
  for (const auto& d : dirs) dirs_json.push_back(d.string());
  Json r{{"seed_path", seed.string()}, {"search_dirs", dirs_json}, {"match_mode", mode}, {"task_id", task}};
  // Without a threshold the key is left out altogether, which is a different request from one that
  // carries null; both forms are tested.
  if (threshold) r["similarity_threshold"] = *threshold;
  return Json{{"request", r}};
}

// Targets and allowed paths are separate lists so that a test can make them disagree.
Json delete_request(const fs::path& seed, const std::vector<std::string>& targets,
                    const std::vector<std::string>& allowed) {
  return Json{{"request",
               Json{{"seed_path", seed.string()}, {"targets", targets}, {"allowed_paths", allowed}, {"task_id", "x"}}}};
}

// Reduces the entries to bare file names and keeps the order of the answer, so one comparison
// checks both content and sorting. Folders are lost, so equal names from two folders look the
// same.
std::vector<std::string> entry_names(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer["entries"]) out.push_back(fs::path(e["path"].get<std::string>()).filename().string());
  return out;
}

// Seed F/s.bin (100 KiB), copies F/d/c1.bin and F/d/C2.BIN, a same-size other file, a copy
// with another extension, and a link to a copy.
struct CopiesTree {
  // Must stay the first member: seed and d are initialised from it, and members are initialised in
  // the order they are declared.
  ScratchDir root;
  fs::path seed = root / "s.bin";
  fs::path d = root / "d";
  std::string content = pattern_bytes(102'400, 7);

  CopiesTree() {
    fs::create_directories(d / "sub");
    write_file(seed, content);
    write_file(d / "c1.bin", content);
    write_file(d / "C2.BIN", content);
    std::string other = content;
    // Flips one bit and leaves the length at 102,400 bytes, so neither size nor extension can tell
    // this file from a copy; only its content can.
    other[70'000] ^= 1;  // differs outside the head and tail pieces
    write_file(d / "other.bin", other);
    write_file(d / "e.dat", content);
    write_file(d / "sub" / "deep.bin", content);
    // The link has the right extension and leads to the right content, so a scan that followed it
    // would list c1.bin a second time under this name.
    fs::create_symlink(d / "c1.bin", d / "link.bin");
  }
};

}  // namespace

// Pins the results to fixed numbers. The next test only compares two implementations with each
// other, so a mistake shared by both would pass there and has to be caught here.
TEST(Fingerprint, WorkedVectorsAndSimilarity) {
  struct Case {
    // A std::string keeps its length, so the four-byte sample ending in a zero stays four bytes
    // long. A plain C string would stop at the zero and repeat the "abc" case.
    std::string sample;
    std::uint64_t print;
  } cases[] = {
      {"", 0},
      {"abc", 0xCAD2204CD95192F4ull},
      {"abcd", 0x0599561786D3F13Cull},
      {"abcdefgh", 0x0410561286C0812Cull},
      {"abcdefghijkl", 0xD7B07612DFC6CF3Cull},
      {std::string("abc\0", 4), 0xCAD2204CD95192F4ull},  // padding looks like trailing zeros
  };
  for (const auto& c : cases) EXPECT_EQ(print_of(c.sample), c.print) << c.sample;
  // Two chunks: the AND of their mixed hashes; chunk order does not matter.
  EXPECT_EQ(print_of("abcdefgh"), mixed_chunk_hash('a', 'b', 'c', 'd') & mixed_chunk_hash('e', 'f', 'g', 'h'));
  EXPECT_EQ(print_of("efghabcd"), print_of("abcdefgh"));

  // The two fingerprints differ in 35 of 64 bits, so 29 agree and the similarity is 29 / 64 =
  // 0.453125, which a double holds exactly. That is why EXPECT_EQ is good enough here.
  const double s = simhash_similarity(0xCAD2204CD95192F4ull, 0x0599561786D3F13Cull);
  EXPECT_EQ(s, 0.453125);
  EXPECT_EQ(round_similarity(s), 0.4531);

  // Reported values have four decimals and halves go up: six differing bits give 58 / 64 =
  // 0.90625, reported as 0.9063, where rounding to even would give 0.9062.
  struct Rounded {
    int bits;
    double reported;
  } rounded[] = {{0, 1.0},     {1, 0.9844},  {2, 0.9688}, {3, 0.9531}, {6, 0.9063},
                 {10, 0.8438}, {14, 0.7813}, {16, 0.75},  {32, 0.5},   {64, 0.0}};
  for (const auto& r : rounded) EXPECT_EQ(round_similarity(similarity_for_bits(r.bits)), r.reported) << r.bits;
  // Values outside the range 0 to 1 are clamped to the nearer end.
  EXPECT_EQ(round_similarity(-0.2), 0.0);
  EXPECT_EQ(round_similarity(1.3), 1.0);
  // Thresholds compare the unrounded value: six bits apart fail 0.9063.
  EXPECT_LT(similarity_for_bits(6), 0.9063);

  // The allowed distance is 64 * (1 - threshold), rounded down: 0.85 gives 9.6 and so 9 bits, 0.95
  // gives 3.2 and so 3. A threshold above 1 yields -1, a distance that no pair can meet.
  struct Band {
    double threshold;
    int bits;
  } bands[] = {{0.0, 64}, {0.5, 32}, {0.85, 9}, {0.9, 6}, {0.95, 3}, {1.0, 0}, {1.01, -1}};
  for (const auto& b : bands) EXPECT_EQ(max_differing_bits(b.threshold), b.bits) << b.threshold;
}

TEST(Fingerprint, EqualsTheStepByStepDefinition) {
  // The fixed seed makes a failing sample come back on the next run.
  std::mt19937_64 rng(15);
  // Lengths 0 to 9 cover the empty sample, each possible partial chunk of one to three bytes, and
  // two whole chunks with one byte left over.
  for (std::size_t len = 0; len <= 9; ++len) {
    for (int round = 0; round < 200; ++round) {
      auto bytes = random_bytes(rng, len);
      ASSERT_EQ(content_simhash(bytes), content_simhash_plain(bytes)) << "length " << len;
    }
  }
  // Long samples cross the sixteen-chunk blocks at every remainder, and 1 MiB is a whole sample.
  for (std::size_t len : {63u, 64u, 65u, 67u, 130u, 4'099u, 65'537u, 196'608u, 1'048'576u}) {
    // Sixteen chunks of four bytes make a 64-byte block, so 63, 64 and 65 fall just before, on and
    // just after a block edge, and 130 is two blocks plus two bytes.
    auto bytes = random_bytes(rng, len);
    ASSERT_EQ(content_simhash(bytes), content_simhash_plain(bytes)) << "length " << len;
  }
  // Equal chunks: every counter at its extreme; an even count of two alternating chunks ties.
  std::vector<std::uint8_t> same(4'096, 0x5A);
  EXPECT_EQ(content_simhash(same), content_simhash_plain(same));
  // All 1,024 chunks vote alike on each bit, so the fingerprint must be the hash of that one
  // chunk.
  EXPECT_EQ(content_simhash(same), mixed_chunk_hash(0x5A, 0x5A, 0x5A, 0x5A));
  std::vector<std::uint8_t> alternating;
  // Produces 64 chunks, 32 of four twos and 32 of four ones, taking turns.
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 4; ++k) alternating.push_back(i % 2 ? 1 : 2);
  EXPECT_EQ(content_simhash(alternating), content_simhash_plain(alternating));
  // Where the two hashes disagree on a bit, the votes stand 32 to 32. A tie leaves the bit clear,
  // so only bits set in both hashes survive, which is their AND.
  EXPECT_EQ(content_simhash(alternating), mixed_chunk_hash(1, 1, 1, 1) & mixed_chunk_hash(2, 2, 2, 2));
}

TEST(FindCopiesScan, ExtensionRule) {
  struct Case {
    std::string path, ext;
  } cases[] = {
      {"/a/s.bin", "bin"}, {"/a/C2.BIN", "bin"}, {"/a/.bashrc", "bashrc"}, {"/a/noext", ""},         {"/a/dot.", ""},
      {"/a/b.c/x", ""},    {"/a/x.TäR", "tär"},  {"/a/\xff.bin", ""},      {"/a/arch.tar.GZ", "gz"},
  };
  // The extension is what follows the last dot of the file name: a leading dot counts, a dot in a
  // folder name does not, and a trailing dot gives an empty extension. So does a name that is not
  // valid UTF-8, even though it ends in ".bin".
  for (const auto& c : cases) EXPECT_EQ(file_extension_lower(c.path), c.ext) << c.path;
}

TEST(FindCopies, ExactModeListsTheSeedThenIdenticalCopiesByPathBytes) {
  CopiesTree t;
  InProcess p;
  auto r = p.call("diskguard_find_copies_of_file", find_request(t.seed, {t.d}, "exact"));
  ASSERT_TRUE(r) << r.error();
  // The answer holds resolved paths, so the expected ones are resolved too; otherwise the test
  // would fail wherever the scratch folder is reached through a link.
  const std::string seed = fs::canonical(t.seed).string();
  EXPECT_EQ((*r)["seed_path"], seed);
  // An ASSERT rather than an EXPECT, because the lines below index into the entries.
  ASSERT_EQ((*r)["entries"].size(), 4u) << r->dump();
  const Json& first = (*r)["entries"][0];
  // Collected in the order the object yields them, so the comparison pins the order of the fields
  // as well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size", "modified", "match_type"}));
  EXPECT_EQ(first["path"], seed);
  EXPECT_EQ(first["size"], 102'400);
  EXPECT_EQ(first["match_type"], "seed");
  // Sorting goes by the bytes of the whole path: "C2.BIN" precedes "c1.bin" because capitals have
  // lower byte values, and deep.bin comes last because its path goes on with "sub".
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.bin", "C2.BIN", "c1.bin", "deep.bin"}));
  for (const auto& e : (*r)["entries"]) EXPECT_FALSE(e.contains("similarity"));
  EXPECT_EQ((*r)["entries"][1]["match_type"], "identical");
  EXPECT_EQ((*r)["entries"][1]["path"], fs::canonical(t.d / "C2.BIN").string());

  auto stages = p.stages("fc1");
  // Guards front() and back(), which are undefined on an empty list.
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.front(), "collecting");
  EXPECT_EQ(stages.back(), "done");
  // Three is the number of copies listed after the seed; the seed is not counted. The log row
  // below carries the same number.
  EXPECT_EQ(p.progress("fc1").back()["total_files"], 3);
  // The parts of a row are the operation, its detail, a success flag and the error code, with
  // <null> for an absent value.
  EXPECT_EQ(p.log_rows("disk_guard"), (std::vector<std::string>{"find_copies_scan|3 candidates|1|<null>"}));
  EXPECT_EQ(p.call("list_active_tasks", Json::object())->dump(), "[]");

  // Not recursive: the subfolder's copy is out; a folder given twice lists its copies twice.
  Json req = find_request(t.seed, {t.d, t.d}, "exact");
  // The first call left this field out and still found sub/deep.bin, so searching subfolders is
  // the default.
  req["request"]["recursive"] = false;
  r = p.call("diskguard_find_copies_of_file", req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.bin", "C2.BIN", "C2.BIN", "c1.bin", "c1.bin"}));
  // A search folder holding the seed never lists it; no folder at all gives the seed alone.
  r = p.call("diskguard_find_copies_of_file", find_request(t.seed, {t.root.path()}, "exact"));
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.bin", "C2.BIN", "c1.bin", "deep.bin"}));
  r = p.call("diskguard_find_copies_of_file", find_request(t.seed, {}, "exact"));
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.bin"}));
  // A search with no folders still runs to its final event, so a listener waiting for "done" is
  // not left hanging.
  EXPECT_EQ(p.progress("fc1").back()["stage"], "done");
  EXPECT_EQ(p.progress("fc1").back()["total_files"], 0);
}

TEST(FindCopies, SimilarModeReportsRoundedSimilarityAndTestsTheThresholdUnrounded) {
  ScratchDir root;
  write_file(root / "s.txt", "abc");
  write_file(root / "d" / "c.txt", "abcd");
  // The extra zero byte equals the padding of the seed's only chunk, so both files have the same
  // fingerprint although their sizes are 3 and 4.
  write_file(root / "d" / "same.txt", std::string("abc\0", 4));
  InProcess p;
  auto r = p.call("diskguard_find_copies_of_file", find_request(root / "s.txt", {root / "d"}, "similar", 0.45));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["entries"].size(), 3u) << r->dump();
  // Highest similarity first.
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.txt", "same.txt", "c.txt"}));
  EXPECT_EQ((*r)["entries"][1]["similarity"], 1.0);
  EXPECT_EQ((*r)["entries"][2]["match_type"], "similar");
  EXPECT_EQ((*r)["entries"][2]["similarity"], 0.4531);
  // The seed carries no similarity even in this mode.
  EXPECT_FALSE((*r)["entries"][0].contains("similarity"));

  r = p.call("diskguard_find_copies_of_file", find_request(root / "s.txt", {root / "d"}, "similar", 0.46));
  // 0.46 lies just above 0.453125, so c.txt drops out while the file at 1.0 stays.
  EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"s.txt", "same.txt"}));
  // The threshold meets the unrounded similarity exactly: it passes.
  r = p.call("diskguard_find_copies_of_file", find_request(root / "s.txt", {root / "d"}, "similar", 0.453125));
  // The bound is inclusive. Comparing the reported 0.4531 instead would put c.txt below the
  // threshold and lose it.
  EXPECT_EQ(entry_names(*r).size(), 3u);
}

TEST(FindCopies, ChecksAnswerBareCodesAndLeaveNoTrace) {
  ScratchDir root;
  write_file(root / "s.bin", "seed");
  write_file(root / "file", "x");
  fs::create_directories(root / "d");
  // The same folder is repeated, so the limit applies to the length of the list and not to the
  // number of distinct folders.
  std::vector<fs::path> fifty(50, root / "d"), fifty_one(51, root / "d");
  const std::string big = (root / "big.bin").string();
  // truncate needs an existing file, so an empty one is created first and then stretched to one
  // byte over 2 GiB.
  write_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), 2'147'483'649), 0);

  struct Case {
    Json request;
    std::string answer;
  } cases[] = {
      {find_request(root / "missing.bin", {}, "exact"), "SEED_FILE_NOT_FOUND"},
      {find_request(root / "d", {}, "exact"), "SEED_FILE_NOT_REGULAR"},
      {find_request(big, {}, "exact"), "SEED_FILE_TOO_LARGE"},
      {find_request(root / "s.bin", fifty_one, "exact"), "TOO_MANY_SEARCH_DIRS"},
      {find_request(root / "s.bin", {root / "d", root / "nope"}, "exact"), "SEARCH_DIR_NOT_FOUND"},
      {find_request(root / "s.bin", {root / "file"}, "exact"), "SEARCH_DIR_NOT_DIRECTORY"},
      {find_request(root / "s.bin", {root / "d"}, "similar"), "INVALID_SIMILARITY_THRESHOLD"},
      {find_request(root / "s.bin", {root / "d"}, "similar", -0.1), "INVALID_SIMILARITY_THRESHOLD"},
      {find_request(root / "s.bin", {root / "d"}, "similar", 1.5), "INVALID_SIMILARITY_THRESHOLD"},
  };
  InProcess p;
  for (const auto& c : cases) EXPECT_EQ(error_of(p.call("diskguard_find_copies_of_file", c.request)), c.answer);
  // Checked before the passing calls further down, since a search that runs does emit events and
  // write rows.
  EXPECT_TRUE(p.app.emitted().empty());
  EXPECT_TRUE(p.log_rows("disk_guard").empty());

  Json null_threshold = find_request(root / "s.bin", {root / "d"}, "similar");
  // An explicit null is refused just like a missing threshold.
  null_threshold["request"]["similarity_threshold"] = nullptr;
  EXPECT_EQ(error_of(p.call("diskguard_find_copies_of_file", null_threshold)), "INVALID_SIMILARITY_THRESHOLD");
  Json bad_mode = find_request(root / "s.bin", {}, "fuzzy");
  // An unknown mode is answered with a descriptive message rather than a bare code, so only the
  // telling part of the text is looked for.
  EXPECT_NE(error_of(p.call("diskguard_find_copies_of_file", bad_mode)).find("unknown variant `fuzzy`"),
            std::string::npos);

  // What passes: 50 folders, exact mode with any threshold, the thresholds 0 and 1, and a seed of
  // exactly 2 GiB (similar mode reads three pieces of it).
  EXPECT_TRUE(p.call("diskguard_find_copies_of_file", find_request(root / "s.bin", fifty, "exact")));
  // 7 is far outside the valid range but passes, because exact mode ignores the threshold.
  EXPECT_TRUE(p.call("diskguard_find_copies_of_file", find_request(root / "s.bin", {root / "d"}, "exact", 7)));
  EXPECT_TRUE(p.call("diskguard_find_copies_of_file", find_request(root / "s.bin", {root / "d"}, "similar", 0)));
  EXPECT_TRUE(p.call("diskguard_find_copies_of_file", find_request(root / "s.bin", {root / "d"}, "similar", 1)));
  // Shrinks the file by one byte to 2,147,483,648, which shows that the size limit itself is still
  // allowed.
  ASSERT_EQ(::truncate(big.c_str(), 2'147'483'648), 0);
  EXPECT_TRUE(p.call("diskguard_find_copies_of_file", find_request(big, {}, "similar", 0.5)));
}

// A host that cancels the task as soon as its first event ("collecting") arrives, so the scan
// always starts cancelled.
class CancellingApp final : public shell::App {
 public:
  // The test must set this before it dispatches a command, because emit uses it without a check.
  std::shared_ptr<AppState> state_ref;
  // Records the stage of each event under the lock, since events may come from another thread than
  // the one reading the list. Each payload must carry a text "stage", or the conversion throws.
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    stages_.push_back(payload["stage"].get<std::string>());
    if (event == "progress_event" && payload["stage"] == "collecting") {
      // Cancelling inside the event handler means the task is already marked when emit returns, so
      // the outcome does not depend on timing.
      state_ref->tasks->cancel(payload["task_id"].get<std::string>());
    }
  }
  shell::Window* window(std::string_view) override { return nullptr; }
  // Runs the function at once on the calling thread, as this host has no main loop to queue it on.
  void post_main(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  // Returns a copy made under the lock, so the caller can inspect it while events still arrive.
  std::vector<std::string> stages() {
    std::lock_guard lock(mu_);
    return stages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> stages_;
};

TEST(FindCopies, ACancelledCallAnswersScanCancelledWithAFailureRowAndNoDone) {
  CopiesTree t;
  InProcess p;  // for its database and its log-row reader
  CancellingApp app;
  // Both hosts share one state, so the rows and tasks of a command sent through app can be read
  // through p.
  app.state_ref = p.state;
  app.manage(p.state);
  // The answer comes through a callback that may run on another thread; waiting on the future
  // holds the test until it has arrived.
  std::promise<Result> answer;
  ASSERT_TRUE(dispatch::dispatch_command(app, "diskguard_find_copies_of_file", find_request(t.seed, {t.d}, "exact"),
                                         false, "main", [&answer](Result r) { answer.set_value(std::move(r)); }));
  EXPECT_EQ(error_of(answer.get_future().get()), "SCAN_CANCELLED");
  EXPECT_EQ(app.stages(), (std::vector<std::string>{"collecting"}));
  // A cancelled scan has no candidate count to report, so the detail is null and the code takes
  // the error column.
  EXPECT_EQ(p.log_rows("disk_guard"), (std::vector<std::string>{"find_copies_scan|<null>|0|SCAN_CANCELLED"}));
  EXPECT_TRUE(p.state->tasks->list().empty());
  // Nothing was stored for a later deletion.
  EXPECT_EQ(error_of(p.call("diskguard_find_copies_delete",
                            delete_request(t.seed, {(t.d / "c1.bin").string()}, {(t.d / "c1.bin").string()}))),
            "INVALID_DELETE_TARGET");
}

TEST(FindCopiesScan, ACancelledScanAnswersNothingAndStillSetsItsCounts) {
  CopiesTree t;
  // The scan is called directly, without the command's checks, so the seed description has to fit
  // the real file: resolved path, size in bytes and lower-case extension.
  ScanInput input{Seed{fs::canonical(t.seed).string(), 102'400, 0, "bin"}, {t.d.string()}, true, MatchMode::exact, 0};
  std::vector<ProgressEvent> events;
  ProgressThrottle throttle("t", [&](const ProgressEvent& e) { events.push_back(e); });
  CancelToken token;
  token.cancel();
  ScanCounters counters;
  // The scan itself treats cancellation as a success with no entries; the SCAN_CANCELLED answer of
  // the previous test is made by the command around it.
  auto out = find_copies_scan(input, token, throttle, counters);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_TRUE(counters.matched.load());
  EXPECT_EQ(counters.processed.load(), counters.total.load());

  // An unreadable seed fails the scan, before matching.
  input.seed.resolved = (t.root / "gone.bin").string();
  // A new set of counters is needed, because the first one already has matched set and would spoil
  // the last check.
  ScanCounters fresh;
  EXPECT_EQ(find_copies_scan(input, CancelToken{}, throttle, fresh).error(), "SEED_FILE_READ_FAILED");
  EXPECT_FALSE(fresh.matched.load());
}

TEST(FindCopiesScan, AnUnreadableFolderIsOneWarningAndTheScanGoesOn) {
  // Root can read the folder whatever its mode, so no warning would be raised and the test would
  // fail for no good reason.
  if (kestrav::testing::running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  CopiesTree t;
  fs::create_directories(t.d / "locked");
  ::chmod((t.d / "locked").c_str(), 0);
  ScanInput input{Seed{fs::canonical(t.seed).string(), 102'400, 0, "bin"}, {t.d.string()}, true, MatchMode::exact, 0};
  std::vector<ProgressEvent> events;
  ProgressThrottle throttle("t", [&](const ProgressEvent& e) { events.push_back(e); });
  ScanCounters counters;
  auto out = find_copies_scan(input, CancelToken{}, throttle, counters);
  ::chmod((t.d / "locked").c_str(), 0700);
  // Asserted only after the mode is restored: an ASSERT leaves the test at once and would
  // otherwise leave a locked folder behind for the clean-up.
  ASSERT_TRUE(out);
  // The three copies alone; the seed entry is put in front by the command, not by the scan.
  EXPECT_EQ(out->size(), 3u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, "warning:SEARCH_DIR_PERMISSION_DENIED:" + (t.d / "locked").string());
}

TEST(FindCopiesDelete, DeletesOnlyWhatTheLatestCompletedScanMatched) {
  // Matches are kept outside the in-process host, so those left by earlier tests have to be
  // dropped first.
  forget_all_matches();
  CopiesTree t;
  InProcess p;
  // Set before the first deletion, so that files are removed outright and the result does not
  // depend on a trash folder.
  p.exec("INSERT OR REPLACE INTO preferences (key, value) VALUES ('delete_to_trash', 'false')");
  const std::string c1 = (t.d / "c1.bin").string(), c2 = (t.d / "C2.BIN").string();
  const std::string deep = (t.d / "sub" / "deep.bin").string();

  // No completed scan for the seed: everything is refused.
  EXPECT_EQ(error_of(p.call("diskguard_find_copies_delete", delete_request(t.seed, {c1}, {c1}))),
            "INVALID_DELETE_TARGET");
  ASSERT_TRUE(p.call("diskguard_find_copies_of_file", find_request(t.seed, {t.d}, "exact")));

  // Written after the scan, so its bytes are identical to the seed and yet it is not among the
  // matches.
  write_file(t.d / "x.bin", t.content);  // never matched
  fs::create_symlink(t.seed, t.root / "seed-link.bin");
  const std::string x = (t.d / "x.bin").string();
  // Each case is refused as a whole, even where the valid c1 stands beside the bad target.
  // Allowing a folder does not allow the files in it, and the seed is recognised behind a "." in
  // its path or a link.
  struct Refusal {
    std::vector<std::string> targets, allowed;
    std::string answer, detail;
  } refusals[] = {
      {{x}, {x}, "INVALID_DELETE_TARGET", "invalid target (not in allowlist): " + x},
      {{c1}, {c2}, "INVALID_DELETE_TARGET", "invalid target (not in allowlist): " + c1},
      {{c1}, {t.d.string()}, "INVALID_DELETE_TARGET", "invalid target (not in allowlist): " + c1},
      {{c1, t.d.string() + "/gone.bin"},
       {c1},
       "INVALID_DELETE_TARGET",
       "invalid target (canonicalize failed): " + t.d.string() + "/gone.bin"},
      {{c1, (t.root / "." / "s.bin").string()},
       {c1},
       "SEED_DELETION_FORBIDDEN",
       "blocked seed deletion: " + (t.root / "." / "s.bin").string()},
      {{c1, (t.root / "seed-link.bin").string()},
       {c1},
       "SEED_DELETION_FORBIDDEN",
       "blocked seed deletion: " + (t.root / "seed-link.bin").string()},
  };
  for (const auto& f : refusals) {
    EXPECT_EQ(error_of(p.call("diskguard_find_copies_delete", delete_request(t.seed, f.targets, f.allowed))), f.answer);
    // The caller gets just the code, while the log row names the offending path exactly as the
    // request spelled it.
    EXPECT_EQ(p.log_rows("disk_guard").back(), "find_copies_delete|" + f.detail + "|0|" + f.answer);
  }
  EXPECT_TRUE(fs::exists(c1) && fs::exists(x) && fs::exists(t.seed));

  auto r = p.call("diskguard_find_copies_delete", delete_request(t.seed, {c1}, {c1}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"deleted":[")" + c1 + R"("],"failed":[],"freed_bytes":102400})");
  EXPECT_FALSE(fs::exists(c1));
  EXPECT_EQ(p.log_rows("disk_guard").back(), "find_copies_delete|deleted=1 failed=0 freed=102400B|1|<null>");

  // A matched copy replaced by another file of the same name stays; so does a protected one.
  write_file(t.d / "new.tmp", t.content);
  // The replacement has the same name, size and bytes, so comparing content alone would not notice
  // the swap.
  fs::rename(t.d / "new.tmp", c2);
  file_guard::insert_protected_path(file_guard::normalize_protected_path(deep));
  r = p.call("diskguard_find_copies_delete", delete_request(t.seed, {c2, deep}, {c2, deep}));
  // Lifted right after the call, before an ASSERT can leave the test, and because deep has to be
  // deletable further down.
  file_guard::remove_protected_path(file_guard::normalize_protected_path(deep));
  ASSERT_TRUE(r) << r.error();
  // Each says what it is: a file not the one found, a protected file; neither is a denial.
  EXPECT_EQ(r->dump(), R"({"deleted":[],"failed":[{"path":")" + c2 +
                           R"(","code":"PATH_CHANGED","detail":"the copy changed since the scan, it was kept: )" + c2 +
                           R"("},{"path":")" + deep + R"(","code":"PROTECTED_FILE","detail":"该文件已加入白名单受保护，禁止删除: )" +
                           deep + R"("}],"freed_bytes":0})");
  EXPECT_TRUE(fs::exists(c2) && fs::exists(deep));
  // The caller received a success with two failures in it, but the row is flagged 0 and takes the
  // code of the first failure.
  EXPECT_EQ(p.log_rows("disk_guard").back(), "find_copies_delete|deleted=0 failed=2 freed=0B|0|PATH_CHANGED");


  // No targets: a success with nothing done.
  r = p.call("diskguard_find_copies_delete", delete_request(t.seed, {}, {}));
  EXPECT_EQ(r->dump(), R"({"deleted":[],"failed":[],"freed_bytes":0})");

  // A call refused by its checks replaces nothing; a later completed one replaces the matches.
  EXPECT_FALSE(p.call("diskguard_find_copies_of_file", find_request(t.seed, {t.root / "nowhere-else"}, "exact")));
  r = p.call("diskguard_find_copies_delete", delete_request(t.seed, {deep}, {deep}));
  EXPECT_EQ(r->dump(), R"({"deleted":[")" + deep + R"("],"failed":[],"freed_bytes":102400})");
  // A search without folders completes with no matches, and that empty result replaces the old
  // one, so c2 is refused from here on.
  ASSERT_TRUE(p.call("diskguard_find_copies_of_file", find_request(t.seed, {}, "exact")));
  EXPECT_EQ(error_of(p.call("diskguard_find_copies_delete", delete_request(t.seed, {c2}, {c2}))),
            "INVALID_DELETE_TARGET");
  EXPECT_TRUE(fs::exists(c2));

  // A listed copy deleted from the disk since the search is that copy's own failure; the
  // others of the same request go.
  const std::string gone = (t.d / "gone-later.bin").string();
  write_file(gone, t.content);
  // deep was deleted above and is written anew before the next search, so that it becomes a match
  // again.
  write_file(deep, t.content);
  ASSERT_TRUE(p.call("diskguard_find_copies_of_file", find_request(t.seed, {t.d}, "exact")));
  fs::remove(gone);
  // A missing path that was never matched refused the whole request earlier; here the path was
  // matched, so its absence costs only that one entry.
  r = p.call("diskguard_find_copies_delete", delete_request(t.seed, {gone, deep}, {gone, deep}));
  ASSERT_TRUE(r) << r.error();
  // The freed total counts deep alone, 102,400 bytes, and nothing for the file that had already
  // gone.
  EXPECT_EQ(r->dump(), R"({"deleted":[")" + deep + R"("],"failed":[{"path":")" + gone +
                           R"(","code":"FILE_NOT_FOUND","detail":"the file is no longer there"}],"freed_bytes":102400})");
  EXPECT_FALSE(fs::exists(deep));
}
