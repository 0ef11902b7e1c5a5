// Erases, deletes, the Trash and the writers act on exactly the file they checked: a second name
// (hard link) of a file, a ".." after a link, a folder swapped for a link while an erase runs, a
// trash folder whose files/ is a link, writers over a protected file, and batch outputs that would
// share a name. Black-box, through the loopback host; each case looks on the disk at what must
// not have changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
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
using kestrav::testing::ScratchDir;
using kestrav::testing::TJson;
using kestrav::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// keep/tax.txt (protected) with a second name other/copy.txt; plain/a.txt with a second name
// plain/b.txt; home/ln -> data2/sub, a file data2/docs and a folder tree home/docs/.
struct Names {
  // The folders come first, then each file before its hard link, because a hard link needs an
  // existing file. Both names of a pair share one content, so overwriting through one name would
  // damage the other.
  Names() {
    for (const char* d : {"keep", "other", "plain", "home/docs/deep", "data2/sub"}) fs::create_directories(root() / d);
    write_file(tax(), "tax return");
    fs::create_hard_link(tax(), copy());
    write_file(plain_a(), "plain content");
    fs::create_hard_link(plain_a(), root() / "plain" / "b.txt");
    write_file(root() / "data2" / "docs", "data2 docs");
    write_file(root() / "home" / "docs" / "deep" / "note.txt", "home note");
    fs::create_directory_symlink(root() / "data2" / "sub", root() / "home" / "ln");
  }
  const fs::path& root() const { return dir.path(); }
  fs::path tax() const { return root() / "keep" / "tax.txt"; }
  fs::path copy() const { return root() / "other" / "copy.txt"; }
  fs::path plain_a() const { return root() / "plain" / "a.txt"; }
  // The path is left unnormalized on purpose. The system follows ln to data2/sub and goes up from
  // there, so it means the file data2/docs; shortening the text instead would give home/docs, a
  // whole folder tree. A call that checks one and acts on the other is caught by this difference.
  fs::path dotdot() const { return root() / "home" / "ln" / ".." / "docs"; }
  // Every regular file below the root with its content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      // Links are passed over before the next test, because is_regular_file follows a link and
      // would list its target a second time. Hard links are ordinary files and do appear under
      // both names.
      if (it->is_symlink()) {
        it.disable_recursion_pending();
        continue;
      }
      // The key is relative to the root, such as "data2/docs", the same form that the gone and
      // added lists of NameCase use.
      if (it->is_regular_file()) out[fs::relative(it->path(), root()).string()] = read_file(it->path());
    }
    return out;
  }

  ScratchDir dir;
};

// Reads the error of the newest encryptor entry straight from the program's database, over a
// read-only connection of its own. Gives an empty string when the database cannot be opened or has
// no such entry.
std::string last_encryptor_error(const Program& p) {
  std::string out;
  sqlite3* raw = nullptr;
  const std::string path = (p.data_dir() / "kestrav.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // Newest first, so a single step yields the latest entry. COALESCE turns a missing message
    // into an empty text, as a null pointer could not be assigned to the string.
    sqlite3_prepare_v2(raw, "SELECT COALESCE(error_msg,'') FROM operation_logs WHERE module = 'encryptor' ORDER BY id DESC",
                       -1, &st, nullptr);
    // The statement stays null if preparing it failed, for instance when the table does not exist;
    // finalizing null is harmless.
    if (st && sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  // Closing stands outside the condition because SQLite usually hands back a handle even when
  // opening fails, and that handle must be released too.
  sqlite3_close(raw);
  return out;
}

TJson erase_request(const fs::path& path) { return TJson{{"request", {{"path", path.string()}}}}; }
TJson encrypt_request(const fs::path& path) {
  return TJson{{"request", {{"path", path.string()}, {"password", "pw"}, {"secure_erase", true}}}};
}

// rename_real_file takes the id of an entry, not a path, so the file is first added below
// "__root__" and the new entry's id returned. A failed add gives an empty id, with which the
// rename case then fails visibly.
std::string ref_for(const Program& p, const fs::path& path) {
  auto ref = p.call_json("vdir_add_file", TJson{{"request", {{"vdir_id", "__root__"}, {"real_path", path.string()}}}});
  return ref.ok() ? ref.value["id"].get<std::string>() : std::string();
}

// One row of the table below. The files before the call, less gone and plus added, must equal the
// files after it, so a row states the whole effect of its call on the disk.
struct NameCase {
  std::string label;
  std::function<CallResult(const Program&, const Names&)> call;
  std::string error;  // what the refusal starts with; empty: the call succeeds
  // What changed on the disk, as it must be: files gone, and files added (with their content,
  // or "*" for any).
  std::vector<std::string> gone;
  std::map<std::string, std::string> added;
};

}  // namespace

TEST(CheckedTarget, SecondNamesAndDotDotAfterALinkTouchOnlyWhatWasChecked) {
  Program p;
  ASSERT_TRUE(p.ready());
  // Set once for the whole table, so that the delete cases remove their file instead of depending
  // on a Trash.
  ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", false}}).ok());
  const std::vector<NameCase> cases = {
      {"erase: second name of a protected file",
       [](const Program& p, const Names& n) { return p.call_json("secure_erase", erase_request(n.copy())); },
       "PROTECTED_FILE: ", {}, {}},
      {"erase: a plain file with a second name",
       [](const Program& p, const Names& n) { return p.call_json("secure_erase", erase_request(n.plain_a())); },
       "FILE_HAS_OTHER_NAMES: ", {}, {}},
      {"erase: .. after a link",
       [](const Program& p, const Names& n) { return p.call_json("secure_erase", erase_request(n.dotdot())); }, "",
       {"data2/docs"}, {}},
      {"encrypt with erase: second name of a protected file",
       [](const Program& p, const Names& n) { return p.call_json("encrypt_file", encrypt_request(n.copy())); },
       "PROTECTED_FILE: ", {}, {}},
      {"encrypt with erase: a plain file with a second name",
       [](const Program& p, const Names& n) { return p.call_json("encrypt_file", encrypt_request(n.plain_a())); },
       "NOT_ERASED: ", {}, {{"plain/a.txt.enc", "*"}}},
      {"batch encrypt with erase: a plain file with a second name",
       [](const Program& p, const Names& n) {
         // In a batch the call as a whole succeeds; the refused erase is reported in its errors
         // list, and the encrypted file is kept beside the untouched source.
         return p.call_json("encrypt_batch", TJson{{"request",
                                                    {{"paths", {n.plain_a().string()}},
                                                     {"password", "pw"},
                                                     {"secure_erase", true},
                                                     {"task_id", "b"}}}});
       },
       "", {}, {{"plain/a.txt.enc", "*"}}},
      {"folder encrypt with erase: a file with a second name inside",
       [](const Program& p, const Names& n) {
         // Both names of the file, a.txt and b.txt, lie inside this folder, and still neither is
         // erased.
         return p.call_json("encrypt_folder", TJson{{"request",
                                                     {{"path", (n.root() / "plain").string()},
                                                      {"password", "pw"},
                                                      {"secure_erase", true},
                                                      {"task_id", "f"}}}});
       },
       "", {}, {{"plain.zip.enc", "*"}}},
      {"folder encrypt with erase: a second name of a protected file inside",
       [](const Program& p, const Names& n) {
         // The folder holds just copy.txt, while the protection was set on keep/tax.txt outside
         // it. The refusal has to come from the file itself, not from its path.
         return p.call_json("encrypt_folder", TJson{{"request",
                                                     {{"path", (n.root() / "other").string()},
                                                      {"password", "pw"},
                                                      {"secure_erase", true},
                                                      {"task_id", "g"}}}});
       },
       "", {}, {{"other.zip.enc", "*"}}},
      {"delete_path: .. after a link",
       [](const Program& p, const Names& n) {
         return p.call_json("delete_path", TJson{{"path", n.dotdot().string()}});
       },
       "", {"data2/docs"}, {}},
      {"delete_file_permanently: .. after a link",
       [](const Program& p, const Names& n) {
         return p.call_json("delete_file_permanently", TJson{{"path", n.dotdot().string()}});
       },
       "", {"data2/docs"}, {}},
      {"delete_file_permanently: the second name goes, the protected one stays",
       [](const Program& p, const Names& n) {
         // Deleting takes away one name and leaves the content to the other, so it is allowed
         // here, whereas an erase of the same path is refused because it would overwrite the
         // shared content.
         return p.call_json("delete_file_permanently", TJson{{"path", n.copy().string()}});
       },
       "", {"other/copy.txt"}, {}},
      {"rename_real_file: a protected file",
       [](const Program& p, const Names& n) {
         return p.call_json("rename_real_file", TJson{{"refId", ref_for(p, n.tax())}, {"newName", "free.txt"}});
       },
       "PROTECTED_FILE: ", {}, {}},
      {"rename_real_file: .. after a link",
       [](const Program& p, const Names& n) {
         // The new name must appear beside the real file, in data2, and not in home, where the
         // text of the path seems to point.
         return p.call_json("rename_real_file", TJson{{"refId", ref_for(p, n.dotdot())}, {"newName", "renamed"}});
       },
       "", {"data2/docs"}, {{"data2/renamed", "data2 docs"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh tree, since some of them use theirs up; the program stays the same.
    Names n;
    ASSERT_TRUE(p.call_json("diskguard_protect_add", TJson{{"paths", {n.tax().string()}}}).ok());
    // Taken before the call, and then reduced by the files that the case is meant to remove.
    auto expected = n.files();
    for (const auto& g : c.gone) expected.erase(g);
    auto r = c.call(p, n);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.raw;
    } else {
      ASSERT_FALSE(r.ok()) << r.raw;
      EXPECT_THAT(r.error(), StartsWith(c.error));
      // For these two cases the operation log must hold the same kind of error as the answer, so
      // that the log does not report a success.
      if (c.label.starts_with("encrypt with erase")) {
        EXPECT_THAT(last_encryptor_error(p), StartsWith(c.error));
      }
    }
    // The archive is made and the erase refused as a whole, naming the file that kept it.
    if (c.label.starts_with("folder encrypt")) {
      EXPECT_EQ(r.value["erase"]["refused"], true) << r.raw;
      EXPECT_EQ(r.value["erase"]["erased"], 0) << r.raw;
      EXPECT_FALSE(r.value["erase"]["left"].empty()) << r.raw;
    }
    if (c.label.starts_with("batch")) {
      ASSERT_EQ(r.value["errors"].size(), 1u) << r.raw;
      EXPECT_THAT(r.value["errors"][0].get<std::string>(), StartsWith("NOT_ERASED: "));
    }
    auto now = n.files();
    // Each added file is checked and then taken out of the map, which leaves the rest to be
    // compared with what was there before. Encrypted output is marked "*", because its bytes are
    // not predicted here.
    for (const auto& [name, content] : c.added) {
      ASSERT_TRUE(now.contains(name)) << name;
      if (content != "*") {
        EXPECT_EQ(now[name], content);
      }
      now.erase(name);
    }
    // Compares names and contents of the whole tree, so a changed byte, a lost file or a leftover
    // temporary file anywhere fails the case.
    EXPECT_EQ(now, expected);
  }
}

namespace {

// work/scratch/data.bin to be erased, and vault/data.bin (protected) that a link swapped in for
// work/scratch would lead to.
struct SwapLayout {
  // The vault files bear the same names as those in scratch, so a path looked up again after the
  // swap would reach them. Each is one repeated letter, 'v' in the vault, so an overwritten part
  // shows at once. The sizes are 3 MiB and 1 MiB.
  SwapLayout() {
    fs::create_directories(scratch());
    fs::create_directories(vault());
    fs::create_directories(pauses());
    write_file(scratch() / "data.bin", std::string(3 << 20, 'd'));
    write_file(scratch() / "more.bin", std::string(1 << 20, 'm'));
    write_file(vault() / "data.bin", vault_body());
    write_file(vault() / "more.bin", vault_body());
  }
  fs::path scratch() const { return dir.path() / "work" / "scratch"; }
  fs::path vault() const { return dir.path() / "vault"; }
  fs::path pauses() const { return dir.path() / "pauses"; }
  static std::string vault_body() { return std::string(3 << 20, 'v'); }
  // The folder is moved aside first, because the link needs its name. From then on
  // work/scratch/data.bin leads to vault/data.bin, while a folder handle opened earlier still
  // refers to scratch.old.
  void swap() const {
    fs::rename(scratch(), dir.path() / "work" / "scratch.old");
    fs::create_directory_symlink(vault(), scratch());
  }
  ScratchDir dir;
};

// Looks every 10 ms, up to 6000 times, so it gives up with false after about a minute.
bool wait_for(const fs::path& file) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// A folder on the path swapped for a link while an erase runs: the file it began on has its
// hidden name in the folder that was anchored, so the passes and the removal stay there; nothing
// the link leads to is touched, and a folder erase that then finds its folder gone says so.
TEST(CheckedTarget, AFolderSwappedForALinkDuringAnEraseTouchesNothingBehindIt) {
  // The step names both the pause point and its two signal files: "erase-before-remove" uses
  // erase-before-remove.reached and erase-before-remove.go.
  struct SwapCase {
    std::string step;
    bool folder;  // the folder erase after encrypt_folder, else secure_erase of one file
  };
  for (const SwapCase& c : {SwapCase{"erase-between-passes", false}, SwapCase{"erase-before-remove", false},
                            SwapCase{"erase-between-passes", true}}) {
    SCOPED_TRACE(c.step + (c.folder ? " (folder)" : ""));
    SwapLayout l;
    ProgramOptions o;
    // The program stops at the named step and tells so with the .reached file; the test swaps the
    // folder and lets it go on with the .go file. This puts the swap at a fixed moment instead of
    // leaving it to timing.
    o.env["KESTRAV_PAUSE_POINT"] = c.step;
    o.env["KESTRAV_PAUSE_DIR"] = l.pauses().string();
    Program p(o);
    ASSERT_TRUE(p.ready());
    // Just data.bin is protected. The vault's more.bin is not, so it stays whole only if the erase
    // keeps out of the linked folder altogether.
    ASSERT_TRUE(p.call_json("diskguard_protect_add", TJson{{"paths", {(l.vault() / "data.bin").string()}}}).ok());
    // The call runs on another thread because it does not return while the program is paused, and
    // this thread has to do the swap in the meantime.
    auto answer = std::async(std::launch::async, [&] {
      if (c.folder) {
        return p.call_json("encrypt_folder", TJson{{"request",
                                                    {{"path", l.scratch().string()},
                                                     {"password", "pw"},
                                                     {"secure_erase", true},
                                                     {"task_id", "f"}}}});
      }
      return p.call_json("secure_erase", erase_request(l.scratch() / "data.bin"));
    });
    ASSERT_TRUE(wait_for(l.pauses() / (c.step + ".reached")));
    l.swap();
    // Must follow the swap; written earlier, it would let the erase finish in an unchanged folder
    // and the case would prove nothing.
    write_file(l.pauses() / (c.step + ".go"), "");
    auto r = answer.get();
    const fs::path old = l.dir.path() / "work" / "scratch.old";
    if (c.folder) {
      // The archive is complete; the erase went on in the folder it had anchored and stopped at
      // the folder that is now a link.
      ASSERT_FALSE(r.ok()) << r.raw;
      // The archive lies beside the folder, at work/scratch.zip.enc, so the swap of scratch does
      // not move it. The message has to name it, because the user gets an error although the
      // encryption is complete.
      EXPECT_THAT(r.error(), StartsWith("NOT_ERASED: encrypted to " + l.scratch().string() + ".zip.enc; the erase stopped: PATH_CHANGED"));
      EXPECT_TRUE(fs::exists(l.scratch().string() + ".zip.enc"));
    } else {
      EXPECT_TRUE(r.ok()) << r.raw;
    }
    EXPECT_EQ(read_file(l.vault() / "data.bin"), SwapLayout::vault_body());
    EXPECT_EQ(read_file(l.vault() / "more.bin"), SwapLayout::vault_body());
    // The file the erase had begun on is gone from where the path led when it started, and no
    // hidden erase file is left anywhere.
    EXPECT_FALSE(fs::exists(old / "data.bin"));
    // The walk does not follow links to folders, so scratch.old and the vault are each searched at
    // their own place.
    for (const auto& e : fs::recursive_directory_iterator(l.dir.path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".kestrav-erase.")) << e.path();
    }
  }
}

TEST(CheckedTarget, ATrashFolderWhosePartIsALinkIsLeftAlone) {
  // Each part is the link once, while the other is a real folder.
  for (const std::string part : {"files", "info"}) {
    SCOPED_TRACE(part);
    ScratchDir dir;
    const fs::path docs = dir.path() / "Documents";
    fs::create_directories(docs / "letters");
    write_file(docs / "report.txt", "my report");
    write_file(docs / "letters" / "one.txt", "one");
    // Gives the linked folder something that looks like a trash entry: if info/ were followed,
    // this file would describe a deleted one.txt, and emptying the Trash could take the user's
    // documents with it.
    write_file(docs / "one.txt.trashinfo", "[Trash Info]\nPath=/x/one.txt\nDeletionDate=2024-01-01T00:00:00\n");
    const fs::path vol = dir.path() / "vol";
    // The trash folder of a volume bears the numeric id of its user, as .Trash-1000 does for user
    // 1000, so the name is built from the id the test runs under.
    const fs::path trash = vol / (".Trash-" + std::to_string(::geteuid()));
    fs::create_directories(trash);
    // Access for the owner alone, so that the linked part is the one thing wrong with this trash
    // folder.
    fs::permissions(trash, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(trash / (part == "files" ? "info" : "files"));
    fs::create_directory_symlink(docs, trash / part);
    // Runs at once and keeps the documents as they were before the program started, to be compared
    // with those found after the emptying.
    const auto before = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : fs::recursive_directory_iterator(docs)) {
        if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
      }
      return out;
    }();

    ProgramOptions o;
    // A data folder of its own keeps the real Trash of whoever runs the test out of the counts and
    // out of the emptying; the volume list below names just the prepared volume.
    o.env["XDG_DATA_HOME"] = (dir.path() / "data").string();
    o.env["KESTRAV_TRASH_VOLUMES"] = vol.string();
    Program p(o);
    ASSERT_TRUE(p.ready());
    auto stats = p.call("recyclebin_stats");
    ASSERT_TRUE(stats.ok()) << stats.raw;
    // The documents behind the link must not be counted as deleted items, which would also show
    // that the link had been read.
    EXPECT_EQ(stats.value["item_count"], 0) << stats.raw;
    auto emptied = p.call("recyclebin_empty");
    ASSERT_TRUE(emptied.ok()) << emptied.raw;
    // The call itself succeeds with nothing purged; the refused folder is reported as one entry of
    // errors, which names the folder and the part at fault.
    EXPECT_EQ(emptied.value["purged"], 0) << emptied.raw;
    ASSERT_EQ(emptied.value["errors"].size(), 1u) << emptied.raw;
    EXPECT_THAT(emptied.value["errors"][0].get<std::string>(),
                StartsWith("RECYCLEBIN_TRASH_REFUSED: " + trash.string() + ": its " + part + "/ is a symbolic link"));
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(docs)) {
      if (e.is_regular_file()) after[e.path().string()] = read_file(e.path());
    }
    EXPECT_EQ(after, before);
    // The link itself must survive as well, not just what it points to.
    EXPECT_TRUE(fs::is_symlink(trash / part));
  }
}

TEST(CheckedTarget, WritersNeverReplaceAProtectedFile) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  const fs::path kept = t.path() / "kept.txt";
  write_file(kept, "keep me");
  // Writing through this link would change kept.txt, although the path given is not the protected
  // one.
  fs::create_symlink(kept, t.path() / "to-kept");
  write_file(t.path() / "base.bin", "aaaaaaaa");
  write_file(t.path() / "similar.bin", "aaaabbbb");
  ASSERT_TRUE(p.call_json("diskguard_protect_add", TJson{{"paths", {kept.string()}}}).ok());
  // A restore needs an existing delta, so one is made first from two files that share their first
  // four bytes. The restore below then fails for its output path and not for a missing input.
  auto stored = p.call_json("smartdelete_store_delta",
                            TJson{{"request",
                                   {{"base_path", (t.path() / "base.bin").string()},
                                    {"similar_path", (t.path() / "similar.bin").string()},
                                    {"delta_dir", (t.path() / "deltas").string()}}}});
  ASSERT_TRUE(stored.ok()) << stored.raw;
  const std::string delta = stored.value["delta_path"].get<std::string>();

  // Each writer is pointed at the same protected file by its own route. The lambdas hold
  // references to the locals above and run within this test.
  const std::vector<std::pair<std::string, std::function<CallResult()>>> writers = {
      {"smartdelete_restore_delta",
       [&] {
         return p.call_json("smartdelete_restore_delta", TJson{{"request",
                                                                {{"base_path", (t.path() / "base.bin").string()},
                                                                 {"delta_path", delta},
                                                                 {"output_path", kept.string()}}}});
       }},
      {"launcher_export", [&] { return p.call_json("launcher_export", TJson{{"path", kept.string()}}); }},
      {"write_text_file",
       [&] { return p.call_json("write_text_file", TJson{{"path", kept.string()}, {"content", "new"}}); }},
      {"write_text_file through a link",
       [&] {
         return p.call_json("write_text_file", TJson{{"path", (t.path() / "to-kept").string()}, {"content", "new"}});
       }},
      {"rename_real_file",
       [&] { return p.call_json("rename_real_file", TJson{{"refId", ref_for(p, kept)}, {"newName", "free.txt"}}); }},
  };
  for (const auto& [label, write] : writers) {
    SCOPED_TRACE(label);
    auto r = write();
    ASSERT_FALSE(r.ok()) << r.raw;
    EXPECT_THAT(r.error(), StartsWith("PROTECTED_FILE: "));
    // Checked after each writer, because a refusal that comes after the file was truncated would
    // still return the right error.
    EXPECT_EQ(read_file(kept), "keep me");
    // Concerns the rename: the file must not have moved to its new name before the refusal.
    EXPECT_FALSE(fs::exists(t.path() / "free.txt"));
  }
}

TEST(CheckedTarget, BatchDecryptionTakesFreeNames) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir t;
  for (const char* side : {"a", "b"}) {
    fs::create_directories(t.path() / side);
    write_file(t.path() / side / "report.txt", std::string("report ") + side);
    // The encrypted file appears beside its source as report.txt.enc. Both sides thus yield the
    // same file name, and both decrypt to report.txt.
    auto e = p.call_json("encrypt_file", TJson{{"request",
                                                {{"path", (t.path() / side / "report.txt").string()},
                                                 {"password", "pw"},
                                                 {"secure_erase", false}}}});
    ASSERT_TRUE(e.ok()) << e.raw;
  }
  const fs::path out = t.path() / "out";
  fs::create_directories(out);
  // The plain name is already taken in the output folder, so neither decrypted file may use it.
  write_file(out / "report.txt", "the user's own");
  auto r = p.call_json("decrypt_batch", TJson{{"request",
                                               {{"paths",
                                                 {(t.path() / "a" / "report.txt.enc").string(),
                                                  (t.path() / "b" / "report.txt.enc").string()}},
                                                {"password", "pw"},
                                                {"output_dir", out.string()},
                                                {"task_id", "dec"}}}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["decrypted"], 2);
  EXPECT_EQ(r.value["errors"], TJson::array());
  // The outputs follow the order of the given paths: a finds report.txt taken and gets
  // report_1.txt, then b finds both taken and gets report_2.txt. The contents read below confirm
  // which file went where.
  EXPECT_EQ(r.value["outputs"], TJson({(out / "report_1.txt").string(), (out / "report_2.txt").string()}));
  EXPECT_EQ(read_file(out / "report.txt"), "the user's own");
  EXPECT_EQ(read_file(out / "report_1.txt"), "report a");
  EXPECT_EQ(read_file(out / "report_2.txt"), "report b");
}
