// Smart delete: the greedy grouping against its plain loop, the similar-file
// scan, the delta files and the deletion, over small real folders (commands run
// in process against a fake window host).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "modules/file_guard/file_guard.h"
#include "modules/smart_delete/delta.h"
#include "modules/smart_delete/similar_scan.h"
#include "support/file_fixtures.h"
#include "support/in_process.h"

using namespace kestrav;
using namespace kestrav::smart_delete;
using kestrav::testing::InProcess;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Writes a file, creating its folders first.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The qualified name reaches the shared fixture helper; a bare write_file here would find this
  // function again and recurse without end.
  kestrav::testing::write_file(path, bytes);
}

// A call that unexpectedly succeeds becomes "<ok>", so a comparison with an expected error fails
// with readable text instead of asking a success value for its error.
std::string error_of(const Result& r) { return r ? std::string("<ok>") : r.error(); }

// Leaves out "recursive", so scans built from it use the default, which goes into subfolders; the
// flat scan below adds the field itself.
Json scan_request(const fs::path& dir, double threshold) {
  return Json{{"request", Json{{"path", dir.string()}, {"threshold", threshold}}}};
}

// Each group as "base: member member ..." by file name.
std::vector<std::string> group_names(const Json& answer) {
  // Groups and members keep the order of the answer, so comparing these lines checks the ordering
  // as well as the grouping.
  std::vector<std::string> out;
  for (const auto& g : answer["groups"]) {
    std::string line = g["base_file"]["name"].get<std::string>() + ":";
    for (const auto& m : g["similar_files"]) line += " " + m["info"]["name"].get<std::string>();
    out.push_back(line);
  }
  return out;
}

// Writes one line per group, "base(similarity): index/score ...", with indexes into the item list.
// std::to_string prints floating-point values with six decimals, so a smaller difference in a
// score does not show in a comparison.
std::string groups_text(const std::vector<IndexGroup>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += std::to_string(g.base) + "(" + std::to_string(g.similarity) + "):";
    for (const auto& [i, s] : g.members) out += " " + std::to_string(i) + "/" + std::to_string(s);
    out += "\n";
  }
  return out;
}

// Bits are drawn with replacement, so n is an upper limit on the distance: with n = 2 and bit 5
// drawn twice, the second XOR undoes the first and fp comes back unchanged.
std::uint64_t flip_bits(std::uint64_t fp, int n, std::mt19937_64& rng) {
  for (int i = 0; i < n; ++i) fp ^= std::uint64_t{1} << (rng() % 64);
  return fp;
}

}  // namespace

// Compares ratios of the smaller size to the larger. At 0.9, 100/115 (about 0.87) passes and
// 85/100 fails; at 1.0, 95/100 passes and 94/100 fails. Both 85/100 at 0.9 and 95/100 at 1.0 lie
// 0.05 under their threshold yet answer differently, so reordering the arithmetic into an
// algebraically equal form can flip a case.
TEST(SimilarGrouping, SizeTestInDoubles) {
  struct Case {
    std::uint64_t a, b;
    double threshold;
    bool close;
  } cases[] = {
      {100, 115, 0.9, true}, {100, 85, 0.9, false},      {100, 120, 0.9, false}, {100, 95, 1.0, true},
      {100, 94, 1.0, false}, {1, 1'000'000, 0.05, true}, {7, 7, 1.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes_close(c.a, c.b, c.threshold), c.close) << c.a << " " << c.b;
}

// The plain loop is the reference: the faster grouping must give the same bases, members, scores
// and order for the same input at six thresholds.
TEST(SimilarGrouping, EqualsThePlainLoop) {
  // The fixed seed makes a failure repeatable. The generator is not reseeded per threshold, so the
  // rounds get different data, and adding or removing a draw changes all the data after it.
  std::mt19937_64 rng(16);
  for (double threshold : {0.0, 0.5, 0.85, 0.9, 0.95, 1.0}) {
    // Random fingerprints with planted near-copies, identical runs and a few
    // unreadable files, over sizes close enough to meet; two buckets and a
    // bucket of one.
    std::vector<GroupItem> items;
    for (int i = 0; i < 2'500; ++i) {
      GroupItem item;
      // Sizes run from 1000 to 1399, a ratio down to about 0.71, so at the higher thresholds the
      // size test has pairs to accept and pairs to reject.
      item.size = 1'000 + rng() % 400;
      // Includes i = 0, so the list starts with an item that has no fingerprint; 26 of the 2500
      // items are like this.
      if (i % 97 == 0) {
        items.push_back(item);  // no fingerprint
        continue;
      }
      const std::size_t earlier = items.empty() ? 0 : rng() % items.size();
      // A near-copy has 0 to 8 flips and keeps its own random size. The earlier item may itself be
      // a near-copy, which builds chains of gradually drifting fingerprints. If the earlier item
      // has no fingerprint, the code falls through to a fresh random one.
      if (i % 3 == 0 && !items.empty() && items[earlier].fingerprint) {
        item.fingerprint = flip_bits(*items[earlier].fingerprint, static_cast<int>(rng() % 9), rng);
      } else if (i % 11 == 0 && !items.empty() && items[earlier].fingerprint) {
        // An exact duplicate takes the size too, so neither the size nor the fingerprint separates
        // the pair and ties in score occur.
        item.fingerprint = items[earlier].fingerprint;
        item.size = items[earlier].size;
      } else {
        item.fingerprint = rng();
      }
      items.push_back(item);
    }
    std::vector<std::vector<std::size_t>> buckets(3);
    // Multiples of 7 go to bucket 1 and the rest to bucket 0. Index 2499 is 7 * 357, so bucket 0
    // ends with 2498, which the next two lines move to bucket 2. It is copied before the pop, and
    // no index ends up in two buckets.
    for (std::size_t i = 0; i < items.size(); ++i) buckets[i % 7 == 0 ? 1 : 0].push_back(i);
    buckets[2].push_back(buckets[0].back());
    buckets[0].pop_back();

    CancelToken token;
    auto fast = group_similar_files(items, buckets, threshold, token);
    auto plain = group_similar_files_plain(items, buckets, threshold, token);
    // Without this check, two empty results would compare equal and the round would prove nothing.
    EXPECT_FALSE(plain.empty()) << threshold;
    EXPECT_EQ(groups_text(fast), groups_text(plain)) << "threshold " << threshold;
  }
  // A base similar to two files that are not similar to each other takes both.
  std::vector<GroupItem> star = {{100, 0x0ull}, {100, 0x7ull}, {100, 0x7ull << 8}};
  // Sizes are equal, so the fingerprints decide: 0x0 differs from 0x7 and from 0x700 in 3 bits,
  // while those two differ from each other in 6. Members are measured against the base, so a
  // single group holds both.
  auto g = group_similar_files(star, {{0, 1, 2}}, 0.9, CancelToken{});
  EXPECT_EQ(groups_text(g), groups_text(group_similar_files_plain(star, {{0, 1, 2}}, 0.9, CancelToken{})));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].members.size(), 2u);
  // The same input gave one group just above, so an empty result here comes from the cancelled
  // token and not from the data.
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(group_similar_files(star, {{0, 1, 2}}, 0.9, cancelled).empty());
}

TEST(SimilarScan, GroupsBySizeFingerprintAndExtension) {
  ScratchDir root;
  InProcess p;
  // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failed call is recorded by
  // EXPECT_TRUE and answered with a placeholder line, which keeps the remaining cases running.
  auto scan = [&](const fs::path& dir, double threshold) {
    auto r = p.call("smartdelete_scan", scan_request(dir, threshold));
    EXPECT_TRUE(r) << error_of(r);
    return r ? group_names(*r) : std::vector<std::string>{"<error>"};
  };
  // Thresholds outside 0 to 1 are accepted, not refused: 1.5 groups 100 and 95 as 1.0 does, and -1
  // groups even 100 and 5.
  struct Case {
    std::uint64_t a, b;
    double threshold;
    std::size_t groups;
  } cases[] = {{100, 115, 0.9, 1}, {100, 85, 0.9, 0}, {100, 95, 1.0, 1}, {100, 95, 1.5, 1}, {100, 5, -1, 1}};
  int n = 0;
  for (const auto& c : cases) {
    // A folder per case keeps the files of earlier cases from joining the groups of this one.
    const fs::path dir = root / ("sizes" + std::to_string(n++));
    write_file(dir / "a.bin", std::string(c.a, '\0'));
    write_file(dir / "b.bin", std::string(c.b, '\0'));
    EXPECT_EQ(scan(dir, c.threshold).size(), c.groups) << c.a << " " << c.b << " " << c.threshold;
  }

  const fs::path f = root / "same";
  const std::string text = kestrav::testing::pattern_bytes(5'000, 3);
  write_file(f / "a.txt", text);
  write_file(f / "b.TXT", text);
  auto r = p.call("smartdelete_scan", scan_request(f, 0.9));
  ASSERT_TRUE(r) << r.error();
  // The expected records come from the same functions the program uses, since times and identities
  // depend on the disk and cannot be written down beforehand.
  const Json a = file_guard::to_json(*file_guard::file_info_for(f / "a.txt"));
  Json b = file_guard::to_json(*file_guard::file_info_for(f / "b.TXT"));
  // What the scan saw of each file: its identity (with its birth time), size and exact last-write time.
  auto seen = [](const fs::path& path) {
    auto st = platform::stat_path(path, false);
    return file_guard::seen_json(file_guard::seen_stat(*st));
  };
  // a.txt is the base and b.TXT its member, so letter case in an extension does not split a
  // bucket. Comparing the dumped text also pins how values are written, such as 1.0 and null.
  EXPECT_EQ(r->dump(),
            Json({{"groups", Json::array({Json({{"base_file", a},
                                                {"similar_files", Json::array({Json({{"info", b},
                                                                                     {"similarity_score", 1.0},
                                                                                     {"delta_path", nullptr},
                                                                                     {"seen", seen(f / "b.TXT")}})})},
                                                {"similarity", 1.0},
                                                {"base_seen", seen(f / "a.txt")}})})}})
                .dump());
  // A finished scan must take itself off the list of active tasks.
  EXPECT_EQ(p.call("list_active_tasks", Json::object())->dump(), "[]");

  // Buckets: other extensions never meet; no extension and "" share one; empty
  // files, links and (not recursive) subfolders are not candidates; hidden
  // files are.
  const fs::path g = root / "buckets";
  // All the non-empty files hold the same text, so whatever stays ungrouped was kept apart by the
  // candidate or bucket rules. The two empty .dat files, and link.txt beside x.txt, would form
  // groups if they were candidates.
  write_file(g / "x.txt", text);
  write_file(g / "x.log", text);
  write_file(g / "plain", text);
  write_file(g / "dotted.", text);
  write_file(g / "empty1.dat", "");
  write_file(g / "empty2.dat", "");
  write_file(g / ".hidden.md", text);
  write_file(g / "sub" / "deep.md", text);
  fs::create_symlink(g / "x.txt", g / "link.txt");
  EXPECT_EQ(scan(g, 0.9), (std::vector<std::string>{".hidden.md: deep.md", "dotted.: plain"}));
  Json flat = scan_request(g, 0.9);
  flat["request"]["recursive"] = false;
  r = p.call("smartdelete_scan", flat);
  // Without the subfolder, .hidden.md loses its partner deep.md, and a file without a similar one
  // is not reported as a group.
  EXPECT_EQ(group_names(*r), (std::vector<std::string>{"dotted.: plain"}));

  write_file(root / "file", "x");
  EXPECT_EQ(error_of(p.call("smartdelete_scan", scan_request(root / "file", 0.9))),
            "PATH_NOT_DIRECTORY: " + (root / "file").string());
  EXPECT_EQ(error_of(p.call("smartdelete_scan", scan_request(root / "gone", 0.9))),
            "PATH_NOT_FOUND: " + (root / "gone").string());
  // The two refused scans must leave no active task behind either.
  EXPECT_EQ(p.call("list_active_tasks", Json::object())->dump(), "[]");

  CancelToken cancelled;
  cancelled.cancel();
  // Called directly so that the test can pass its own token. Folder f holds two identical files,
  // so an uncancelled scan would find a group.
  EXPECT_TRUE(run_similar_scan(f.string(), 0.9, true, cancelled, [](const std::string&) {}).empty());
}

// Follows one delta format through storing, restoring and damage: a 4-byte base path length, the
// path, a 4-byte data length, then the data. Data bytes that overlap the base are XORed with it;
// those past its end are stored as they are.
TEST(DeltaFiles, StoreNeverReplacesAndRestoreRebuildsTheBytes) {
  ScratchDir root;
  InProcess p;
  const fs::path base = root / "B.txt", deltas = root / "D";
  write_file(base, "ABCD");
  write_file(root / "F" / "sim.bin", "0123456789");
  write_file(root / "G" / "sim.bin", "abcdefghijklmnop");
  auto store = [&](const fs::path& similar) {
    return p.call(
        "smartdelete_store_delta",
        Json{{"request",
              Json{{"base_path", base.string()}, {"similar_path", similar.string()}, {"delta_dir", deltas.string()}}}});
  };
  // The header takes 4 + L + 4 bytes, so the 10-byte file gives a delta of 18 + L.
  const std::size_t L = base.string().size();
  auto r = store(root / "F" / "sim.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            Json({{"delta_path", (deltas / "sim.bin.delta").string()}, {"original_size", 10}, {"delta_size", 18 + L}})
                .dump());
  const std::string first = read_file(deltas / "sim.bin.delta");
  ASSERT_EQ(first.size(), 18 + L);
  // The length is little-endian. The expectation fills in just its lowest byte, so it holds while
  // the scratch path is shorter than 256 bytes.
  EXPECT_EQ(first.substr(0, 4), std::string({static_cast<char>(L), 0, 0, 0}));
  EXPECT_EQ(first.substr(4, L), base.string());
  EXPECT_EQ(first.substr(4 + L, 4), std::string("\x0a\0\0\0", 4));
  // The base "ABCD" covers the first four bytes, so '0' is stored as 0x30 ^ 0x41 = 0x71; from '4'
  // on there is no base byte to combine with.
  EXPECT_EQ(first.substr(8 + L, 4), std::string({'0' ^ 'A', '1' ^ 'B', '2' ^ 'C', '3' ^ 'D'}));
  EXPECT_EQ(first.substr(12 + L), "456789");

  // Another folder but the same file name, so the delta's name is already taken and the new one
  // gets the suffix _1.
  r = store(root / "G" / "sim.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["delta_path"], (deltas / "sim.bin_1.delta").string());
  EXPECT_EQ(read_file(deltas / "sim.bin.delta"), first);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(deltas)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order. The full list also shows that storing left no
  // temporary file in the folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sim.bin.delta", "sim.bin_1.delta"}));

  auto restore = [&](const fs::path& delta, const fs::path& out) {
    return p.call(
        "smartdelete_restore_delta",
        Json{{"request",
              Json{{"base_path", base.string()}, {"delta_path", delta.string()}, {"output_path", out.string()}}}});
  };
  // The output's folders do not exist yet, so restoring has to create them. The 16 bytes are four
  // XORed with the base and twelve copied.
  r = restore(deltas / "sim.bin_1.delta", root / "new" / "deeper" / "out.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(read_file(root / "new" / "deeper" / "out.bin"), "abcdefghijklmnop");
  // A log row reads action, detail, 1 for success or 0 for failure, then the error text or <null>.
  EXPECT_EQ(p.log_rows("smart_delete").back(),
            "restore_delta|" + (root / "new" / "deeper" / "out.bin").string() + "|1|<null>");

  // An empty similar file gives a header alone and restores to an empty file.
  write_file(root / "empty.bin", "");
  r = store(root / "empty.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["delta_size"], 8 + L);
  ASSERT_TRUE(restore(deltas / "empty.bin.delta", root / "empty.out"));
  EXPECT_EQ(read_file(root / "empty.out"), "");

  // Damaged delta files are refused by their header checks.
  const std::string header = std::string({static_cast<char>(L), 0, 0, 0}) + base.string();
  // The cases break the header at successive points: three bytes where the 4-byte path length
  // belongs, a path length of 255 with two bytes following, and a data length of 9 with two bytes
  // following.
  struct Damaged {
    std::string bytes, answer;
  } damaged[] = {
      {"abc", "delta : "},
      {std::string("\xff\0\0\0", 4) + "xy", "delta base_path : "},
      {header + std::string("\x09\0\0\0", 4) + "12", "delta delta : "},
  };
  for (const auto& d : damaged) {
    write_file(root / "bad.delta", d.bytes);
    EXPECT_EQ(error_of(restore(root / "bad.delta", root / "bad.out")), d.answer + (root / "bad.delta").string());
  }
  EXPECT_FALSE(fs::exists(root / "bad.out"));
  EXPECT_EQ(error_of(restore(root / "missing.delta", root / "x.out")),
            "READ_FAILED: " + (root / "missing.delta").string() + " (No such file or directory (os error 2))");
  auto no_base =
      p.call("smartdelete_restore_delta", Json{{"request", Json{{"delta_path", "d"}, {"output_path", "o"}}}});
  EXPECT_NE(error_of(no_base).find("missing field `base_path`"), std::string::npos);
  // Extra bytes after the data are ignored.
  write_file(root / "long.delta", first + "trailing");
  // The data length in the header, 10, decides how much is restored, not the size of the delta
  // file.
  ASSERT_TRUE(restore(root / "long.delta", root / "long.out"));
  EXPECT_EQ(read_file(root / "long.out"), "0123456789");
}

TEST(DeltaFiles, FailedOrRefusedStoresLeaveNoDeltaBehind) {
  ScratchDir root;
  write_file(root / "base", "base");
  const std::string huge = (root / "huge.bin").string();
  write_file(huge, "");
  // Gives the file a size of 2^32 bytes without writing them, one more than a 4-byte length field
  // can hold.
  ASSERT_EQ(::truncate(huge.c_str(), 4'294'967'296), 0);
  auto r = store_delta_file({(root / "base").string(), huge, (root / "D").string()});
  EXPECT_EQ(r.error(), "FILE_TOO_LARGE: a delta holds files below 4 GiB: " + huge);
  // The size is checked before the delta folder is created, so a refusal leaves no empty folder.
  EXPECT_FALSE(fs::exists(root / "D"));

  write_file(root / "D-file", "x");
  r = store_delta_file({(root / "base").string(), (root / "base").string(), (root / "D-file").string()});
  EXPECT_TRUE(r.error().starts_with("MKDIR_FAILED: " + (root / "D-file").string() + " (")) << r.error();

  auto small = kestrav::testing::Mount::tmpfs("64k");
  // Where a mount is not permitted, the rest of the test is skipped; the checks above have already
  // run.
  if (!small) GTEST_SKIP() << "no private mount here";
  write_file(root / "big", kestrav::testing::pattern_bytes(200'000, 1));
  // A delta of over 200,000 bytes cannot fit in 64 KiB, so writing fails and the incomplete file
  // must be removed again.
  r = store_delta_file({(root / "base").string(), (root / "big").string(), small->path().string()});
  EXPECT_TRUE(r.error().starts_with("WRITE_FAILED: " + (small->path() / "big.delta").string())) << r.error();
  EXPECT_TRUE(fs::is_empty(small->path()));
}

TEST(DeltaFiles, ListingAndDeletion) {
  ScratchDir root;
  InProcess p;
  const fs::path d = root / "deltas";
  // The listing goes by name alone: this folder is listed, while b.DELTA (the suffix is
  // case-sensitive), notes.txt and the bare .delta are left out.
  fs::create_directories(d / "d.delta");
  write_file(d / "b.DELTA", "x");
  write_file(d / "notes.txt", "x");
  write_file(d / ".delta", "x");
  write_file(root / "base.txt", "BASE");
  // Storing the base against itself gives a valid delta with four data bytes. The rename after it
  // shows that original_name comes from the delta's file name, while base_path is read from its
  // header.
  ASSERT_TRUE(store_delta_file({(root / "base.txt").string(), (root / "base.txt").string(), d.string()}));
  fs::rename(d / "base.txt.delta", d / "a.delta");
  // Puts c.txt.delta more than a second after the others, so it is newer even with whole-second
  // times and comes first in the list.
  std::this_thread::sleep_for(std::chrono::milliseconds(1'100));
  // Claims a 9-byte base path but holds five bytes. Such a delta is still listed, with an empty
  // base_path.
  write_file(d / "c.txt.delta", std::string("\x09\0\0\0", 4) + "short");

  auto r = p.call("smartdelete_list_deltas", Json{{"deltaDir", d.string()}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u) << r->dump();
  EXPECT_EQ((*r)[0]["original_name"], "c.txt");
  EXPECT_EQ((*r)[0]["base_path"], "");
  EXPECT_EQ((*r)[0]["delta_path"], (d / "c.txt.delta").string());
  EXPECT_EQ((*r)[1]["original_name"], "a");
  EXPECT_EQ((*r)[1]["base_path"], (root / "base.txt").string());
  EXPECT_EQ((*r)[1]["delta_size"], 8 + (root / "base.txt").string().size() + 4);
  EXPECT_EQ((*r)[2]["original_name"], "d");
  EXPECT_EQ((*r)[2]["base_path"], "");
  // A missing folder counts as having no deltas, but a path that is a file is an error.
  EXPECT_EQ(p.call("smartdelete_list_deltas", Json{{"deltaDir", (root / "none").string()}})->dump(), "[]");
  EXPECT_EQ(error_of(p.call("smartdelete_list_deltas", Json{{"deltaDir", (d / "notes.txt").string()}})),
            " delta : Not a directory (os error 20)");

  // Deletion takes only a regular, unprotected file named *.delta, for good.
  fs::create_symlink(d / "a.delta", d / "link.delta");
  write_file(d / "kept.delta", "x");
  // The protected set is reached through free functions and outlives this test's objects, so the
  // entry must be taken out again below.
  file_guard::insert_protected_path(file_guard::normalize_protected_path((d / "kept.delta").string()));
  struct Refusal {
    fs::path path;
    std::string answer;
  } refusals[] = {
      {d / "notes.txt", " delta : the name does not end in .delta: " + (d / "notes.txt").string()},
      {d / "link.delta", " delta : not a regular file: " + (d / "link.delta").string()},
      {d / "d.delta", " delta : not a regular file: " + (d / "d.delta").string()},
      {d / "kept.delta", "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (d / "kept.delta").string()},
      {d / "gone.delta", " delta : No such file or directory (os error 2)"},
  };
  for (const auto& f : refusals) {
    EXPECT_EQ(error_of(p.call("smartdelete_delete_delta", Json{{"deltaPath", f.path.string()}})), f.answer);
    // Refusals are logged as well, with 0 and the same text the caller gets.
    EXPECT_EQ(p.log_rows("smart_delete").back(), "delete_delta|" + f.path.string() + "|0|" + f.answer);
  }
  file_guard::remove_protected_path(file_guard::normalize_protected_path((d / "kept.delta").string()));
  // Checked before a.delta is deleted, because the link points to it.
  EXPECT_TRUE(fs::exists(d / "notes.txt") && fs::is_symlink(d / "link.delta") && fs::exists(d / "kept.delta"));
  r = p.call("smartdelete_delete_delta", Json{{"deltaPath", (d / "a.delta").string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  EXPECT_FALSE(fs::exists(d / "a.delta"));
  EXPECT_EQ(p.log_rows("smart_delete").back(), "delete_delta|" + (d / "a.delta").string() + "|1|<null>");
}

TEST(SmartDelete, DeletesInOrderAndReportsEachFailure) {
  ScratchDir root;
  InProcess p;
  // Sets deletion to permanent, so the files are removed for good instead of going to the trash.
  p.exec(
      "INSERT OR REPLACE INTO preferences (key, value) VALUES "
      "('delete_to_trash', 'false')");
  const std::string a = (root / "a").string(), b = (root / "b").string(), protect = (root / "p").string();
  write_file(a, std::string(300, 'a'));
  write_file(b, std::string(20, 'b'));
  write_file(protect, "ppp");
  file_guard::insert_protected_path(file_guard::normalize_protected_path(protect));
  auto r = p.call("smartdelete_delete", Json{{"request", Json{{"files", {a, b, protect}}, {"task_id", "s1"}}}});
  // Removed before the assertion, since a failing ASSERT_TRUE leaves the test at once and would
  // keep the path protected for later tests.
  file_guard::remove_protected_path(file_guard::normalize_protected_path(protect));
  ASSERT_TRUE(r) << r.error();
  const std::string refused = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + protect;
  // The refused file does not stop the batch, and its 3 bytes are not counted as freed: 300 + 20 =
  // 320.
  EXPECT_EQ(r->dump(), Json({{"deleted", 2}, {"freed_bytes", 320}, {"errors", {refused}}}).dump());
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_TRUE(fs::exists(protect));
  auto events = p.progress("s1");
  ASSERT_EQ(events.size(), 1u);
  // Progress counts what was handled, refused files included: 300 + 20 + 3 = 323 bytes and three
  // files.
  EXPECT_EQ(events[0].dump(), R"({"task_id":"s1","processed_bytes":323,"total_bytes":323,"processed_files":3,)"
                              R"("total_files":3,"stage":"done"})");
  // A single failure marks the whole row 0, although two files were deleted.
  EXPECT_EQ(p.log_rows("smart_delete").back(), "delete|deleted=2 freed=320B errors=1|0|" + refused);

  // Nothing to do, and a path that is already gone (counted as deleted, 0
  // bytes).
  r = p.call("smartdelete_delete", Json{{"request", Json{{"files", Json::array()}, {"task_id", "s2"}}}});
  EXPECT_EQ(r->dump(), R"({"deleted":0,"freed_bytes":0,"errors":[]})");
  // An empty request still sends the closing "done" event, so a listener waiting for the task is
  // not left hanging.
  EXPECT_EQ(p.stages("s2"), (std::vector<std::string>{"done"}));
  EXPECT_EQ(p.log_rows("smart_delete").back(), "delete|deleted=0 freed=0B errors=0|1|<null>");
  // The first call already deleted this file.
  r = p.call("smartdelete_delete", Json{{"request", Json{{"files", {a}}, {"task_id", "s3"}, {"use_trash", true}}}});
  EXPECT_EQ(r->dump(), R"({"deleted":1,"freed_bytes":0,"errors":[]})");
}
