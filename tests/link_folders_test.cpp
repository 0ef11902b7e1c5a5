// Folders the user reaches through a symbolic link (a home folder whose folders live on another
// disk): every command that moves or deletes works on them as if it had been given their real
// paths, and a folder swapped for a link after the scan still refuses the action. Black-box,
// through the loopback host.
//
// The fixture: real/<case>/sub holds the items, home is a link to real, and every path the
// commands are given goes through home (a link above the scan root). outside/ holds an item of
// the same name, which the swap puts under sub's name.

#include <sys/time.h>
#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/junk_cleaner/categories.h"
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
using ::testing::Not;

namespace {

bool wait_until(const std::function<bool()>& pred, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// Every string in an answer, however the command nests them.
std::vector<std::string> strings_in(const TJson& answer) {
  std::vector<std::string> out;
  std::function<void(const TJson&)> walk = [&](const TJson& v) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    if (v.is_structured()) {
      for (const auto& item : v) walk(item);
    }
  };
  walk(answer);
  return out;
}

std::string all_text(const TJson& answer) {
  std::string out;
  for (const auto& s : strings_in(answer)) out += s + "\n";
  return out;
}

// An object of the answer (at any depth) whose "path" is `path`.
TJson object_with_path(const TJson& answer, const std::string& path) {
  TJson found;
  std::function<void(const TJson&)> walk = [&](const TJson& v) {
    if (v.is_object() && v.contains("path") && v["path"] == path && found.is_null()) found = v;
    if (v.is_structured()) {
      for (const auto& item : v) walk(item);
    }
  };
  walk(answer);
  return found;
}

void make_old(const fs::path& path) {
  const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * 40);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  struct timeval times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

struct World {
  World() {
    fs::create_directories(real());
    fs::create_directories(outside());
    fs::create_directory_symlink(real(), home());
  }
  fs::path real() const { return dir.path() / "real"; }
  fs::path home() const { return dir.path() / "home"; }  // the link the user's paths go through
  fs::path outside() const { return dir.path() / "outside"; }
  ScratchDir dir;
};

// One case: its folder real/<label>/sub with the victim (and a twin of the same bytes beside
// it), the scan that reports it (given the path through the link), and the action on the row.
struct Case {
  std::string label;
  std::string body;
  bool folder = false;  // the victim is an empty folder
  // The scan, given the case's root through the link; answers what the page would get.
  std::function<TJson(const Program&, const fs::path& root)> scan;
  // The action on the scan's row for the victim (its real path, as the scan reported it).
  std::function<TJson(const Program&, const TJson& scanned, const std::string& victim, const std::string& twin,
                      const fs::path& archive)>
      act;
  // Where a moved victim lands (nothing: it is deleted).
  std::function<std::optional<fs::path>(const fs::path& archive)> moved_to = [](const fs::path&) {
    return std::optional<fs::path>();
  };
};

TJson call_ok(const Program& p, const std::string& name, const TJson& args) {
  auto r = p.call_json(name, args);
  EXPECT_TRUE(r.ok()) << name << ": " << r.raw;
  return r.ok() ? r.value : TJson(r.error());
}

TJson file_row(const TJson& scanned, const std::string& path) {
  TJson row = object_with_path(scanned, path);
  EXPECT_FALSE(row.is_null()) << path << " not in " << scanned.dump();
  return row;
}

std::vector<Case> scan_cases(const fs::path& seed) {
  auto delete_scanned = [](const char* command) {
    return [command](const Program& p, const TJson&, const std::string& victim, const std::string&, const fs::path&) {
      auto r = p.call_json(command, TJson{{"path", victim}, {"scanned", true}});
      return r.ok() ? r.value : TJson(r.error());
    };
  };
  auto list_action = [](const char* command, const char* key) {
    return [command, key](const Program& p, const TJson&, const std::string& victim, const std::string&,
                          const fs::path&) {
      auto r = p.call_json(command, TJson{{"request", {{key, TJson::array({victim})}, {"task_id", "t"}}}});
      return r.ok() ? r.value : TJson(r.error());
    };
  };
  auto cold_scan = [](const Program& p, const fs::path& root) {
    return call_ok(p, "diskguard_scan_cold", TJson{{"request", {{"path", root.string()}, {"days_threshold", 1}}}});
  };
  return {
      {"duplicates", "the same bytes", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "diskguard_scan_duplicates",
                        TJson{{"request", {{"path", root.string()}, {"paths", TJson::array({root.string()})}, {"task_id", "d"}}}});
       },
       [](const Program& p, const TJson& scanned, const std::string& victim, const std::string& twin,
          const fs::path&) {
         TJson group{{"hash", "h"},
                     {"size", file_row(scanned, twin)["size"]},
                     {"files", TJson::array({file_row(scanned, twin), file_row(scanned, victim)})}};
         auto r = p.call_json("diskguard_delete_duplicates",
                              TJson{{"request", {{"groups", TJson::array({group})}, {"task_id", "dd"}}}});
         return r.ok() ? r.value : TJson(r.error());
       }},
      {"cold-one-volume", "cold bytes", false, cold_scan,
       [](const Program& p, const TJson&, const std::string& victim, const std::string&, const fs::path& archive) {
         auto r = p.call_json("diskguard_migrate_cold",
                              TJson{{"request",
                                     {{"files", TJson::array({victim})},
                                      {"archive_path", archive.string()},
                                      {"task_id", "m"}}}});
         return r.ok() ? r.value : TJson(r.error());
       },
       [](const fs::path& archive) { return std::optional<fs::path>(archive / "cold-one-volume.bin"); }},
      {"cold-row-delete", "cold row", false, cold_scan, delete_scanned("delete_path")},
      {"largest-row-delete", "a large file", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "diskguard_scan_top_files", TJson{{"request", {{"mount_point", root.string()}, {"top_n", 10}}}});
       },
       delete_scanned("delete_path")},
      {"duplicate-row-delete", "row bytes", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "diskguard_scan_duplicates",
                        TJson{{"request", {{"path", root.string()}, {"paths", TJson::array({root.string()})}, {"task_id", "d2"}}}});
       },
       delete_scanned("delete_path")},
      {"row-delete-for-good", "row bytes", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "diskguard_scan_duplicates",
                        TJson{{"request", {{"path", root.string()}, {"paths", TJson::array({root.string()})}, {"task_id", "d3"}}}});
       },
       delete_scanned("delete_file_permanently")},
      {"empty-files", "", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "clean_scan", TJson{{"request", {{"path", root.string()}}}});
       },
       list_action("clean_execute", "files")},
      {"empty-folders", "", true,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "clean_scan_empty_dirs", TJson{{"request", {{"path", root.string()}}}});
       },
       list_action("clean_execute_empty_dirs", "files")},
      {"smart-delete", "similar enough bytes to be one group", false,
       [](const Program& p, const fs::path& root) {
         return call_ok(p, "smartdelete_scan",
                        TJson{{"request", {{"path", root.string()}, {"threshold", 0.9}, {"recursive", true}}}});
       },
       list_action("smartdelete_delete", "files")},
      {"find-copies", "seed bytes", false,
       [seed](const Program& p, const fs::path& root) {
         return call_ok(p, "diskguard_find_copies_of_file",
                        TJson{{"request",
                               {{"seed_path", seed.string()},
                                {"search_dirs", TJson::array({root.string()})},
                                {"match_mode", "exact"},
                                {"task_id", "fc"}}}});
       },
       [seed](const Program& p, const TJson&, const std::string& victim, const std::string&, const fs::path&) {
         auto r = p.call_json("diskguard_find_copies_delete",
                              TJson{{"request",
                                     {{"seed_path", seed.string()},
                                      {"targets", TJson::array({victim})},
                                      {"allowed_paths", TJson::array({victim})},
                                      {"task_id", "fcd"}}}});
         return r.ok() ? r.value : TJson(r.error());
       }},
  };
}

}  // namespace

// Each scan is given its root through the link: it reports the real paths, the row's action
// works, and says nothing of a changed path. The same after a swap of the scanned folder for a
// link: refused, naming the path and the folder, and the outside item is whole.
TEST(LinkedFolders, ScanResultsActAsGivenByTheirRealPathsAndSwapsAreRefused) {
  std::optional<Mount> other_volume = Mount::tmpfs("1m");
  for (bool swap : {false, true}) {
    for (bool to_trash : {false, true}) {
      World w;
      const fs::path seed = w.real() / "seed.bin";
      write_file(seed, "seed bytes");
      Program p;
      ASSERT_TRUE(p.ready());
      ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", to_trash}}).ok());

      std::vector<Case> cases = scan_cases(seed);
      if (other_volume) {
        const fs::path archive = other_volume->path() / (std::string(swap ? "s" : "l") + (to_trash ? "t" : "g"));
        cases.push_back({"cold-across", "cold across", false,
                         [](const Program& p, const fs::path& root) {
                           return call_ok(p, "diskguard_scan_cold",
                                          TJson{{"request", {{"path", root.string()}, {"days_threshold", 1}}}});
                         },
                         [archive](const Program& p, const TJson&, const std::string& victim, const std::string&,
                                   const fs::path&) {
                           auto r = p.call_json("diskguard_migrate_cold",
                                                TJson{{"request",
                                                       {{"files", TJson::array({victim})},
                                                        {"archive_path", archive.string()},
                                                        {"task_id", "m2"}}}});
                           return r.ok() ? r.value : TJson(r.error());
                         },
                         [archive](const fs::path&) { return std::optional<fs::path>(archive / "cold-across.bin"); }});
      }

      for (const auto& c : cases) {
        SCOPED_TRACE(c.label + (swap ? " swapped after the scan" : " through the link") +
                     (to_trash ? ", to the trash" : ", for good"));
        const fs::path sub = w.real() / c.label / "sub";
        // Files carry the seed's extension, which the find-copies scan looks for.
        const fs::path victim = sub / (c.folder ? c.label : c.label + ".bin");
        const fs::path twin = sub / ("twin-" + c.label + ".bin");
        fs::create_directories(sub);
        if (c.folder) {
          fs::create_directory(victim);
          fs::create_directory(w.outside() / c.label);
          write_file(sub / "keep.txt", "not empty");  // so that the empty folder is the victim, not sub
        } else {
          write_file(victim, c.body);
          write_file(w.outside() / victim.filename(), c.body);
          if (!c.label.starts_with("cold")) write_file(twin, c.body);
        }
        const fs::path item = victim;
        if (!c.folder) make_old(item);
        const fs::path outside_item = w.outside() / item.filename();
        const fs::path archive = w.real() / (c.label + "-archive");

        const TJson scanned = c.scan(p, w.home() / c.label);
        const auto reported = strings_in(scanned);
        ASSERT_THAT(reported, ::testing::Contains(item.string())) << scanned.dump();
        for (const auto& s : reported) EXPECT_THAT(s, Not(HasSubstr(w.home().string()))) << scanned.dump();

        if (swap) {
          fs::rename(sub, sub.string() + ".away");
          fs::create_directory_symlink(w.outside(), sub);
        }
        const TJson answer = c.act(p, scanned, item.string(), twin.string(), archive);
        const std::string text = all_text(answer);
        const auto landed = c.moved_to(archive);
        if (!swap) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(item))) << answer.dump();
          EXPECT_THAT(text, Not(HasSubstr("PATH_CHANGED"))) << answer.dump();
          if (landed) {
            EXPECT_EQ(read_file(*landed), c.body) << answer.dump();
          }
        } else {
          EXPECT_TRUE(fs::exists(fs::path(sub.string() + ".away") / item.filename())) << answer.dump();
          // Some commands refuse at a check of their own first (the kept copy gone with the
          // swapped folder, a copy that is no longer the scan's match, the folder removal's own
          // text); the guarded layer names the change and the folder.
          if (text.find("PATH_CHANGED") != std::string::npos) {
            EXPECT_THAT(text, HasSubstr("PATH_CHANGED: the path changed since the scan")) << answer.dump();
            EXPECT_THAT(text, HasSubstr(item.string())) << answer.dump();
            EXPECT_THAT(text, HasSubstr("a folder on the path is a symbolic link: " + sub.string())) << answer.dump();
          } else {
            EXPECT_THAT(text, ::testing::ContainsRegex("KEPT_FILE_MISSING|INVALID_DELETE_TARGET|symbolic link"))
                << answer.dump();
          }
          if (landed) {
            EXPECT_FALSE(fs::exists(*landed)) << answer.dump();
          }
        }
        EXPECT_TRUE(fs::exists(outside_item)) << answer.dump();
        if (!c.folder) {
          EXPECT_EQ(read_file(outside_item), c.body) << answer.dump();
        }
      }
    }
  }
}

// Junk in a temporary folder the program is given through a link: the scan lists the real paths
// and cleaning them removes them; with the temporary folder swapped for a link after the scan the
// clean is refused and the outside file stays.
TEST(LinkedFolders, JunkInATemporaryFolderReachedThroughALink) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped after the scan" : "through the link");
    World w;
    const fs::path T = w.real() / "tmp", system_temp = w.real() / "systmp";
    fs::create_directories(T);
    fs::create_directories(system_temp);
    const std::int64_t now = ::time(nullptr);
    write_file(T / "old.tmp", "12345");
    write_file(w.outside() / "old.tmp", "outside");
    kestrav::testing::set_times(T / "old.tmp", now - 10 * 86400, now - 10 * 86400);
    kestrav::testing::ProgramOptions o;
    o.env["TMPDIR"] = (w.home() / "tmp").string();
    o.env["KESTRAV_SYSTEM_TEMP"] = (w.home() / "systmp").string();
    o.env[kestrav::junk_cleaner::kTestNowVariable] = std::to_string(now + 2 * 86400);
    o.unset = {"USERPROFILE", "LOCALAPPDATA"};
    Program p(o);
    ASSERT_TRUE(p.ready());

    const TJson scanned = call_ok(p, "junk_scan", TJson::object());
    std::vector<std::string> temp;
    for (const auto& c : scanned["categories"]) {
      if (c["id"] != "system_temp") continue;
      for (const auto& i : c["paths"]) temp.push_back(i["path"].get<std::string>());
    }
    ASSERT_EQ(temp, (std::vector<std::string>{(T / "old.tmp").string()})) << scanned.dump();

    if (swap) {
      fs::rename(T, T.string() + ".away");
      fs::create_directory_symlink(w.outside(), T);
    }
    const TJson answer =
        call_ok(p, "junk_clean", TJson{{"request", {{"paths", temp}, {"sizes", {5}}, {"task_id", "j"}}}});
    if (!swap) {
      EXPECT_EQ(answer["deleted"], 1) << answer.dump();
      EXPECT_FALSE(fs::exists(T / "old.tmp"));
    } else {
      EXPECT_EQ(answer["deleted"], 0) << answer.dump();
      EXPECT_THAT(all_text(answer), HasSubstr("PATH_CHANGED: the path changed since the scan")) << answer.dump();
      EXPECT_EQ(read_file(fs::path(T.string() + ".away") / "old.tmp"), "12345");
    }
    EXPECT_EQ(read_file(w.outside() / "old.tmp"), "outside");
  }
}

// A cold file that became a link after the scan is never copied to another file system as the
// file it points to: refused, and the outside file stays whole and alone.
TEST(LinkedFolders, AColdFileSwappedForALinkIsNotCopiedAcrossVolumes) {
  std::optional<Mount> other_volume = Mount::tmpfs("1m");
  if (!other_volume) GTEST_SKIP() << "needs a second volume (root)";
  World w;
  const fs::path sub = w.real() / "cold" / "sub";
  fs::create_directories(sub);
  write_file(sub / "f.bin", "scanned");
  make_old(sub / "f.bin");
  write_file(w.outside() / "secret", "outside bytes");
  Program p;
  ASSERT_TRUE(p.ready());
  const TJson scanned = call_ok(p, "diskguard_scan_cold",
                                TJson{{"request", {{"path", (w.home() / "cold").string()}, {"days_threshold", 1}}}});
  ASSERT_THAT(strings_in(scanned), ::testing::Contains((sub / "f.bin").string())) << scanned.dump();
  fs::remove(sub / "f.bin");
  fs::create_symlink(w.outside() / "secret", sub / "f.bin");
  auto r = p.call_json("diskguard_migrate_cold",
                       TJson{{"request",
                              {{"files", TJson::array({(sub / "f.bin").string()})},
                               {"archive_path", (other_volume->path() / "archive").string()},
                               {"task_id", "m"}}}});
  const std::string text = r.ok() ? all_text(r.value) : r.error();
  EXPECT_THAT(text, HasSubstr("PATH_CHANGED: the path changed since the scan")) << r.raw;
  EXPECT_FALSE(fs::exists(other_volume->path() / "archive" / "f.bin")) << r.raw;
  EXPECT_EQ(read_file(w.outside() / "secret"), "outside bytes");
}

// Commands without a scan, given paths through the link: they act as on the real paths.
TEST(LinkedFolders, DirectCommandsWorkThroughTheLinksTheirPathsHold) {
  World w;
  const fs::path H = w.home();
  const fs::path R = w.real();
  Program p;
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());

  // Organize and undo.
  fs::create_directories(R / "org" / "src");
  write_file(R / "org" / "src" / "doc1.txt", "doc");
  auto organized = call_ok(p, "organize_execute",
                           TJson{{"request",
                                  {{"path", (H / "org" / "src").string()},
                                   {"target_base", (H / "org" / "out").string()},
                                   {"dimensions", TJson::array({{{"dimension_type", "extension"}}})},
                                   {"conflict_strategy", "rename"},
                                   {"task_id", "o"}}}});
  EXPECT_EQ(organized["moved"], 1) << organized.dump();
  EXPECT_THAT(all_text(organized), Not(HasSubstr("PATH_CHANGED"))) << organized.dump();
  EXPECT_FALSE(fs::exists(R / "org" / "src" / "doc1.txt"));
  ASSERT_TRUE(organized["undo_id"].is_string()) << organized.dump();
  auto undone = call_ok(p, "organize_undo", TJson{{"undoId", organized["undo_id"]}});
  EXPECT_EQ(undone["restored"], 1) << undone.dump();
  EXPECT_EQ(read_file(R / "org" / "src" / "doc1.txt"), "doc");

  // The direct deletes and the rename of a reference's file.
  fs::create_directories(R / "direct");
  for (const char* name : {"trash.txt", "gone.txt", "named.txt"}) write_file(R / "direct" / name, name);
  EXPECT_TRUE(p.call_json("delete_path", TJson{{"path", (H / "direct" / "trash.txt").string()}}).ok());
  EXPECT_FALSE(fs::exists(R / "direct" / "trash.txt"));
  auto gone = p.call_json("delete_file_permanently", TJson{{"path", (H / "direct" / "gone.txt").string()}});
  EXPECT_TRUE(gone.ok()) << gone.raw;
  EXPECT_FALSE(fs::exists(R / "direct" / "gone.txt"));
  auto ref = call_ok(p, "vdir_add_file",
                     TJson{{"request", {{"vdir_id", "__root__"}, {"real_path", (H / "direct" / "named.txt").string()}}}});
  auto renamed = p.call_json("rename_real_file", TJson{{"refId", ref["id"]}, {"newName", "renamed.txt"}});
  ASSERT_TRUE(renamed.ok()) << renamed.raw;
  EXPECT_EQ(renamed.value, (H / "direct" / "renamed.txt").string());
  EXPECT_EQ(read_file(R / "direct" / "renamed.txt"), "named.txt");

  // Rules on demand: copy, move, delete, from a watched folder through the link into a target
  // through the link.
  for (const char* action : {"copy", "move", "delete"}) {
    SCOPED_TRACE(action);
    const std::string a = action;
    fs::create_directories(R / ("rule-" + a) / "in");
    write_file(R / ("rule-" + a) / "in" / "r.txt", a);
    TJson req{{"name", a},
              {"watch_path", (H / ("rule-" + a) / "in").string()},
              {"pattern", "*.txt"},
              {"pattern_type", "glob"},
              {"action_type", a},
              {"target_path", a == "delete" ? "" : (H / ("rule-" + a) / "to").string()},
              {"enabled", false}};
    auto created = call_ok(p, "rule_create", TJson{{"request", req}});
    ASSERT_TRUE(created["id"].is_string()) << created.dump();
    auto ran = p.call_json("rule_run_now", TJson{{"id", created["id"]}});
    EXPECT_TRUE(ran.ok()) << ran.raw;
    EXPECT_EQ(fs::exists(R / ("rule-" + a) / "in" / "r.txt"), a == "copy") << p.stderr_text();
    if (a != "delete") {
      EXPECT_EQ(read_file(R / ("rule-" + a) / "to" / "r.txt"), a);
    }
  }

  // A rule's watcher: a file that appears in the watched folder is moved.
  fs::create_directories(R / "watched" / "in");
  auto watcher = call_ok(p, "rule_create",
                         TJson{{"request",
                                {{"name", "w"},
                                 {"watch_path", (H / "watched" / "in").string()},
                                 {"pattern", "*.txt"},
                                 {"pattern_type", "glob"},
                                 {"action_type", "move"},
                                 {"target_path", (H / "watched" / "to").string()},
                                 {"enabled", true}}}});
  ASSERT_TRUE(watcher["id"].is_string()) << watcher.dump();
  write_file(R / "watched" / "late.part", "late");
  fs::rename(R / "watched" / "late.part", R / "watched" / "in" / "late.txt");
  EXPECT_TRUE(wait_until([&] { return fs::exists(R / "watched" / "to" / "late.txt"); })) << p.stderr_text();
  EXPECT_FALSE(fs::exists(R / "watched" / "in" / "late.txt"));

  // An intercept that deletes a new copy of a known file.
  fs::create_directories(R / "icpt");
  write_file(R / "icpt" / "A", "hello");
  auto intercept =
      call_ok(p, "intercept_create", TJson{{"request", {{"watch_path", (H / "icpt").string()}, {"strategy", "delete"}}}});
  ASSERT_TRUE(intercept["id"].is_string()) << intercept.dump();
  write_file(R / "B.part", "hello");
  fs::rename(R / "B.part", R / "icpt" / "B");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(R / "icpt" / "B"); })) << p.stderr_text();
  EXPECT_EQ(read_file(R / "icpt" / "A"), "hello");
}
