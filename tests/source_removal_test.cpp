// The removal of a copied source: set aside under a hidden name, compared, then removed or given
// its name back; its note in the data folder, and the start-up that finishes a removal a kill
// interrupted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/source_removal.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
namespace pf = kestrav::platform;
using kestrav::testing::AtPausePoint;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::write_file;
using TJson = nlohmann::ordered_json;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

pf::FileStat own_stat(const fs::path& p) {
  auto st = pf::stat_path(p, false);
  EXPECT_TRUE(st) << p;
  return st ? *st : pf::FileStat{};
}

// The one hidden name in `folder` (the file set aside), or an empty path.
fs::path hidden_in(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (pf::is_temporary_name(e.path().filename().string())) return e.path();
  }
  return {};
}

// The notes of removals in a scratch folder for the life of the object.
class NoteFolder {
 public:
  NoteFolder() { pf::set_removal_note_folder(dir_.path() / "removals"); }
  ~NoteFolder() { pf::set_removal_note_folder(std::nullopt); }
  NoteFolder(const NoteFolder&) = delete;
  NoteFolder& operator=(const NoteFolder&) = delete;
  fs::path path() const { return dir_.path() / "removals"; }
  std::vector<std::string> notes() const { return fs::exists(path()) ? names_in(path()) : std::vector<std::string>{}; }

 private:
  ScratchDir dir_;
};

struct RemovalCase {
  std::string label;
  // Before the removal starts (the state copied is read before this).
  std::function<void(const fs::path& file)> before;
  // While the file is under its hidden name.
  std::function<void(const fs::path& file, const fs::path& hidden)> aside;
  bool removed;
  std::optional<std::string> error;  // the kept source's error message
  std::string kept_name;             // the name the file has afterwards (when kept)
  std::vector<std::string> folder;   // the folder's names afterwards
  std::string content;               // of the file under kept_name (when kept)
};

}  // namespace

// The source goes only while it is the version copied; any other version gets its name back, or
// the next free one when another file took its name meanwhile, and nothing the user made is
// removed. The note is in the data folder while the file is aside, and gone afterwards.
TEST(SourceRemoval, RemovesOnlyTheVersionCopied) {
  const std::string changed = pf::make_error_code(pf::CopyError::source_changed).message();
  const std::string other = pf::make_error_code(pf::EntryChange::entry_changed).message();
  const std::string body(64 * 1024, 'c');
  auto save = [](const fs::path& path) { kestrav::testing::save_in_place(path, "HEAD", "TAIL"); };
  const std::vector<RemovalCase> cases = {
      {"unchanged", {}, {}, true, std::nullopt, "", {}, ""},
      {"another file saved under the name meanwhile, the copied one removed",
       {},
       [](const fs::path& file, const fs::path&) { write_file(file, "saved anew"); },
       true,
       std::nullopt,
       "",
       {"a.txt"},
       ""},
      {"saved in place before", save, {}, false, changed, "a.txt", {"a.txt"}, "HEAD"},
      {"its old last-write time put back (only the change time tells)",
       [](const fs::path& path) { kestrav::testing::save_in_place(path, "HEAD", "TAIL", true); },
       {},
       false,
       changed,
       "a.txt",
       {"a.txt"},
       "HEAD"},
      {"replaced by another file before",
       [](const fs::path& path) {
         write_file(path.parent_path() / "new.txt", "another file");
         fs::rename(path.parent_path() / "new.txt", path);
       },
       {},
       false,
       other,
       "a.txt",
       {"a.txt"},
       "another file"},
      {"saved in place while aside",
       {},
       [&](const fs::path&, const fs::path& hidden) { save(hidden); },
       false,
       changed,
       "a.txt",
       {"a.txt"},
       "HEAD"},
      {"saved in place while aside, its name taken meanwhile",
       {},
       [&](const fs::path& file, const fs::path& hidden) {
         save(hidden);
         write_file(file, "saved anew");
       },
       false,
       changed,
       "a_1.txt",
       {"a.txt", "a_1.txt"},
       "HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    NoteFolder notes;
    const fs::path file = dir / "a.txt";
    write_file(file, body);
    const pf::FileStat copied = own_stat(file);
    if (c.before) c.before(file);
    std::optional<TJson> note;
    fs::path hidden;
    AtPausePoint at("source-set-aside", [&] {
      hidden = hidden_in(dir.path());
      ASSERT_FALSE(hidden.empty());
      ASSERT_FALSE(fs::exists(file));
      ASSERT_EQ(notes.notes().size(), 1u);
      const std::string lines = read_file(notes.path() / notes.notes()[0]);
      ASSERT_TRUE(lines.ends_with("\n"));
      const std::size_t start = lines.rfind('\n', lines.size() - 2);
      note = TJson::parse(lines.substr(start == std::string::npos ? 0 : start + 1));
      if (c.aside) c.aside(file, hidden);
    });
    auto entry = pf::AnchoredEntry::open(file);
    ASSERT_TRUE(entry);
    auto removed = pf::remove_copied_source(*entry, copied);
    EXPECT_EQ(removed.has_value(), c.removed);
    if (!removed) {
      EXPECT_EQ(removed.error().error.message(), c.error.value_or("")) << removed.error().error.message();
      EXPECT_EQ(removed.error().name, c.kept_name);
      EXPECT_FALSE(removed.error().missing);
      EXPECT_EQ(read_file(dir / c.kept_name).substr(0, c.content.size()), c.content);
    }
    EXPECT_EQ(names_in(dir.path()), c.folder);
    // What the record says is done: a start after it finds nothing to do and empties it.
    auto recovery = pf::finish_interrupted_removals();
    EXPECT_EQ(recovery.named, 0u);
    EXPECT_TRUE(recovery.kept.empty());
    EXPECT_EQ(names_in(dir.path()), c.folder);
    EXPECT_TRUE(notes.notes().empty());
    // A removal that got as far as the rename named it all in its note first.
    if (note) {
      const auto folder = own_stat(dir.path());
      EXPECT_EQ((*note)["folder"], dir.path().string());
      EXPECT_EQ((*note)["folder_dev"], folder.dev);
      EXPECT_EQ((*note)["folder_ino"], folder.ino);
      EXPECT_EQ((*note)["hidden"], hidden.filename().string());
      EXPECT_EQ((*note)["name"], "a.txt");
      EXPECT_EQ((*note)["dev"], copied.dev);
      EXPECT_EQ((*note)["ino"], copied.ino);
      EXPECT_EQ((*note)["size"], copied.size);
      EXPECT_EQ((*note)["mtime_sec"], copied.mtime_sec);
      EXPECT_EQ((*note)["mtime_nsec"], copied.mtime_nsec);
    } else {
      EXPECT_FALSE(c.removed);  // refused before anything was renamed
    }
  }

  // Nothing under the name: nothing is touched, and the caller learns the file is gone.
  ScratchDir dir;
  write_file(dir / "a.txt", body);
  const pf::FileStat copied = own_stat(dir / "a.txt");
  auto entry = pf::AnchoredEntry::open(dir / "a.txt");
  ASSERT_TRUE(entry);
  fs::remove(dir / "a.txt");
  auto removed = pf::remove_copied_source(*entry, copied);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().missing);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A link whose target was copied: the link goes while its target is the version copied (compared
// in full, change time included, since the target is not what is renamed); the target stays.
TEST(SourceRemoval, ALinkGoesWhileItsTargetIsTheVersionCopied) {
  for (bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "the target saved while the link is aside" : "unchanged");
    ScratchDir dir;
    write_file(dir / "target.bin", std::string(4096, 't'));
    fs::create_symlink("target.bin", dir / "link.bin");
    auto copied = pf::stat_path(dir / "link.bin", true);
    ASSERT_TRUE(copied);
    AtPausePoint at("source-set-aside", [&] {
      if (saved) kestrav::testing::save_in_place(dir / "target.bin", "HEAD", "TAIL", true);
    });
    auto entry = pf::AnchoredEntry::open(dir / "link.bin");
    ASSERT_TRUE(entry);
    auto removed = pf::remove_copied_source(*entry, *copied, true);
    EXPECT_EQ(removed.has_value(), !saved);
    const std::vector<std::string> left =
        saved ? std::vector<std::string>{"link.bin", "target.bin"} : std::vector<std::string>{"target.bin"};
    EXPECT_EQ(names_in(dir.path()), left);
  }
}

namespace {

struct Leftover {
  fs::path folder;
  std::string hidden;
  pf::FileStat file;
  pf::FileStat folder_stat;
};

// What a kill between the rename and the removal leaves: the file under a hidden name, and its
// note, a line of the record, written as a removal writes it.
Leftover kill_aside(const NoteFolder& notes, const fs::path& file) {
  Leftover out;
  out.folder = file.parent_path();
  out.hidden = pf::temporary_name_beside(file).filename().string();
  out.file = own_stat(file);
  out.folder_stat = own_stat(out.folder);
  TJson note = TJson::object();
  if (out.file.btime) {
    note["btime_nsec"] = out.file.btime->nsec;
    note["btime_sec"] = out.file.btime->sec;
  }
  note["dev"] = out.file.dev;
  note["folder"] = out.folder.string();
  note["folder_dev"] = out.folder_stat.dev;
  note["folder_ino"] = out.folder_stat.ino;
  note["hidden"] = out.hidden;
  note["ino"] = out.file.ino;
  note["mtime_nsec"] = out.file.mtime_nsec;
  note["mtime_sec"] = out.file.mtime_sec;
  note["name"] = file.filename().string();
  note["size"] = out.file.size;
  fs::create_directories(notes.path());
  const fs::path record = notes.path() / "4242-0.removals";
  write_file(record, (fs::exists(record) ? read_file(record) : std::string()) + note.dump() + "\n");
  fs::rename(file, out.folder / out.hidden);
  return out;
}

}  // namespace

// At start, each file a note names gets its name back (or the next free one), whole, and the note
// goes; a note whose folder is another one now stays and names the hidden file; a note whose
// hidden name is gone, or holds another file, or that was cut short, goes and touches nothing.
TEST(SourceRemoval, TheNextStartGivesAFileSetAsideItsNameBack) {
  ScratchDir dir;
  NoteFolder notes;
  fs::create_directories(dir / "free");
  fs::create_directories(dir / "taken");
  fs::create_directories(dir / "moved");
  fs::create_directories(dir / "gone");
  fs::create_directories(dir / "other");
  for (const char* f : {"free", "taken", "moved", "gone", "other"})
    write_file(dir / f / "a.txt", std::string("whole ") + f);
  kill_aside(notes, dir / "free" / "a.txt");
  kill_aside(notes, dir / "taken" / "a.txt");
  write_file(dir / "taken" / "a.txt", "saved since");
  const Leftover moved = kill_aside(notes, dir / "moved" / "a.txt");
  fs::rename(dir / "moved", dir / "moved-away");
  fs::create_directories(dir / "moved");
  const Leftover gone = kill_aside(notes, dir / "gone" / "a.txt");
  fs::remove(dir / "gone" / gone.hidden);
  const Leftover other = kill_aside(notes, dir / "other" / "a.txt");
  write_file(dir / "other" / "new.txt", "another file");  // made while the hidden file still has its inode
  fs::rename(dir / "other" / "new.txt", dir / "other" / other.hidden);
  // A line cut short by a power cut.
  write_file(notes.path() / "4242-0.removals", read_file(notes.path() / "4242-0.removals") + R"({"dev":1,"folder":)");
  const std::string moved_line = [&] {
    const std::string all = read_file(notes.path() / "4242-0.removals");
    const std::size_t at = all.find(moved.hidden);
    const std::size_t begin = all.rfind('\n', at) + 1;
    return all.substr(begin, all.find('\n', at) + 1 - begin);
  }();

  auto recovery = pf::finish_interrupted_removals();
  EXPECT_EQ(recovery.named, 2u);
  ASSERT_EQ(recovery.kept.size(), 1u);
  EXPECT_EQ(recovery.kept[0].hidden, (dir / "moved" / moved.hidden).string());
  EXPECT_EQ(recovery.kept[0].reason, (dir / "moved").string() + " is another folder now");
  EXPECT_EQ(notes.notes(), std::vector<std::string>{"4242-0.removals"});
  EXPECT_EQ(read_file(notes.path() / "4242-0.removals"), moved_line);  // only the note that stays

  EXPECT_EQ(names_in(dir / "free"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(dir / "free" / "a.txt"), "whole free");
  EXPECT_EQ(names_in(dir / "taken"), (std::vector<std::string>{"a.txt", "a_1.txt"}));
  EXPECT_EQ(read_file(dir / "taken" / "a.txt"), "saved since");
  EXPECT_EQ(read_file(dir / "taken" / "a_1.txt"), "whole taken");
  EXPECT_TRUE(fs::is_empty(dir / "moved"));
  EXPECT_EQ(names_in(dir / "moved-away"), std::vector<std::string>{moved.hidden});
  EXPECT_TRUE(fs::is_empty(dir / "gone"));
  EXPECT_EQ(names_in(dir / "other"), std::vector<std::string>{other.hidden});
  EXPECT_EQ(read_file(dir / "other" / other.hidden), "another file");

  // Once the folder is back under its path, the next start finishes that one too.
  fs::remove(dir / "moved");
  fs::rename(dir / "moved-away", dir / "moved");
  recovery = pf::finish_interrupted_removals();
  EXPECT_EQ(recovery.named, 1u);
  EXPECT_TRUE(recovery.kept.empty());
  EXPECT_EQ(read_file(dir / "moved" / "a.txt"), "whole moved");
  EXPECT_TRUE(notes.notes().empty());
}
