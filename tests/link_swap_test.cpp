// Links swapped in after a scan: a scanned file's folder is replaced by a symbolic link to an
// outside folder holding a file of the same name, then the command acts on the scan's result.
// The outside file must stay whole, and the answer must name the path. Black-box, through the
// loopback host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::HasSubstr;

namespace {

// root/scan/sub/<name> as the scan saw it, and outside/<name> with the same bytes; `swap`
// renames the scanned folder away and puts a link to the outside folder under its name.
struct Layout {
  // The member `dir` is ready before this body runs, so `scanned()` and `outside()` can already be
  // used here. The same bytes are written three times, so a file's content never tells which copy
  // a command reached; only the paths do.
  explicit Layout(const std::string& name, const std::string& body) : name(name), body(body) {
    fs::create_directories(scanned());
    fs::create_directories(outside());
    fs::create_directories(dir.path() / "keep");
    write_file(scanned() / name, body);
    write_file(outside() / name, body);
    write_file(dir.path() / "keep" / name, body);
  }
  fs::path scanned() const { return dir.path() / "scan" / "sub"; }
  fs::path outside() const { return dir.path() / "outside"; }
  fs::path victim() const { return scanned() / name; }
  fs::path kept() const { return dir.path() / "keep" / name; }
  // The rename has to come first, because a link cannot be created under a name that is still
  // taken. Afterwards `victim()` yields the same string as before but resolves to the outside
  // file, while the scanned file sits in `sub.away`. Both calls throw on failure, so a swap that
  // did not happen cannot pass unnoticed.
  void swap() const {
    fs::rename(scanned(), dir.path() / "scan" / "sub.away");
    fs::create_directory_symlink(outside(), scanned());
  }
  // Existence is asked first, so a deleted file gives false without being read. This matters for
  // the empty body too, where content alone says little.
  bool outside_whole() const { return fs::exists(outside() / name) && read_file(outside() / name) == body; }

  ScratchDir dir;
  std::string name;
  std::string body;
};

// The size comes from the caller, who passes the length of the body that was written, so the row
// agrees with the file on disk.
TJson file_info(const fs::path& path, std::uint64_t size) {
  return TJson{{"path", path.string()}, {"name", path.filename().string()}, {"size", size}, {"modified", 0},
               {"accessed", 0}, {"extension", nullptr}};
}

// The answer's error texts: every string found in it, however the command nests them.
std::string all_text(const TJson& answer) {
  std::string out;
  // The lambda needs a named `std::function` to call itself. Iterating an object visits its
  // values, so keys never enter the text, and the newline after each string keeps two neighbours
  // from forming a match together.
  std::function<void(const TJson&)> walk = [&](const TJson& v) {
    if (v.is_string()) out += v.get<std::string>() + "\n";
    if (v.is_structured()) {
      for (const auto& item : v) walk(item);
    }
  };
  walk(answer);
  return out;
}

// The label does triple duty: it is the key into `commands`, the name of the file in the layout
// and the start of the trace. `call` builds the arguments late because the paths exist only once a
// `Layout` does.
struct Case {
  std::string label;
  std::string body;  // the file's bytes ("" for the empty-file clean-up)
  std::function<TJson(const Layout&, const fs::path& archive)> call;
};

}  // namespace

TEST(LinkSwappedAfterScan, NoCommandActsThroughTheLink) {
  // A separate file system matters to the cold migration, since a plain rename cannot cross
  // volumes. Without the mount, that case runs with the scratch folder's archive alone.
  std::optional<Mount> other_volume = Mount::tmpfs("1m");
  const std::vector<Case> cases = {
      {"duplicates", "same bytes in every copy",
       [](const Layout& l, const fs::path&) {
         // The kept copy is listed first and the victim second; the test on unchanged folders
         // expects exactly the second to be deleted.
         TJson group{{"hash", "h"},
                     {"size", l.body.size()},
                     {"files", TJson::array({file_info(l.kept(), l.body.size()), file_info(l.victim(), l.body.size())})}};
         return TJson{{"request", {{"groups", TJson::array({group})}, {"task_id", "dup"}}}};
       }},
      {"clean_execute", "",
       [](const Layout& l, const fs::path&) {
         return TJson{{"request", {{"files", TJson::array({l.victim().string()})}, {"task_id", "clean"}}}};
       }},
      {"junk_clean", "junk",
       [](const Layout& l, const fs::path&) {
         return TJson{{"request", {{"paths", TJson::array({l.victim().string()})}, {"task_id", "junk"}}}};
       }},
      {"diskguard_migrate_cold", "cold bytes",
       [](const Layout& l, const fs::path& archive) {
         return TJson{{"request",
                       {{"files", TJson::array({l.victim().string()})},
                        {"archive_path", archive.string()},
                        {"task_id", "cold"}}}};
       }},
      // A scan row's delete says that its path is the scan's.
      {"delete_path", "a file",
       [](const Layout& l, const fs::path&) { return TJson{{"path", l.victim().string()}, {"scanned", true}}; }},
      {"delete_file_permanently", "a file",
       [](const Layout& l, const fs::path&) { return TJson{{"path", l.victim().string()}, {"scanned", true}}; }},
  };
  const std::map<std::string, std::string> commands = {
      {"duplicates", "diskguard_delete_duplicates"}, {"clean_execute", "clean_execute"},
      {"junk_clean", "junk_clean"}, {"diskguard_migrate_cold", "diskguard_migrate_cold"},
      {"delete_path", "delete_path"}, {"delete_file_permanently", "delete_file_permanently"}};

  Program p;
  ASSERT_TRUE(p.ready());
  // One program serves both rounds, so the setting is made anew at the start of each. A round
  // makes six calls, or seven when the other volume is mounted.
  for (bool to_trash : {false, true}) {
    ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", to_trash}}).ok());
    for (const auto& c : cases) {
      std::vector<fs::path> archives = {};
      Layout l(c.label, c.body);
      archives.push_back(l.dir.path() / "archive");
      if (c.label == "diskguard_migrate_cold" && other_volume) archives.push_back(other_volume->path() / "archive");
      for (const auto& archive : archives) {
        SCOPED_TRACE(c.label + (to_trash ? " to the trash" : " for good") + " into " + archive.string());
        // `is_symlink` looks at the name itself and does not follow it, so this holds only after
        // an earlier swap of the same layout. Removing the link leaves the outside folder alone
        // and frees the name for the rename back.
        if (fs::is_symlink(l.scanned())) {
          // The second archive: the same layout, scanned afresh.
          fs::remove(l.scanned());
          fs::rename(l.dir.path() / "scan" / "sub.away", l.scanned());
        }
        l.swap();
        auto r = p.call_json(commands.at(c.label), c.call(l, archive));
        EXPECT_TRUE(l.outside_whole()) << r.raw;
        EXPECT_FALSE(fs::exists(archive / c.label)) << r.raw;
        EXPECT_TRUE(fs::exists(l.dir.path() / "scan" / "sub.away" / c.label)) << r.raw;
        // A command may refuse as a whole or succeed with errors listed per file; either form is
        // accepted as long as the text carries the path and the reason.
        const std::string text = r.ok() ? all_text(r.value) : r.error();
        // The full path is required, so a message about the kept copy, such as `keep/duplicates`
        // instead of `scan/sub/duplicates`, does not satisfy it.
        EXPECT_THAT(text, HasSubstr(l.victim().string())) << r.raw;
        EXPECT_THAT(text, HasSubstr("PATH_CHANGED")) << r.raw;
        EXPECT_THAT(text, HasSubstr("symbolic link")) << r.raw;
      }
    }
  }
}

// The same commands on the unchanged layout still do their work.
TEST(LinkSwappedAfterScan, UnchangedFoldersStillWork) {
  Program p;
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());

  // No `swap()` is called in this test. It guards the other one, which a command that refused
  // every request could otherwise pass.
  Layout dup("dup.bin", "same bytes");
  TJson group{{"hash", "h"},
              {"size", dup.body.size()},
              {"files", TJson::array({file_info(dup.kept(), dup.body.size()), file_info(dup.victim(), dup.body.size())})}};
  auto r = p.call_json("diskguard_delete_duplicates",
                       TJson{{"request", {{"groups", TJson::array({group})}, {"task_id", "d"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  // Two files go in and one is counted, so one copy of the group survives.
  EXPECT_EQ(r.value["deleted"], 1) << r.raw;
  EXPECT_FALSE(fs::exists(dup.victim()));

  // The layout does not create the archive folder, so the migration has to make it before the file
  // can arrive there.
  Layout cold("cold.bin", "cold");
  auto m = p.call_json("diskguard_migrate_cold",
                       TJson{{"request",
                              {{"files", TJson::array({cold.victim().string()})},
                               {"archive_path", (cold.dir.path() / "archive").string()},
                               {"task_id", "m"}}}});
  ASSERT_TRUE(m.ok()) << m.raw;
  EXPECT_EQ(m.value["migrated"], 1) << m.raw;
  EXPECT_EQ(read_file(cold.dir.path() / "archive" / "cold.bin"), "cold");

  Layout empty("empty", "");
  auto e = p.call_json("clean_execute", TJson{{"request", {{"files", TJson::array({empty.victim().string()})}, {"task_id", "c"}}}});
  ASSERT_TRUE(e.ok()) << e.raw;
  EXPECT_EQ(e.value["deleted"], 1) << e.raw;
  EXPECT_FALSE(fs::exists(empty.victim()));
}
