// Kills the real program at named steps of its long commands (KESTRAV_FAULT_POINT), starts it
// again on the same data folder and checks from outside: every original's bytes are still at the
// source, at the destination or in a complete output; nothing partial or empty stands under a
// final name; an undo after the restart brings every moved original back and counts them all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_point.h"
#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::read_file;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;

namespace {

bool is_temporary(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.starts_with(".") && name.ends_with(".part");
}

// Every file below `folder` (recursively), by path.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The data of one case: where its files start, where they go, and their contents.
struct World {
  fs::path source;       // the originals
  fs::path destination;  // where the command puts them (on another volume for the cross cases)
  std::map<fs::path, std::string> originals;  // original path -> bytes, each content unique
  fs::path data_dir;
  std::size_t preexisting = 0;  // files under final names in the output before the command
};

std::size_t final_files_below(const fs::path& folder) {
  auto all = files_below(folder);
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const fs::path& p) { return !is_temporary(p); }));
}

void make_originals(World& w, int count, std::size_t size, const std::string& extension = ".bin") {
  fs::create_directories(w.source);
  for (int i = 0; i < count; ++i) {
    const fs::path p = w.source / ("f" + std::to_string(1000 + i) + extension);
    std::string bytes = kestrav::testing::pattern_bytes(size, static_cast<std::uint32_t>(i + 1));
    bytes += std::to_string(i);  // unique even when small
    write_file(p, bytes);
    w.originals[p] = bytes;
  }
}

// Each original's bytes exist at its path or in a whole file below `outputs`, and every file
// under a final name below `outputs` is a whole original.
void expect_nothing_lost(const World& w, const std::vector<fs::path>& outputs) {
  std::multiset<std::string> found;
  for (const auto& out : outputs) {
    for (const auto& p : files_below(out)) {
      if (is_temporary(p)) continue;
      const std::string bytes = read_file(p);
      bool whole = false;
      for (const auto& [_, original] : w.originals) whole = whole || original == bytes;
      EXPECT_TRUE(whole) << "partial or unknown file under a final name: " << p << " (" << bytes.size() << " bytes)";
      found.insert(bytes);
    }
  }
  for (const auto& [path, bytes] : w.originals) {
    std::error_code ec;
    const bool at_source = fs::exists(path, ec) && read_file(path) == bytes;
    EXPECT_TRUE(at_source || found.contains(bytes)) << "lost: " << path;
  }
}

struct Scenario {
  std::string name;
  std::string volume;  // the size of a tmpfs of its own for the destination; empty: the same volume
  std::function<void(World&)> prepare;
  std::function<void(const Program&, const World&)> run;  // the command the fault point stops
  std::function<void(const Program&, const World&)> check;  // after the restart
};

TJson organize_request(const World& w, const std::string& strategy) {
  return {{"request",
           {{"path", w.source.string()},
            {"target_base", w.destination.string()},
            {"dimensions", TJson::array({{{"dimension_type", "extension"}}})},
            {"conflict_strategy", strategy},
            {"task_id", "crash1"}}}};
}

// After the restart: nothing is lost, and an undo brings every original that was moved back
// whole to its place, removes the copy a kill left beside a source still in place, and counts
// them all; the output then holds what it held before the run. The journal names every move
// before it is made, so a kill before its first write has moved nothing.
void check_organize(const Program& p, const World& w) {
  const fs::path output = w.destination / "organized";
  expect_nothing_lost(w, {output});
  std::size_t moved = 0;
  for (const auto& [path, bytes] : w.originals) {
    std::error_code ec;
    if (!fs::exists(path, ec) || read_file(path) != bytes) ++moved;
  }
  // A kill between a copy taking its name and its source going leaves one file in two places.
  const std::size_t in_output = final_files_below(output);
  ASSERT_GE(in_output, w.preexisting + moved);
  const std::size_t doubled = in_output - w.preexisting - moved;
  EXPECT_LE(doubled, 1u);
  moved += doubled;
  const fs::path journal = w.data_dir / "organize_undo" / "crash1.json";
  auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
  if (!fs::exists(journal) && !undo.ok()) {
    EXPECT_EQ(moved, 0u) << "moved without a journal";
  } else {
    ASSERT_TRUE(undo.ok()) << undo.raw;
    EXPECT_EQ(undo.value["restored"], moved) << undo.raw;
    EXPECT_EQ(undo.value["failed"], 0) << undo.raw;
  }
  for (const auto& [path, bytes] : w.originals) EXPECT_EQ(read_file(path), bytes) << path;
  expect_nothing_lost(w, {output});
  EXPECT_EQ(final_files_below(output), w.preexisting);
  EXPECT_FALSE(fs::exists(w.data_dir / "organize_undo" / "crash1.json"));
  EXPECT_FALSE(fs::exists(w.data_dir / "organize_undo" / "crash1.copies"));
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> s;
  // Organize across volumes: every file is copied, named, and only then its source removed.
  s.push_back({"organize-across",
               "64m",
               [](World& w) { make_originals(w, 6, 300 * 1024); },
               [](const Program& p, const World& w) { (void)p.call_json("organize_execute", organize_request(w, "rename")); },
               check_organize});
  // The same onto names that are taken: the free-name rule, no empty claims.
  s.push_back({"organize-across-taken",
               "64m",
               [](World& w) {
                 make_originals(w, 4, 64 * 1024, ".txt");
                 const fs::path taken = w.destination / "organized" / "documents";
                 fs::create_directories(taken);
                 for (const auto& [path, _] : w.originals) write_file(taken / path.filename(), w.originals.begin()->second);
               },
               [](const Program& p, const World& w) { (void)p.call_json("organize_execute", organize_request(w, "rename")); },
               check_organize});
  // Many small copies across volumes, in more than one batch.
  s.push_back({"organize-across-batches",
               "64m",
               [](World& w) { make_originals(w, 130, 2048); },
               [](const Program& p, const World& w) { (void)p.call_json("organize_execute", organize_request(w, "rename")); },
               check_organize});
  // Many renames on one volume: the journal is kept on disk as the run goes.
  s.push_back({"organize-same-volume",
               "",
               [](World& w) { make_originals(w, 260, 16); },
               [](const Program& p, const World& w) { (void)p.call_json("organize_execute", organize_request(w, "rename")); },
               check_organize});
  // Overwrites on one volume: each file that stood in the target goes to the Trash before its name
  // is taken. After the restart the undo brings back the moved files and gives every older file
  // its name again.
  s.push_back({"organize-overwrite",
               "",
               [](World& w) {
                 make_originals(w, 4, 64, ".txt");
                 const fs::path docs = w.destination / "organized" / "documents";
                 fs::create_directories(docs);
                 std::map<fs::path, std::string> older;
                 for (const auto& [path, _] : w.originals) older[docs / path.filename()] = "stood there: " + path.string();
                 for (const auto& [path, bytes] : older) write_file(path, bytes);
                 w.originals.insert(older.begin(), older.end());
               },
               [](const Program& p, const World& w) {
                 (void)p.call_json("organize_execute", organize_request(w, "overwrite"));
               },
               [](const Program& p, const World& w) {
                 const fs::path trash = p.data_dir().parent_path() / "Trash" / "files";
                 expect_nothing_lost(w, {w.destination / "organized", trash});
                 std::size_t moved = 0;
                 for (const auto& [path, bytes] : w.originals) {
                   std::error_code ec;
                   const bool source = path.native().starts_with(w.source.native());
                   if (source && (!fs::exists(path, ec) || read_file(path) != bytes)) ++moved;
                 }
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 if (undo.ok()) {
                   EXPECT_EQ(undo.value["restored"], moved) << undo.raw;
                   EXPECT_EQ(undo.value["failed"], 0) << undo.raw;
                 } else {
                   EXPECT_EQ(moved, 0u) << "moved without a journal";
                 }
                 for (const auto& [path, bytes] : w.originals) EXPECT_EQ(read_file(path), bytes) << path;
                 EXPECT_TRUE(files_below(trash).empty());
               }});
  // Killed after two of four renames; then the user saves a new file under the first moved
  // file's old name. The undo moves back only what the run moved and replaces nothing: the
  // second file returns, the first stays in the target (a conflict), and the journal stays.
  s.push_back({"undo-source-taken",
               "",
               [](World& w) { make_originals(w, 4, 64, ".txt"); },
               [](const Program& p, const World& w) { (void)p.call_json("organize_execute", organize_request(w, "rename")); },
               [](const Program& p, const World& w) {
                 const fs::path first = w.originals.begin()->first;
                 const fs::path moved = w.destination / "organized" / "documents" / first.filename();
                 ASSERT_FALSE(fs::exists(first));
                 write_file(first, "a new file under the old name");
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 ASSERT_TRUE(undo.ok()) << undo.raw;
                 EXPECT_EQ(undo.raw, TJson({{"restored", 1},
                                            {"failed", 1},
                                            {"errors", TJson::array({"RESTORE_CONFLICT: " + first.string()})}})
                                         .dump());
                 EXPECT_EQ(read_file(first), "a new file under the old name");
                 EXPECT_EQ(read_file(moved), w.originals.begin()->second);
                 for (auto it = std::next(w.originals.begin()); it != w.originals.end(); ++it) {
                   EXPECT_EQ(read_file(it->first), it->second) << it->first;
                 }
                 EXPECT_TRUE(fs::exists(w.data_dir / "organize_undo" / "crash1.json"));
               }});
  // Killed after two of four overwrites; then the user deletes a source the run had not moved
  // yet, whose planned name holds a file of the same size that stood in the target before the
  // run. The undo restores the two moves (and their older files from the Trash) and never takes
  // that file out of the target.
  s.push_back({"undo-source-deleted",
               "",
               [](World& w) {
                 make_originals(w, 4, 64, ".txt");
                 const fs::path docs = w.destination / "organized" / "documents";
                 fs::create_directories(docs);
                 std::map<fs::path, std::string> older;
                 int i = 0;
                 for (const auto& [path, bytes] : w.originals) {
                   older[docs / path.filename()] = std::string(bytes.size(), static_cast<char>('p' + i++));
                 }
                 for (const auto& [path, bytes] : older) write_file(path, bytes);
                 w.originals.insert(older.begin(), older.end());
               },
               [](const Program& p, const World& w) {
                 (void)p.call_json("organize_execute", organize_request(w, "overwrite"));
               },
               [](const Program& p, const World& w) {
                 const fs::path docs = w.destination / "organized" / "documents";
                 std::vector<fs::path> sources;
                 for (const auto& [path, _] : w.originals) {
                   if (path.native().starts_with(w.source.native())) sources.push_back(path);
                 }
                 ASSERT_EQ(sources.size(), 4u);
                 ASSERT_TRUE(fs::exists(sources[3]));
                 const std::string stood = read_file(docs / sources[3].filename());
                 fs::remove(sources[3]);
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 ASSERT_TRUE(undo.ok()) << undo.raw;
                 EXPECT_EQ(undo.raw,
                           TJson({{"restored", 2},
                                  {"failed", 1},
                                  {"errors", TJson::array({"RESTORE_CONFLICT: " + (docs / sources[3].filename()).string()})}})
                               .dump());
                 EXPECT_EQ(read_file(docs / sources[3].filename()), stood);
                 for (const auto& [path, bytes] : w.originals) {
                   if (path == sources[3]) continue;
                   EXPECT_EQ(read_file(path), bytes) << path;
                 }
                 EXPECT_TRUE(fs::exists(w.data_dir / "organize_undo" / "crash1.json"));
               }});
  // Overwrites across volumes, each older file sent to the Trash first: a kill after a copy took
  // its name and before its source went leaves the file in two places; the undo removes the
  // run's copy and gives the older file its name back.
  auto with_older_files = [](World& w) {
    make_originals(w, 3, 4096, ".txt");
    const fs::path docs = w.destination / "organized" / "documents";
    fs::create_directories(docs);
    std::map<fs::path, std::string> older;
    for (const auto& [path, _] : w.originals) older[docs / path.filename()] = "stood there: " + path.string();
    for (const auto& [path, bytes] : older) write_file(path, bytes);
    w.originals.insert(older.begin(), older.end());
  };
  s.push_back({"organize-across-overwrite",
               "64m",
               with_older_files,
               [](const Program& p, const World& w) {
                 (void)p.call_json("organize_execute", organize_request(w, "overwrite"));
               },
               [](const Program& p, const World& w) {
                 // The older files go to the Trash of their own volume.
                 const fs::path trash = w.destination.parent_path() / (".Trash-" + std::to_string(::getuid())) / "files";
                 const fs::path home_trash = p.data_dir().parent_path() / "Trash" / "files";
                 expect_nothing_lost(w, {w.destination / "organized", trash, home_trash});
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 ASSERT_TRUE(undo.ok()) << undo.raw;
                 EXPECT_EQ(undo.value["restored"], 2) << undo.raw;  // one moved, one copied beside its source
                 EXPECT_EQ(undo.value["failed"], 0) << undo.raw;
                 for (const auto& [path, bytes] : w.originals) EXPECT_EQ(read_file(path), bytes) << path;
                 EXPECT_EQ(final_files_below(w.destination / "organized"), 3u);
                 EXPECT_TRUE(files_below(trash).empty());
                 EXPECT_TRUE(files_below(home_trash).empty());
                 EXPECT_FALSE(fs::exists(w.data_dir / "organize_undo" / "crash1.json"));
               }});
  // The same with the older files replaced for good (the delete preference off): the copy that
  // replaced one cannot be told from a file the undo should keep, so it stays, both paths are
  // named, and the journal stays.
  s.push_back({"organize-across-overwrite-permanent",
               "64m",
               with_older_files,
               [](const Program& p, const World& w) {
                 ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());
                 (void)p.call_json("organize_execute", organize_request(w, "overwrite"));
               },
               [](const Program& p, const World& w) {
                 const fs::path docs = w.destination / "organized" / "documents";
                 std::vector<fs::path> sources;
                 for (const auto& [path, _] : w.originals) {
                   if (path.native().starts_with(w.source.native())) sources.push_back(path);
                 }
                 ASSERT_EQ(sources.size(), 3u);
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 ASSERT_TRUE(undo.ok()) << undo.raw;
                 const fs::path copy = docs / sources[0].filename();
                 EXPECT_EQ(undo.raw, TJson({{"restored", 0},
                                            {"failed", 1},
                                            {"errors", TJson::array({"COPY_LEFT: " + copy.string() +
                                                                     " (the file is still at " + sources[0].string() +
                                                                     ")"})}})
                                         .dump());
                 EXPECT_EQ(read_file(sources[0]), w.originals.at(sources[0]));
                 EXPECT_EQ(read_file(copy), w.originals.at(sources[0]));
                 EXPECT_TRUE(fs::exists(w.data_dir / "organize_undo" / "crash1.json"));
               }});
  // A cold-file migration onto another volume (the guarded move).
  auto migrate = [](const Program& p, const World& w) {
    TJson files = TJson::array();
    for (const auto& [path, _] : w.originals) files.push_back(path.string());
    (void)p.call_json("diskguard_migrate_cold",
                      {{"request",
                        {{"files", files}, {"archive_path", (w.destination / "archive").string()}, {"task_id", "m1"}}}});
  };
  auto archived = [](const Program&, const World& w) { expect_nothing_lost(w, {w.destination / "archive"}); };
  s.push_back({"migrate-across", "64m", [](World& w) { make_originals(w, 3, 200 * 1024); }, migrate, archived});
  // Onto a volume that fills up during the third copy: that copy fails and leaves nothing.
  s.push_back({"migrate-full", "1m", [](World& w) { make_originals(w, 3, 400 * 1024); }, migrate, archived});
  // The migration again after the restart, on the files still in place (as a scan finds them):
  // a file whose copy took its name in the archive before the kill is migrated now (its source
  // goes), and every other file is moved; nothing is left in two places, nothing skipped.
  auto migrate_rest = [](const Program& p, const World& w, const std::string& task) {
    TJson files = TJson::array();
    for (const auto& [path, _] : w.originals) {
      if (fs::exists(path)) files.push_back(path.string());
    }
    auto again = p.call_json("diskguard_migrate_cold",
                             {{"request",
                               {{"files", files}, {"archive_path", (w.destination / "archive").string()}, {"task_id", task}}}});
    return std::make_pair(files.size(), again);
  };
  s.push_back({"migrate-again", "64m", [](World& w) { make_originals(w, 3, 200 * 1024); }, migrate,
               [migrate_rest](const Program& p, const World& w) {
                 expect_nothing_lost(w, {w.destination / "archive"});
                 auto [count, again] = migrate_rest(p, w, "m2");
                 ASSERT_TRUE(again.ok()) << again.raw;
                 EXPECT_EQ(again.value["migrated"], count) << again.raw;
                 EXPECT_EQ(again.value["skipped"], 0) << again.raw;
                 EXPECT_EQ(again.value["errors"], TJson::array()) << again.raw;
                 for (const auto& [path, bytes] : w.originals) {
                   EXPECT_FALSE(fs::exists(path)) << path;
                   EXPECT_EQ(read_file(w.destination / "archive" / path.filename()), bytes) << path;
                 }
               }});
  // The same, but the file whose copy was named is written to after the restart: the archive's
  // file of its name is another file now, and the source stays beside it, skipped as today.
  s.push_back({"migrate-again-written", "64m", [](World& w) { make_originals(w, 3, 200 * 1024); }, migrate,
               [migrate_rest](const Program& p, const World& w) {
                 const fs::path second = std::next(w.originals.begin())->first;
                 const fs::path copy = w.destination / "archive" / second.filename();
                 ASSERT_TRUE(fs::exists(second));
                 ASSERT_EQ(read_file(copy), w.originals.at(second));
                 const std::string written = w.originals.at(second) + " and a line more";
                 write_file(second, written);
                 auto [count, again] = migrate_rest(p, w, "m2");
                 ASSERT_TRUE(again.ok()) << again.raw;
                 EXPECT_EQ(again.value["migrated"], count - 1) << again.raw;
                 EXPECT_EQ(again.value["skipped_files"],
                           TJson::array({{{"path", second.string()},
                                          {"reason", "a file of the same name is already in the archive: " + copy.string()}}}))
                     << again.raw;
                 EXPECT_EQ(read_file(second), written);
                 EXPECT_EQ(read_file(copy), w.originals.at(second));
                 for (const auto& [path, bytes] : w.originals) {
                   if (path == second) continue;
                   EXPECT_FALSE(fs::exists(path)) << path;
                   EXPECT_EQ(read_file(w.destination / "archive" / path.filename()), bytes) << path;
                 }
               }});
  // An undo across volumes: each file is copied back whole under its old name before the moved
  // one goes.
  s.push_back({"undo-across",
               "64m",
               [](World& w) { make_originals(w, 4, 300 * 1024); },
               [](const Program& p, const World& w) {
                 auto moved = p.call_json("organize_execute", organize_request(w, "rename"));
                 ASSERT_TRUE(moved.ok()) << moved.raw;
                 ASSERT_EQ(moved.value["moved"], 4) << moved.raw;
                 (void)p.call("organize_undo", R"({"undoId":"crash1"})");
               },
               [](const Program& p, const World& w) {
                 expect_nothing_lost(w, {w.destination / "organized", w.source});
                 // The undo again: the file whose copy was back but not yet removed from the
                 // output answers a conflict, every other one is restored.
                 auto undo = p.call("organize_undo", R"({"undoId":"crash1"})");
                 ASSERT_TRUE(undo.ok()) << undo.raw;
                 EXPECT_LE(undo.value["failed"].get<int>(), 4) << undo.raw;
                 for (const auto& [path, bytes] : w.originals) EXPECT_EQ(read_file(path), bytes) << path;
               }});
  // A delta is never listed empty or partial.
  s.push_back({"delta-store",
               "",
               [](World& w) {
                 make_originals(w, 2, 128 * 1024);
                 fs::create_directories(w.destination);
               },
               [](const Program& p, const World& w) {
                 (void)p.call_json("smartdelete_store_delta",
                                   {{"request",
                                     {{"base_path", w.originals.begin()->first.string()},
                                      {"similar_path", std::next(w.originals.begin())->first.string()},
                                      {"delta_dir", (w.destination / "deltas").string()}}}});
               },
               [](const Program& p, const World& w) {
                 expect_nothing_lost(w, {});
                 auto deltas = p.call_json("smartdelete_list_deltas", {{"deltaDir", (w.destination / "deltas").string()}});
                 ASSERT_TRUE(deltas.ok()) << deltas.raw;
                 for (const auto& d : deltas.value) EXPECT_GT(d["delta_size"].get<std::uint64_t>(), 0u) << deltas.raw;
                 for (const auto& p2 : files_below(w.destination / "deltas")) {
                   if (!is_temporary(p2)) {
                     EXPECT_GT(fs::file_size(p2), 128u * 1024u) << p2;
                   }
                 }
               }});
  // A copy rule into a target that already holds other versions of some of its files: a file
  // of the target is its old version or the whole copy, never part of one, and never missing.
  s.push_back({"rule-copy",
               "",
               [](World& w) {
                 make_originals(w, 4, 256 * 1024, ".txt");
                 fs::create_directories(w.destination);
                 int i = 0;
                 for (const auto& [path, _] : w.originals) {
                   if (i++ % 2 == 0) write_file(w.destination / path.filename(), "older " + path.filename().string());
                 }
               },
               [](const Program& p, const World& w) {
                 auto imported = p.call_json("config_import", {{"config",
                                                      {{"rules", TJson::array({{{"id", "crash-rule"},
                                                                                {"name", "crash-rule"},
                                                                                {"watch_path", w.source.string()},
                                                                                {"pattern", "*.txt"},
                                                                                {"pattern_type", "glob"},
                                                                                {"action_type", "copy"},
                                                                                {"target_path", w.destination.string()}}})}}}});
                 ASSERT_EQ(imported.status, 200) << imported.raw;
                 ASSERT_EQ(imported.value["rules_imported"], 1) << imported.raw;
                 (void)p.call("rule_run_now", R"({"id":"crash-rule"})");
               },
               [](const Program&, const World& w) {
                 expect_nothing_lost(w, {});
                 int i = 0;
                 for (const auto& [path, bytes] : w.originals) {
                   const bool had_older = i++ % 2 == 0;
                   const fs::path there = w.destination / path.filename();
                   std::error_code ec;
                   if (!fs::exists(there, ec)) {
                     EXPECT_FALSE(had_older) << "the target's own file is gone: " << there;
                     continue;
                   }
                   const std::string now = read_file(there);
                   EXPECT_TRUE(now == bytes || (had_older && now == "older " + path.filename().string()))
                       << "partial file under a final name: " << there << " (" << now.size() << " bytes)";
                 }
               }});
  // A text file replaced whole keeps its old content until the new one is complete.
  s.push_back({"text-file",
               "",
               [](World& w) {
                 fs::create_directories(w.source);
                 write_file(w.source / "notes.txt", "the old notes");
               },
               [](const Program& p, const World& w) {
                 (void)p.call_json("write_text_file",
                                   {{"path", (w.source / "notes.txt").string()}, {"content", std::string(100000, 'n')}});
               },
               [](const Program&, const World& w) {
                 const std::string now = read_file(w.source / "notes.txt");
                 EXPECT_TRUE(now == "the old notes" || now == std::string(100000, 'n')) << now.size();
               }});
  return s;
}

struct Case {
  std::string scenario;
  std::string fault;  // empty: the command runs to its end (the full-disk cases)
};

class CrashSafety : public ::testing::TestWithParam<Case> {};

TEST_P(CrashSafety, KillRestartAndNothingIsLost) {
  const Case& c = GetParam();
  auto all = scenarios();
  auto it = std::find_if(all.begin(), all.end(), [&](const Scenario& s) { return s.name == c.scenario; });
  ASSERT_NE(it, all.end());
  const Scenario& scenario = *it;

  TempDir root;
  std::optional<Mount> volume = scenario.volume.empty() ? std::nullopt : Mount::tmpfs(scenario.volume);
  World w;
  w.source = root.path() / "files" / "src";
  if (!scenario.volume.empty()) {
    if (!volume) GTEST_SKIP() << "needs root to mount a tmpfs";
    w.destination = volume->path() / "dst";
  } else {
    w.destination = root.path() / "files" / "dst";
  }
  scenario.prepare(w);
  w.preexisting = final_files_below(w.destination / "organized");

  if (c.fault.empty()) {
    Program p({}, root.path());
    ASSERT_TRUE(p.ready()) << p.stderr_text();
    w.data_dir = p.data_dir();
    scenario.run(p, w);
    scenario.check(p, w);
    return;
  }
  {
    ProgramOptions options;
    options.env["KESTRAV_FAULT_POINT"] = c.fault;
    Program killed(options, root.path());
    ASSERT_TRUE(killed.ready()) << killed.stderr_text();
    w.data_dir = killed.data_dir();
    scenario.run(killed, w);
    auto code = killed.wait_exit(60);
    ASSERT_EQ(code, kestrav::platform::kFaultPointExitStatus) << "the fault point " << c.fault << " was not reached";
  }
  auto hidden_files = [&] {
    std::size_t n = 0;
    for (const fs::path& where : {w.source, w.destination}) {
      for (const auto& f : files_below(where)) n += is_temporary(f) ? 1 : 0;
    }
    return n;
  };
  const bool set_aside = c.fault.starts_with("source-set-aside");
  if (set_aside) {
    // The kill left the copied source under its hidden name, and the note that names it.
    EXPECT_EQ(hidden_files(), 1u);
    EXPECT_EQ(files_below(w.data_dir / "removals").size(), 1u);
  }
  Program again({}, root.path());
  ASSERT_TRUE(again.ready()) << again.stderr_text();
  if (set_aside) {
    // By the time the program answers, the file has its name back and its note is gone.
    EXPECT_EQ(hidden_files(), 0u);
    EXPECT_TRUE(files_below(w.data_dir / "removals").empty());
  }
  scenario.check(again, w);
}

const std::vector<Case> kCases = {
    {"organize-across", "new-file-flushed"},
    {"organize-across", "new-file-named:2"},
    {"organize-across", "move-source-removed:3"},
    {"organize-across", "organize-moved:4"},
    {"organize-across", "organize-journalled:2"},
    {"organize-across-taken", "new-file-named:2"},
    {"organize-across-taken", "move-source-removed:2"},
    {"organize-same-volume", "organize-moved:1"},
    {"organize-same-volume", "organize-moved:150"},
    {"organize-same-volume", "organize-journalled:1"},
    {"organize-same-volume", "replace-flushed:2"},
    // Killed after a batch was planned and some of its moves made.
    {"organize-same-volume", "organize-moved:101"},
    {"organize-same-volume", "organize-moved:259"},
    {"organize-same-volume", "organize-journalled:3"},
    {"organize-across", "organize-moved:1"},
    {"organize-across-batches", "organize-moved:117"},
    {"organize-across-batches", "move-copy-named:117"},
    // Killed after a copy took its name, before its source went: the undo removes the copy.
    {"organize-across", "move-copy-named:2"},
    {"organize-across-taken", "move-copy-named:3"},
    {"organize-across-overwrite", "move-copy-named:2"},
    {"organize-across-overwrite-permanent", "move-copy-named:1"},
    {"organize-across-batches", "move-source-removed:104"},
    // Killed with an older file in the Trash for a move not yet made, and after some were made.
    {"organize-overwrite", "organize-journalled:2"},
    {"organize-overwrite", "organize-journalled:4"},
    {"organize-overwrite", "organize-moved:3"},
    {"organize-overwrite", ""},
    // The identities: a copy named in the journal before it takes its name, and the undo after a
    // kill and a user's step.
    // A rule's copies: a new file named, and a file of the target replaced, after a flush.
    {"rule-copy", "new-file-flushed:1"},
    {"rule-copy", "replace-flushed:2"},
    {"organize-across", "organize-copy-journalled:2"},
    {"organize-across-batches", "organize-copy-journalled:110"},
    {"undo-source-taken", "organize-moved:2"},
    {"undo-source-deleted", "organize-moved:2"},
    {"migrate-across", "new-file-flushed:2"},
    {"migrate-across", "move-copy-named:2"},
    {"migrate-across", "move-source-removed:1"},
    {"migrate-full", ""},
    // Killed between a copy's naming and its source's removal, and before any copy: the
    // migration after the restart finishes the one and moves the rest.
    {"migrate-again", "move-copy-named:1"},
    {"migrate-again", "move-copy-named:2"},
    {"migrate-again", "move-source-removed:2"},
    {"migrate-again", "new-file-flushed:1"},
    {"migrate-again-written", "move-copy-named:2"},
    {"undo-across", "new-file-flushed:6"},  // the organize copies first four files
    {"undo-across", "undo-copy-named:2"},
    // Killed with a copied source set aside under its hidden name, before its removal: the next
    // start gives it its name back, which leaves the file whole in both places.
    {"organize-across", "source-set-aside:2"},
    {"organize-across-batches", "source-set-aside:117"},
    {"migrate-again", "source-set-aside:2"},
    {"undo-across", "source-set-aside:6"},  // the organize removes four sources first
    {"delta-store", "new-file-flushed"},
    {"delta-store", "new-file-named"},
    {"text-file", "replace-flushed"},
    {"text-file", "replace-done"},
};

INSTANTIATE_TEST_SUITE_P(Kills, CrashSafety, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.scenario + "_" + info.param.fault;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
