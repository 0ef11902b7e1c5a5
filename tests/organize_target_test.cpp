// The organizer through the real program: its run writes into its target only and decides a
// replacement on the file it is about to replace (the test holds the run at a pause point and
// changes the disk), and its undo moves back only the files the run moved (their identities).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using kestrav::testing::CallResult;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::read_file;
using kestrav::testing::set_times;
using kestrav::testing::TJson;
using kestrav::testing::write_file;

namespace {

ProgramOptions pausing_at(const fs::path& dir, const std::string& step) {
  ProgramOptions options;
  options.env["KESTRAV_PAUSE_POINT"] = step;
  options.env["KESTRAV_PAUSE_DIR"] = dir.string();
  return options;
}

// Runs `call` while the program holds at `step` (its name without ":N"): `at_pause` changes the
// disk once the step is reached, then the program goes on. Answers the call's result.
CallResult call_pausing(const fs::path& dir, const std::string& step, const std::function<CallResult()>& call,
                        const std::function<void()>& at_pause) {
  auto answer = std::async(std::launch::async, call);
  const fs::path reached = dir / (step + ".reached");
  for (int i = 0; i < 6000 && !fs::exists(reached); ++i) {
    if (answer.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  }
  EXPECT_TRUE(fs::exists(reached)) << "the run never reached " << step;
  if (fs::exists(reached)) at_pause();
  write_file(dir / (step + ".go"), "");
  return answer.get();
}

TJson organize(const fs::path& from, const fs::path& to, const std::string& task, const std::string& strategy) {
  return {{"request",
           {{"path", from.string()},
            {"target_base", to.string()},
            {"dimensions", TJson::array({{{"dimension_type", "extension"}}})},
            {"task_id", task},
            {"conflict_strategy", strategy}}}};
}

std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().lexically_relative(folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A folder of the output tree that becomes a link while the run goes on (held before the second
// file's move): that file is refused and stays at its source, and the folder the link points to
// keeps the user's own file, with every strategy and either delete preference.
TEST(OrganizeTarget, ALinkAppearingInTheOutputTreeIsRefused) {
  struct Case {
    std::string strategy;
    bool to_trash;
    bool across;  // the source on another volume: the moves are copies
  };
  const std::vector<Case> cases = {{"overwrite", false, false},
                                   {"overwrite", true, false},
                                   {"rename", false, false},
                                   {"keep-newer", false, false},
                                   {"overwrite", false, true},
                                   {"rename", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy + (c.to_trash ? " trash" : "") + (c.across ? " across" : ""));
    std::optional<kestrav::testing::Mount> volume =
        c.across ? kestrav::testing::Mount::tmpfs("16m") : std::optional<kestrav::testing::Mount>();
    if (c.across && !volume) continue;  // needs the right to mount a tmpfs
    kestrav::testing::TempDir pauses;
    Program p(pausing_at(pauses.path(), "organize-before-move:2"));
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", c.to_trash}}).ok());
    const fs::path F = c.across ? volume->path() / "F" : p.root() / "files" / "F";
    const fs::path T = p.root() / "files" / "T", elsewhere = p.root() / "files" / "E";
    fs::create_directories(F);
    fs::create_directories(T);
    fs::create_directories(elsewhere);
    write_file(F / "a.bin", "the archive");
    write_file(F / "z.txt", "moved notes");
    set_times(F / "z.txt", 1'700'000'000, 1'700'000'000);
    write_file(elsewhere / "z.txt", "the user's own notes");
    set_times(elsewhere / "z.txt", 1'600'000'000, 1'600'000'000);

    auto r = call_pausing(
        pauses.path(), "organize-before-move",
        [&] { return p.call_json("organize_execute", organize(F, T, "link1", c.strategy)); },
        [&] { fs::create_directory_symlink(elsewhere, T / "organized" / "documents"); });
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["moved"], 1) << c.strategy << r.raw;
    EXPECT_EQ(r.value["skipped"], 1) << r.raw;
    ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
    const std::string error = r.value["errors"][0];
    EXPECT_TRUE(error.starts_with(" " + (F / "z.txt").string() + ": PATH_CHANGED: ")) << error;
    EXPECT_NE(error.find("after the command started"), std::string::npos) << error;
    EXPECT_EQ(read_file(elsewhere / "z.txt"), "the user's own notes") << c.strategy;
    EXPECT_EQ(names_below(elsewhere), (std::vector<std::string>{"z.txt"})) << c.strategy;
    EXPECT_EQ(read_file(F / "z.txt"), "moved notes") << c.strategy;
    EXPECT_FALSE(fs::exists(p.root() / "data" / "Trash" / "files" / "z.txt")) << c.strategy;
    EXPECT_EQ(names_below(T / "organized"), (std::vector<std::string>{"documents", "executables/a.bin"})) << c.strategy;
  }
}

// A target file the user saves while the run is held right before replacing it is kept (in its
// place, not in the Trash), the source stays, and the answer says why.
TEST(OrganizeTarget, ATargetFileSavedBeforeItsReplacementIsKept) {
  struct Case {
    std::string strategy;
    bool to_trash;
  };
  const std::vector<Case> cases = {{"keep-newer", false}, {"keep-newer", true}, {"overwrite", false}, {"overwrite", true}};
  for (const auto& c : cases) {
    kestrav::testing::TempDir pauses;
    Program p(pausing_at(pauses.path(), "organize-before-replace"));
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", c.to_trash}}).ok());
    const fs::path F = p.root() / "files" / "F", T = p.root() / "files" / "T";
    const fs::path docs = T / "organized" / "documents";
    fs::create_directories(F);
    fs::create_directories(docs);
    write_file(F / "notes.txt", "from the source");
    set_times(F / "notes.txt", 1'700'000'000, 1'700'000'000);
    write_file(docs / "notes.txt", "older");
    set_times(docs / "notes.txt", 1'600'000'000, 1'600'000'000);

    auto r = call_pausing(
        pauses.path(), "organize-before-replace",
        [&] { return p.call_json("organize_execute", organize(F, T, "save1", c.strategy)); },
        [&] {
          // Saved in place: the same file, new bytes, a new time.
          write_file(docs / "notes.txt", "saved during the run");
        });
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["moved"], 0) << c.strategy << r.raw;
    ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
    const std::string error = r.value["errors"][0];
    EXPECT_TRUE(error.starts_with(" " + (F / "notes.txt").string() + ": PATH_CHANGED: ")) << error;
    EXPECT_NE(error.find((docs / "notes.txt").string()), std::string::npos) << error;
    EXPECT_EQ(read_file(docs / "notes.txt"), "saved during the run") << c.strategy;
    EXPECT_EQ(read_file(F / "notes.txt"), "from the source") << c.strategy;
    EXPECT_TRUE(names_below(p.root() / "data" / "Trash").empty()) << c.strategy;
  }
}

// "keep-newer" compares with the target file as it is at the move, not as it was when the run
// planned it: a file made newer in the meantime is kept and the source skipped without an error.
TEST(OrganizeTarget, KeepNewerDecidesAtTheMove) {
  kestrav::testing::TempDir pauses;
  Program p(pausing_at(pauses.path(), "organize-before-move"));
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());
  const fs::path F = p.root() / "files" / "F", T = p.root() / "files" / "T";
  const fs::path docs = T / "organized" / "documents";
  fs::create_directories(F);
  fs::create_directories(docs);
  write_file(F / "notes.txt", "from the source");
  set_times(F / "notes.txt", 1'700'000'000, 1'700'000'000);
  write_file(docs / "notes.txt", "older");
  set_times(docs / "notes.txt", 1'600'000'000, 1'600'000'000);
  auto r = call_pausing(
      pauses.path(), "organize-before-move",
      [&] { return p.call_json("organize_execute", organize(F, T, "newer1", "keep-newer")); },
      [&] { write_file(docs / "notes.txt", "saved today"); });
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["moved"], 0) << r.raw;
  EXPECT_EQ(r.value["skipped"], 1) << r.raw;
  EXPECT_EQ(r.value["errors"], TJson::array()) << r.raw;
  EXPECT_EQ(read_file(docs / "notes.txt"), "saved today");
  EXPECT_EQ(read_file(F / "notes.txt"), "from the source");
}

// Two runs into one target, both "overwrite": the second replaced the first one's file. Undoing
// the first run takes nothing that is not its own (a conflict, the journal kept); undoing the
// second, then the first again, leaves every file where it was before both runs.
TEST(OrganizeTarget, TwoRunsIntoOneTargetUndoInEitherOrder) {
  Program p;
  ASSERT_TRUE(p.ready());
  const fs::path F = p.root() / "files" / "F", T = p.root() / "files" / "T";
  const fs::path docs = T / "organized" / "documents", trash = p.root() / "data" / "Trash";
  fs::create_directories(F);
  fs::create_directories(docs);
  write_file(docs / "a.txt", "stood there");
  write_file(F / "a.txt", "run one");
  ASSERT_TRUE(p.call_json("organize_execute", organize(F, T, "run1", "overwrite")).ok());
  write_file(F / "a.txt", "run two");
  ASSERT_TRUE(p.call_json("organize_execute", organize(F, T, "run2", "overwrite")).ok());
  ASSERT_EQ(read_file(docs / "a.txt"), "run two");

  auto first = p.call("organize_undo", R"({"undoId":"run1"})");
  ASSERT_TRUE(first.ok()) << first.raw;
  EXPECT_EQ(first.raw, TJson({{"restored", 0},
                              {"failed", 1},
                              {"errors", TJson::array({"RESTORE_CONFLICT: " + (docs / "a.txt").string()})}})
                           .dump());
  EXPECT_EQ(read_file(docs / "a.txt"), "run two");
  EXPECT_FALSE(fs::exists(F / "a.txt"));
  EXPECT_TRUE(fs::exists(p.data_dir() / "organize_undo" / "run1.json"));

  auto second = p.call("organize_undo", R"({"undoId":"run2"})");
  EXPECT_EQ(second.raw, R"({"restored":1,"failed":0,"errors":[]})");
  EXPECT_EQ(read_file(F / "a.txt"), "run two");
  EXPECT_EQ(read_file(docs / "a.txt"), "run one");
  // The source name is taken again now: the first run's file stays in the target.
  auto again = p.call("organize_undo", R"({"undoId":"run1"})");
  EXPECT_EQ(again.value["failed"], 1) << again.raw;
  EXPECT_EQ(read_file(docs / "a.txt"), "run one");
  fs::remove(F / "a.txt");
  again = p.call("organize_undo", R"({"undoId":"run1"})");
  EXPECT_EQ(again.raw, R"({"restored":1,"failed":0,"errors":[]})");
  EXPECT_EQ(read_file(F / "a.txt"), "run one");
  EXPECT_EQ(read_file(docs / "a.txt"), "stood there");
  EXPECT_TRUE(names_below(trash / "files").empty());
  EXPECT_TRUE(names_below(trash / "info").empty());
  EXPECT_FALSE(fs::exists(p.data_dir() / "organize_undo" / "run1.json"));
}

// The file an overwrite sent to the Trash is gone (the Trash emptied) and another file took its
// Trash name: the undo restores the moved file, leaves that other file and its info file alone,
// and reports it.
TEST(OrganizeTarget, ATrashNameTakenAgainIsNotBroughtBack) {
  Program p;
  ASSERT_TRUE(p.ready());
  const fs::path F = p.root() / "files" / "F", T = p.root() / "files" / "T";
  const fs::path docs = T / "organized" / "documents", trash = p.root() / "data" / "Trash";
  fs::create_directories(F);
  fs::create_directories(docs);
  write_file(docs / "a.txt", "stood there");
  write_file(F / "a.txt", "moved");
  ASSERT_TRUE(p.call_json("organize_execute", organize(F, T, "tr1", "overwrite")).ok());
  ASSERT_EQ(read_file(trash / "files" / "a.txt"), "stood there");
  // Emptied, then another a.txt deleted: it takes the Trash name, with its own info file.
  fs::remove(trash / "files" / "a.txt");
  fs::remove(trash / "info" / "a.txt.trashinfo");
  write_file(trash / "files" / "a.txt", "another a.txt");
  const std::string info = "[Trash Info]\nPath=%2Fhome%2Fsomeone%2Fa.txt\nDeletionDate=2026-12-17T10:00:00\n";
  write_file(trash / "info" / "a.txt.trashinfo", info);

  auto r = p.call("organize_undo", R"({"undoId":"tr1"})");
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.raw, TJson({{"restored", 1},
                          {"failed", 1},
                          {"errors", TJson::array({"RESTORE_CONFLICT: " + (trash / "files" / "a.txt").string()})}})
                       .dump());
  EXPECT_EQ(read_file(F / "a.txt"), "moved");
  EXPECT_FALSE(fs::exists(docs / "a.txt"));
  EXPECT_EQ(read_file(trash / "files" / "a.txt"), "another a.txt");
  EXPECT_EQ(read_file(trash / "info" / "a.txt.trashinfo"), info);
  EXPECT_TRUE(fs::exists(p.data_dir() / "organize_undo" / "tr1.json"));
}

namespace {

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

}  // namespace

// 2,000 files in folders of their own, organized with "keep structure" by a program whose
// descriptor limit is a few dozen above what it holds idle: every file moves, the answer offers
// the undo, and the undo brings every file back.
TEST(OrganizeTarget, ThousandsOfOutputFoldersWithinAFewDozenDescriptors) {
  if (!fs::exists("/usr/bin/prlimit") && !fs::exists("/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
  Program p;
  ASSERT_TRUE(p.ready());
  const fs::path F = p.root() / "files" / "F", T = p.root() / "files" / "T";
  constexpr int kFolders = 2000;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = F / ("d" + std::to_string(i));
    fs::create_directories(folder);
    write_file(folder / "notes.txt", "notes " + std::to_string(i));
  }
  fs::create_directories(T);
  // Warmed up (every pooled connection open), then held to a few dozen more descriptors.
  TJson warm = organize(p.root() / "files" / "none", T, "warm", "rename");
  fs::create_directories(p.root() / "files" / "none");
  ASSERT_TRUE(p.call_json("organize_execute", warm).ok());
  const std::size_t idle = open_descriptors(p.pid());
  const std::string limit = std::to_string(idle + 48);
  auto set = kestrav::testing::run_command(
      {"prlimit", "--pid", std::to_string(p.pid()), "--nofile=" + limit + ":" + limit});
  ASSERT_EQ(set.status, 0) << set.output;

  TJson request = organize(F, T, "fd1", "rename");
  request["request"]["preserve_structure"] = true;
  auto r = p.call_json("organize_execute", request);
  ASSERT_TRUE(r.ok()) << r.raw.substr(0, 2000);
  EXPECT_EQ(r.value["moved"], kFolders) << r.raw.substr(0, 2000);
  EXPECT_EQ(r.value["errors"], TJson::array()) << r.raw.substr(0, 2000);
  EXPECT_EQ(r.value["undo_id"], "fd1");
  EXPECT_EQ(read_file(T / "organized" / "documents" / "d1999" / "notes.txt"), "notes 1999");

  auto undo = p.call("organize_undo", R"({"undoId":"fd1"})");
  ASSERT_TRUE(undo.ok()) << undo.raw.substr(0, 2000);
  EXPECT_EQ(undo.value["restored"], kFolders) << undo.raw.substr(0, 2000);
  EXPECT_EQ(undo.value["failed"], 0);
  for (int i = 0; i < kFolders; i += 97) {
    EXPECT_EQ(read_file(F / ("d" + std::to_string(i)) / "notes.txt"), "notes " + std::to_string(i));
  }
}

// A folder organized into itself a second time (the user tidies Downloads again): the files
// already in place stay, under every strategy; nothing goes to the Trash, nothing is renamed,
// no error; a new file is organized as usual.
TEST(OrganizeTarget, TheSameFolderOrganizedTwiceLeavesEveryFileInPlace) {
  struct Case {
    std::string strategy;
    bool to_trash;
  };
  const std::vector<Case> cases = {
      {"rename", true}, {"overwrite", true}, {"overwrite", false}, {"skip", true}, {"keep-newer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy + (c.to_trash ? " trash" : ""));
    Program p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", c.to_trash}}).ok());
    const fs::path D = p.root() / "files" / "Downloads";
    fs::create_directories(D);
    write_file(D / "a.txt", "notes");
    write_file(D / "b.jpg", "picture");
    write_file(D / "c.zip", "archive");
    auto first = p.call_json("organize_execute", organize(D, D, "tidy1", c.strategy));
    ASSERT_TRUE(first.ok()) << first.raw;
    ASSERT_EQ(first.value["moved"], 3) << first.raw;
    const std::vector<std::string> organized = {"organized/archives/c.zip", "organized/documents/a.txt",
                                                "organized/images/b.jpg"};
    ASSERT_EQ(names_below(D), organized);

    auto again = p.call_json("organize_execute", organize(D, D, "tidy2", c.strategy));
    ASSERT_TRUE(again.ok()) << again.raw;
    EXPECT_EQ(again.raw, TJson({{"moved", 0},
                                {"skipped", 3},
                                {"errors", TJson::array()},
                                {"output_path", (D / "organized").string()},
                                {"undo_id", nullptr}})
                             .dump());
    EXPECT_EQ(names_below(D), organized);
    EXPECT_EQ(read_file(D / "organized" / "documents" / "a.txt"), "notes");
    EXPECT_TRUE(names_below(p.root() / "data" / "Trash").empty());

    // A new file beside them is organized; the ones in place stay.
    write_file(D / "d.txt", "more notes");
    auto third = p.call_json("organize_execute", organize(D, D, "tidy3", c.strategy));
    ASSERT_TRUE(third.ok()) << third.raw;
    EXPECT_EQ(third.value["moved"], 1) << third.raw;
    EXPECT_EQ(third.value["skipped"], 3) << third.raw;
    EXPECT_EQ(third.value["errors"], TJson::array()) << third.raw;
    EXPECT_EQ(read_file(D / "organized" / "documents" / "d.txt"), "more notes");
    EXPECT_EQ(names_below(D).size(), 4u);
  }
}

// The destination folder moved away (to the Trash) while a copy across volumes is under way:
// held right before the copy takes its name, and again right before its source goes. Either
// way the copy is dropped, the file stays at its source, nothing is left in the moved folder,
// and the run stops with an error naming the folder.
TEST(OrganizeTarget, AFolderMovedAwayDuringACopyGetsNothing) {
  for (const std::string step : {"organize-before-name", "organize-before-source-removed"}) {
    SCOPED_TRACE(step);
    auto volume = kestrav::testing::Mount::tmpfs("16m");
    if (!volume) GTEST_SKIP() << "needs the right to mount a tmpfs";
    kestrav::testing::TempDir pauses;
    Program p(pausing_at(pauses.path(), step));
    ASSERT_TRUE(p.ready());
    const fs::path F = volume->path() / "F", T = p.root() / "files" / "T";
    const fs::path docs = T / "organized" / "documents", away = p.root() / "files" / "away";
    fs::create_directories(F);
    fs::create_directories(docs);
    write_file(F / "a.txt", "first notes");
    write_file(F / "b.txt", "second notes");
    auto r = call_pausing(
        pauses.path(), step, [&] { return p.call_json("organize_execute", organize(F, T, "away1", "rename")); },
        [&] { fs::rename(docs, away); });
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["moved"], 0) << r.raw;
    ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
    const std::string error = r.value["errors"][0];
    EXPECT_TRUE(error.starts_with(" " + (F / "a.txt").string() + ": FOLDER_MOVED: ")) << error;
    EXPECT_NE(error.find(": " + docs.string() + " ("), std::string::npos) << error;
    EXPECT_EQ(read_file(F / "a.txt"), "first notes");
    EXPECT_EQ(read_file(F / "b.txt"), "second notes");
    EXPECT_TRUE(names_below(away).empty()) << names_below(away).size();
    EXPECT_FALSE(fs::exists(docs / "a.txt"));
  }
}
