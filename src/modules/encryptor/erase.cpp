#include "modules/encryptor/erase.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "json/json.h"
#include "modules/activity_log/activity_log.h"
#include "modules/encryptor/messages.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/secure_random.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

using platform::AnchoredEntry;
using platform::FileKind;
using platform::FileStat;

// The hidden name's base: the durable writers' form, ".kestrav-erase.{pid}-{n}.part".
constexpr std::string_view kHiddenBase = "kestrav-erase";
constexpr std::string_view kNoteSuffix = ".json";

std::string path_failure(const fs::path& path, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return fmt::format(fmt::runtime(text::kAccessDenied), path.string());
  return fmt::format(fmt::runtime(text::kPathFailed), path.string(), platform::describe_error(ec));
}

std::string pass_failure(int pass, const std::string& cause) {
  return fmt::format(fmt::runtime(text::kOverwritePass), pass, cause);
}

// What changed on the path, as the refusals of the guarded actions word it.
std::string change_reason(const fs::path& path, const std::error_code& ec) {
  if (ec == platform::EntryChange::link_in_path) {
    if (auto link = platform::first_link_on_path(path)) {
      return fmt::format(fmt::runtime(file_guard::msg::kLinkNamed), ec.message(), link->string());
    }
    return ec.message();
  }
  if (ec == platform::EntryChange::folder_changed) return std::string(file_guard::msg::kFolderChangedSinceStart);
  if (ec == platform::EntryChange::entry_changed) return std::string(file_guard::msg::kItemChangedSinceStart);
  return platform::describe_error(ec);
}

// The refusal of a path that changed: before anything was written, or once passes had run.
Status changed(const fs::path& shown, const fs::path& anchored, const std::error_code& ec, bool started) {
  if (!started) return std::unexpected(file_guard::path_changed_text(shown, ec, file_guard::seen_since_start()));
  return std::unexpected(fmt::format(fmt::runtime(text::kEraseStopped), shown.string(), change_reason(anchored, ec)));
}

// A failure of an action on an anchored entry: a change of the path, or the system's error.
Status entry_failure(const fs::path& shown, const AnchoredEntry& entry, const std::error_code& ec, bool started) {
  if (platform::is_entry_change(ec)) return changed(shown, entry.path(), ec, started);
  return std::unexpected(path_failure(shown, ec));
}

// The identity an action checks right before it acts: the same file, and where both report one,
// the same birth time (a number handed out again after a delete is another file).
platform::SeenEntry same_item(const FileStat& st) {
  platform::SeenEntry seen;
  seen.dev = st.dev;
  seen.ino = st.ino;
  seen.btime = st.btime;
  seen.since_start = true;
  return seen;
}

bool same_file(const FileStat& a, const FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino && !platform::birth_times_differ(a.btime, b.btime);
}

// What may not be erased, whatever the path: a protected item under any of its names, and a file
// whose content other names share.
Status refuse_unerasable(const fs::path& shown, const FileStat& st, const file_guard::ProtectedIdentities& ids) {
  if (auto refused = file_guard::refuse_protected_content(shown, st, ids); !refused) return refused;
  if (st.kind == FileKind::regular && st.nlink > 1) {
    return std::unexpected(fmt::format(fmt::runtime(text::kHasOtherNames), shown.string(), st.nlink));
  }
  return {};
}

// The same as a short reason, for an item of a folder erase; none when it may be erased.
std::optional<std::string> unerasable_reason(const fs::path& path, const FileStat& st,
                                             const file_guard::ProtectedIdentities& ids) {
  if (!file_guard::refuse_protected_content(path, st, ids)) return std::string(text::kProtectedReason);
  if (st.kind == FileKind::regular && st.nlink > 1) return fmt::format(fmt::runtime(text::kOtherNamesReason), st.nlink);
  return std::nullopt;
}

std::error_code kind_error(FileKind kind) {
  switch (kind) {
    case FileKind::symlink:
      return platform::errno_code(ELOOP);
    case FileKind::directory:
      return platform::errno_code(EISDIR);
    default:
      return platform::errno_code(ENXIO);
  }
}

bool stop_asked(const EraseIo& io) { return io.stop_requested && io.stop_requested(); }

// ---- notes of erases in progress ----

std::mutex g_note_mu;
std::optional<fs::path> g_note_folder;
// The notes of this process's own erases in progress: the recovery at start, which runs beside
// the first commands, leaves them to the erase that wrote them (its file may not have its hidden
// name yet).
std::set<fs::path> g_own_notes;

void own_note(const fs::path& path, bool in_progress) {
  std::lock_guard lock(g_note_mu);
  if (in_progress) {
    g_own_notes.insert(path);
  } else {
    g_own_notes.erase(path);
  }
}

bool is_own_note(const fs::path& path) {
  std::lock_guard lock(g_note_mu);
  return g_own_notes.contains(path);
}

std::optional<fs::path> note_folder() {
  std::lock_guard lock(g_note_mu);
  return g_note_folder;
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::byte> raw(bytes);
  if (!platform::fill_random(raw)) {
    static std::atomic<std::uint64_t> fallback{0};
    return fmt::format("{:016x}", fallback.fetch_add(1) ^ static_cast<std::uint64_t>(::getpid()));
  }
  std::string out;
  for (auto b : raw) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

// The note of one erase: written durably before the rename, removed after the removal.
class EraseNote {
 public:
  // No note folder: an empty note, nothing written.
  // `in_folder`: the folder holding the file; `generation`: the file's, where the file system
  // keeps one.
  static std::expected<EraseNote, std::string> write(const fs::path& folder, const FileStat& in_folder,
                                                     const std::string& hidden, const FileStat& st,
                                                     std::optional<std::uint32_t> generation, const fs::path& shown) {
    EraseNote note;
    auto where = note_folder();
    if (!where) return note;
    Json j = Json::object();
    // Keys in ascending byte order.
    if (st.btime) {
      j["btime_nsec"] = st.btime->nsec;
      j["btime_sec"] = st.btime->sec;
    }
    j["dev"] = st.dev;
    j["folder"] = folder.string();
    if (in_folder.btime) {
      j["folder_btime_nsec"] = in_folder.btime->nsec;
      j["folder_btime_sec"] = in_folder.btime->sec;
    }
    j["folder_dev"] = in_folder.dev;
    j["folder_ino"] = in_folder.ino;
    if (generation) j["generation"] = *generation;
    j["hidden"] = hidden;
    j["ino"] = st.ino;
    j["size"] = st.size;
    std::error_code ec;
    fs::create_directories(*where, ec);
    note.path_ = *where / (random_hex(16) + std::string(kNoteSuffix));
    own_note(note.path_, true);
    // Written whole before the rename, but not flushed: a kill keeps it (the system has it), and
    // a power cut that loses it leaves at most the hidden file, never bytes under the user's
    // name. A note cut short does not parse and is dropped.
    auto failed = [&](const std::error_code& ec) -> std::expected<EraseNote, std::string> {
      note.drop();
      return std::unexpected(
          fmt::format(fmt::runtime(text::kEraseNoteFailed), shown.string(), platform::describe_error(ec)));
    };
    auto file = platform::create_private(note.path_);
    if (!file) return failed(file.error());
    const std::string bytes = j.dump();
    if (auto w = platform::write_all(*file, std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) {
      return failed(w.error());
    }
    return note;
  }
  EraseNote() = default;
  EraseNote(EraseNote&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  EraseNote& operator=(EraseNote&&) = delete;
  // A note not dropped outlives its erase (a pass failed): from then on it is a leftover like
  // one of an earlier process, for the recovery to finish.
  ~EraseNote() {
    if (!path_.empty()) own_note(path_, false);
  }
  // The erase is over (the hidden file is gone).
  void drop() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    own_note(path_, false);
    path_.clear();
  }

 private:
  fs::path path_;
};

// The three passes over an open file and the removal of its hidden name. A stop between passes
// skips the rest: the content is overwritten already, and the file goes.
Status passes_and_removal(const AnchoredEntry& hidden, const platform::File& file, const FileStat& st,
                          const EraseIo& io) {
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) {
      platform::pause_point("erase-between-passes");
      if (stop_asked(io)) break;
    }
    if (auto r = overwrite_pass(file, st.size, pass, io); !r) return r;
    platform::fault_point("erase-pass-done");
  }
  platform::pause_point("erase-before-remove");
  if (auto r = hidden.remove_file_if(same_item(st)); !r) return std::unexpected(path_failure(hidden.path(), r.error()));
  return {};
}

// The passes and the removal of one anchored file.
Status erase_entry(const AnchoredEntry& entry, const fs::path& shown, const EraseIo& io,
                   const file_guard::ProtectedIdentities& ids, const FileStat* as_read = nullptr) {
  auto st = entry.stat();
  if (!st) return std::unexpected(path_failure(shown, st.error()));
  if (as_read && (st->kind != FileKind::regular || !same_file(*st, *as_read) || st->size != as_read->size ||
                  st->mtime_sec != as_read->mtime_sec || st->mtime_nsec != as_read->mtime_nsec)) {
    return std::unexpected(std::string(text::kChangedSinceRead));
  }
  // The passes open nothing but a regular file: a link, a folder or a device is refused here.
  if (st->kind != FileKind::regular) return std::unexpected(path_failure(shown, kind_error(st->kind)));
  if (auto refused = refuse_unerasable(shown, *st, ids); !refused) return refused;
  if (st->size == 0) {
    // Nothing to overwrite: the name goes at once.
    platform::pause_point("erase-before-remove");
    if (auto r = entry.remove_file_if(same_item(*st)); !r) return entry_failure(shown, entry, r.error(), false);
    return {};
  }
  auto file = io.open(entry);
  if (!file) return entry_failure(shown, entry, file.error(), false);
  // A name made between the look and the open shares the content as well.
  if (auto opened = platform::stat_file(*file); opened) {
    if (!same_file(*opened, *st)) return changed(shown, entry.path(), platform::EntryChange::entry_changed, false);
    if (auto refused = refuse_unerasable(shown, *opened, ids); !refused) return refused;
  }

  const fs::path folder = entry.path().parent_path();
  // The note records the folder as well: its recovery acts in this folder only, never in
  // another one made under its path later.
  auto in_folder = entry.folder_stat();
  if (!in_folder) return std::unexpected(path_failure(shown, in_folder.error()));
  // A file system that keeps no birth times hands an inode number out again with another
  // generation number: that tells a new file under the hidden name from this one.
  std::optional<std::uint32_t> generation;
  if (auto g = platform::file_generation(*file)) generation = *g;
  // The hidden name is chosen before the note, which names it; a name taken (a leftover of an
  // earlier process of the same number) gives way to the next.
  std::string hidden;
  std::optional<EraseNote> note;
  for (int attempt = 0;; ++attempt) {
    hidden = platform::temporary_name_beside(fs::path(kHiddenBase)).filename().string();
    auto written = EraseNote::write(folder, *in_folder, hidden, *st, generation, shown);
    if (!written) return std::unexpected(written.error());
    note.emplace(std::move(*written));
    auto renamed = entry.rename_in_folder(hidden, false);
    if (renamed) break;
    note->drop();
    if (renamed.error() != std::errc::file_exists || attempt >= 8) {
      return entry_failure(shown, entry, renamed.error(), false);
    }
  }
  auto hidden_entry = AnchoredEntry::in_folder(entry.folder(), hidden, folder / hidden);
  if (!hidden_entry) {
    // Out of descriptors: the note stays, and the next start finishes the erase.
    return std::unexpected(fmt::format(fmt::runtime(text::kEraseKeptHidden), path_failure(shown, hidden_entry.error()),
                                       (folder / hidden).string()));
  }
  // The name may have been given to another file between the open and the rename: that one goes
  // back under its name untouched.
  if (auto now = hidden_entry->stat(); !now || !same_file(*now, *st)) {
    (void)hidden_entry->rename_in_folder(entry.name(), false);
    note->drop();
    return changed(shown, entry.path(), platform::EntryChange::entry_changed, false);
  }
  // The new name is on the disk before any pass is.
  if (auto s = entry.sync_folder(); !s) {
    (void)hidden_entry->rename_in_folder(entry.name(), false);
    note->drop();
    return std::unexpected(path_failure(shown, s.error()));
  }
  platform::fault_point("erase-hidden");
  if (auto r = passes_and_removal(*hidden_entry, *file, *st, io); !r) {
    // The note stays: the next start finishes the erase of the hidden file.
    return std::unexpected(fmt::format(fmt::runtime(text::kEraseKeptHidden), r.error(), (folder / hidden).string()));
  }
  note->drop();
  return {};
}

struct Child {
  std::string name;
  FileStat st;
};

std::expected<std::vector<Child>, std::string> children_of(const platform::File& dir, const fs::path& shown) {
  auto names = platform::folder_names(dir);
  if (!names) return std::unexpected(path_failure(shown, names.error()));
  std::sort(names->begin(), names->end());
  std::vector<Child> out;
  for (auto& name : *names) {
    auto st = platform::stat_at(dir, name, false);
    if (!st) return std::unexpected(path_failure(shown / name, st.error()));
    out.push_back(Child{std::move(name), *st});
  }
  return out;
}

Status record_below(const platform::File& dir, const fs::path& shown, std::uint32_t parent, PackedTree& tree,
                    int depth) {
  auto children = children_of(dir, shown);
  if (!children) return std::unexpected(children.error());
  for (auto& child : *children) {
    const fs::path path = shown / child.name;
    const bool packed = child.st.kind != FileKind::other;
    tree.items.push_back(PackedTree::item_of(child.name, parent, child.st, packed));
    if (child.st.kind != FileKind::directory) continue;
    const auto index = static_cast<std::uint32_t>(tree.items.size());
    if (depth > 4096) return std::unexpected(path_failure(path, platform::errno_code(ELOOP)));
    auto entry = AnchoredEntry::in_folder(dir, child.name, path);
    if (!entry) return std::unexpected(path_failure(path, entry.error()));
    auto sub = entry->open_as_folder();
    if (!sub) return entry_failure(path, *entry, sub.error(), false);
    if (auto r = record_below(*sub, path, index, tree, depth + 1); !r) return r;
  }
  return {};
}

// Whether what stands under the name now is the entry the record holds.
bool matches(const PackedItem& item, const FileStat& now) {
  if (now.kind != item.st.kind || now.dev != item.st.dev || now.ino != item.st.ino) return false;
  if (platform::birth_times_differ(item.st.btime, now.btime)) return false;
  if (item.st.kind == FileKind::regular) {
    return now.size == item.st.size && now.mtime_sec == item.st.mtime_sec && now.mtime_nsec == item.st.mtime_nsec;
  }
  return true;
}

// The walk of an erase over its record.
class RecordedErase {
 public:
  RecordedErase(const PackedTree& tree, const EraseIo& io, TreeOutcome& out)
      : tree_(tree), io_(io), out_(out), named_(tree.items.size(), false) {
    const std::size_t n = tree.items.size();
    // Children lists in record order: the first child of every folder (0 is the root) and the
    // next sibling of every item, as indexes plus one (0: none).
    first_.assign(n + 1, 0);
    next_.assign(n + 1, 0);
    std::vector<std::uint32_t> last(n + 1, 0);
    for (std::uint32_t i = 1; i <= n; ++i) {
      const std::uint32_t parent = tree.items[i - 1].parent;
      if (last[parent] == 0) {
        first_[parent] = i;
      } else {
        next_[last[parent]] = i;
      }
      last[parent] = i;
      if (tree.items[i - 1].st.kind != FileKind::directory && tree.items[i - 1].packed) ++files_;
    }
  }

  // The whole record, before anything is written: nothing in it may be refused on the way. Each
  // item that may not be erased (a protected one, a file with other names) is named in `left`
  // with its reason, what lies below a refused folder with it; false when any was.
  Status check(const file_guard::ProtectedIdentities& ids, bool& refused) {
    refused = false;
    std::vector<fs::path> paths(tree_.items.size() + 1);
    std::vector<bool> below_refused(tree_.items.size() + 1, false);
    paths[0] = tree_.root;
    for (std::uint32_t i = 1; i <= tree_.items.size(); ++i) {
      const PackedItem& item = tree_.items[i - 1];
      paths[i] = paths[item.parent] / item.name;
      if (below_refused[item.parent]) {
        below_refused[i] = true;
        continue;
      }
      if (!item.packed || item.st.kind == FileKind::symlink) continue;
      if (auto reason = unerasable_reason(paths[i], item.st, ids)) {
        leave(paths[i], *reason, i);
        below_refused[i] = refused = true;
        continue;
      }
      // Another file system mounted inside the tree is not the tree's to erase.
      if (item.st.kind == FileKind::directory && item.st.dev != tree_.root_stat.dev) {
        return std::unexpected(path_failure(paths[i], platform::errno_code(EXDEV)));
      }
      // Only folders keep their paths: a file's is made again when it is needed.
      if (item.st.kind != FileKind::directory) paths[i].clear();
    }
    return {};
  }

  // Tells the erase's progress: the recorded files done (erased, found gone or changed) of all.
  void tell_progress() const {
    if (io_.progress) io_.progress(std::min(files_, out_.erased + gone_ + changed_), files_);
  }

  // Erases the recorded children of folder `index` (0: the root) below the open folder `dir`.
  // False when the walk ends here (a stop or a failure).
  bool erase_in(const platform::File& dir, std::uint32_t index, const fs::path& anchored, const fs::path& shown,
                const file_guard::ProtectedIdentities& ids) {
    for (std::uint32_t c = first_[index]; c != 0; c = next_[c]) {
      const PackedItem& item = tree_.items[c - 1];
      if (!item.packed) continue;  // it stays; named if its folder stays
      if (stop_asked(io_)) {
        out_.stopped = true;
        return false;
      }
      const fs::path path = shown / item.name;
      auto entry = AnchoredEntry::in_folder(dir, item.name, anchored / item.name);
      if (!entry) return fail(path_failure(path, entry.error()));
      auto now = entry->stat();
      if (!now) {
        if (platform::is_not_found(now.error())) {
          ++gone_;
          continue;
        }
        return fail(path_failure(path, now.error()));
      }
      if (!matches(item, *now)) {
        leave(path, text::kChangedAfterPacking, c);
        if (item.st.kind != FileKind::directory) ++changed_;
        continue;
      }
      if (item.st.kind == FileKind::directory) {
        auto sub = entry->open_as_folder();
        if (!sub) return fail(entry_failure(path, *entry, sub.error(), true).error());
        if (auto sub_st = platform::stat_file(*sub); !sub_st || !same_file(*sub_st, *now)) {
          leave(path, text::kChangedAfterPacking, c);
          continue;
        }
        if (!erase_in(*sub, c, entry->path(), path, ids)) return false;
        if (!remove_folder(*entry, *sub, c, *now, path)) return false;
      } else if (item.st.kind == FileKind::symlink) {
        // A link goes as a link: nothing it points to is opened.
        if (auto r = entry->remove_file_if(same_item(*now)); !r) {
          return fail(entry_failure(path, *entry, r.error(), true).error());
        }
        ++out_.erased;
      } else {
        if (auto r = erase_entry(*entry, path, io_, ids); !r) return fail(r.error());
        ++out_.erased;
      }
      if (item.st.kind != FileKind::directory) tell_progress();
    }
    return true;
  }

  // Removes a folder whose recorded entries are done; one that is not empty stays, and what
  // is in it that the erase did not act on is named.
  bool remove_folder(const AnchoredEntry& entry, const platform::File& dir, std::uint32_t index, const FileStat& st,
                     const fs::path& shown) {
    auto r = entry.remove_folder_if(same_item(st));
    if (r) return true;
    if (r.error() == std::errc::directory_not_empty || r.error() == std::errc::file_exists) {
      name_leftovers(dir, index, shown);
      return true;
    }
    if (platform::is_entry_change(r.error())) return fail(changed(shown, entry.path(), r.error(), true).error());
    return fail(fmt::format(fmt::runtime(text::kRemoveEmptiedFolder), platform::describe_error(r.error())));
  }

  // The entries of a folder that stays: those the record does not hold arrived after packing,
  // those it holds unpacked were never packed; the changed ones are named already.
  void name_leftovers(const platform::File& dir, std::uint32_t index, const fs::path& shown) {
    auto names = platform::folder_names(dir);
    if (!names) return;
    std::sort(names->begin(), names->end());
    std::unordered_map<std::string_view, std::uint32_t> recorded;
    for (std::uint32_t c = first_[index]; c != 0; c = next_[c]) recorded.emplace(tree_.items[c - 1].name, c);
    for (const auto& name : *names) {
      auto it = recorded.find(name);
      if (it == recorded.end()) {
        leave(shown / name, text::kArrivedAfterPacking, 0);
        ++arrived_;
        continue;
      }
      const PackedItem& item = tree_.items[it->second - 1];
      if (!item.packed) {
        leave(shown / name, text::kNotPacked, it->second);
        ++arrived_;
      }
    }
  }

  bool fail(std::string text) {
    out_.failure = std::move(text);
    return false;
  }

  void finish() {
    // Every recorded file not erased and not gone stays; so does every entry named as left.
    const std::uint64_t unreached = files_ - std::min(files_, out_.erased + gone_ + changed_);
    out_.staying = changed_ + arrived_ + unreached;
  }

 private:
  void leave(const fs::path& path, std::string_view reason, std::uint32_t index) {
    if (index != 0) {
      if (named_[index - 1]) return;
      named_[index - 1] = true;
    }
    if (out_.left.size() < kLeftNamed) {
      out_.left.push_back(LeftEntry{path.string(), std::string(reason)});
    } else {
      ++out_.left_unnamed;
    }
  }

  const PackedTree& tree_;
  const EraseIo& io_;
  TreeOutcome& out_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> next_;
  std::vector<bool> named_;
  std::uint64_t files_ = 0;
  std::uint64_t gone_ = 0;
  std::uint64_t changed_ = 0;
  std::uint64_t arrived_ = 0;
};

}  // namespace

PackedItem PackedTree::item_of(std::string name, std::uint32_t parent, const FileStat& st, bool packed) {
  PackedItem item;
  item.name = std::move(name);
  item.parent = parent;
  item.packed = packed;
  item.st = st;
  return item;
}

Status overwrite_pass(const platform::File& file, std::uint64_t size, int pass, const EraseIo& io) {
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEraseChunk)));
  const std::byte fill = pass == 0 ? std::byte{0x00} : std::byte{0xFF};
  if (pass != 2) std::fill(buffer.begin(), buffer.end(), fill);
  if (auto s = platform::seek_to(file, 0); !s) return std::unexpected(pass_failure(pass, platform::describe_error(s.error())));
  std::uint64_t remaining = size;
  while (remaining > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    std::span<std::byte> chunk(buffer.data(), n);
    if (pass == 2) {
      auto r = io.random ? io.random(chunk) : platform::fill_random(chunk);
      if (!r) return std::unexpected(pass_failure(pass, r.error()));
    }
    if (auto w = io.write(file, chunk); !w)
      return std::unexpected(pass_failure(pass, platform::describe_error(w.error())));
    remaining -= n;
  }
  if (auto s = io.sync(file); !s) return std::unexpected(pass_failure(pass, platform::describe_error(s.error())));
  return {};
}

Status secure_erase_file(const fs::path& path, const EraseIo& io) {
  return secure_erase_file_as_read(path, FileStat{}, io);
}

Status secure_erase_file_as_read(const fs::path& path, const FileStat& read, const EraseIo& io) {
  const FileStat* as_read = read.ino != 0 || read.dev != 0 ? &read : nullptr;
  if (auto refused = file_guard::refuse_protected(path); !refused) return refused;
  // The links the path's folders hold when the erase starts are the user's; from then on the
  // path is anchored and only a link that appears meanwhile meets the anchor.
  const fs::path resolved = platform::resolve_user_item(path);
  auto entry = AnchoredEntry::open(resolved);
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return changed(path, resolved, entry.error(), false);
    return std::unexpected(path_failure(path, entry.error()));
  }
  return erase_entry(*entry, path, io, file_guard::ProtectedIdentities::now(), as_read);
}

std::expected<PackedTree, std::string> record_tree(const fs::path& folder) {
  const fs::path resolved = platform::resolve_user_item(folder);
  auto entry = AnchoredEntry::open(resolved);
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return std::unexpected(changed(folder, resolved, entry.error(), false).error());
    return std::unexpected(path_failure(folder, entry.error()));
  }
  auto st = entry->stat();
  if (!st) return std::unexpected(path_failure(folder, st.error()));
  if (st->kind != FileKind::directory) {
    return std::unexpected(path_failure(folder, platform::errno_code(st->kind == FileKind::symlink ? ELOOP : ENOTDIR)));
  }
  auto dir = entry->open_as_folder();
  if (!dir) return std::unexpected(entry_failure(folder, *entry, dir.error(), false).error());
  PackedTree tree;
  tree.root = entry->path();
  tree.root_stat = *st;
  if (auto r = record_below(*dir, folder, 0, tree, 0); !r) return std::unexpected(r.error());
  return tree;
}

TreeOutcome erase_recorded(const PackedTree& tree, const EraseIo& io) {
  TreeOutcome out;
  const fs::path& shown = tree.root;
  auto entry = AnchoredEntry::open(tree.root);
  if (!entry) {
    out.failure = platform::is_entry_change(entry.error()) ? changed(shown, tree.root, entry.error(), false).error()
                                                           : path_failure(shown, entry.error());
    return out;
  }
  RecordedErase walk(tree, io, out);
  auto now = entry->stat();
  if (!now) {
    out.failure = path_failure(shown, now.error());
  } else if (now->kind != FileKind::directory || !same_file(*now, tree.root_stat)) {
    out.failure = changed(shown, entry->path(), platform::EntryChange::entry_changed, false).error();
  }
  const auto ids = file_guard::ProtectedIdentities::now();
  if (!out.failure) {
    if (auto refused = file_guard::refuse_protected_content(shown, *now, ids); !refused) out.failure = refused.error();
  }
  if (!out.failure) {
    if (auto checked = walk.check(ids, out.refused); !checked) out.failure = checked.error();
  }
  if (out.failure || out.refused) {
    // Refused before anything was touched: every recorded file stays.
    walk.finish();
    return out;
  }
  walk.tell_progress();
  auto dir = entry->open_as_folder();
  if (!dir) {
    out.failure = entry_failure(shown, *entry, dir.error(), false).error();
  } else if (auto opened = platform::stat_file(*dir); !opened || !same_file(*opened, *now)) {
    out.failure = changed(shown, entry->path(), platform::EntryChange::entry_changed, false).error();
  } else if (walk.erase_in(*dir, 0, entry->path(), shown, ids)) {
    auto r = entry->remove_folder_if(same_item(*now));
    if (r) {
      out.folder_removed = true;
    } else if (r.error() == std::errc::directory_not_empty || r.error() == std::errc::file_exists) {
      walk.name_leftovers(*dir, 0, shown);
    } else if (platform::is_entry_change(r.error())) {
      out.failure = changed(shown, entry->path(), r.error(), true).error();
    } else {
      out.failure = fmt::format(fmt::runtime(text::kRemoveEmptiedFolder), platform::describe_error(r.error()));
    }
  }
  walk.finish();
  return out;
}

Status secure_erase_tree(const fs::path& folder, const EraseIo& io) {
  // Asked once for the whole tree before the first pass, so that nothing is overwritten of a
  // tree that holds a protected path.
  if (auto refused = file_guard::refuse_protected_tree(folder); !refused) return refused;
  auto tree = record_tree(folder);
  if (!tree) return std::unexpected(tree.error());
  auto out = erase_recorded(*tree, io);
  if (out.failure) return std::unexpected(*out.failure);
  if (out.refused) return std::unexpected(fmt::format(fmt::runtime(text::kTreeRefused), folder.string(), named_left(out)));
  return {};
}

std::string named_left(const TreeOutcome& out, std::size_t most) {
  std::string named;
  std::size_t shown = 0;
  for (; shown < out.left.size() && shown < most; ++shown) {
    if (shown > 0) named += ", ";
    named += fmt::format(fmt::runtime(text::kLeftItem), out.left[shown].path, out.left[shown].reason);
  }
  const std::uint64_t more = out.left.size() + out.left_unnamed - shown;
  if (more > 0) named += (shown > 0 ? ", " : "") + fmt::format(fmt::runtime(text::kLeftMore), more);
  return named;
}

void set_erase_note_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(g_note_mu);
  g_note_folder = std::move(folder);
}

namespace {

// One note's recovery: finished, dropped (nothing left to do), or kept with the reason.
enum class NoteEnd { finished, dropped, kept };

std::optional<std::string> read_note(const fs::path& note_path) {
  std::ifstream in(note_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return bytes.str();
}

std::string unreachable(std::string_view form, auto&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<decltype(args)>(args)...);
}

std::optional<platform::BirthTime> birth_time_of(const Json& j, const char* sec, const char* nsec) {
  if (!j.contains(sec)) return std::nullopt;
  return platform::BirthTime{j.at(sec).get<std::int64_t>(), j.at(nsec).get<std::uint32_t>()};
}

// The erase a note describes. The note goes only when its folder was opened (the very folder the
// file was in, where the note records it, else one on the device the file was on) and its hidden
// name is gone or holds another file; a folder away (moved, on a drive not mounted yet, another
// folder made under its path) or a file that cannot be written keeps it for the next start.
NoteEnd finish_note(const Json& j, std::string& hidden_path, std::string& reason) {
  const std::string hidden = j.at("hidden").get<std::string>();
  // Only the exact form an erase gives: nothing else is ever acted on.
  const std::string prefix = "." + std::string(kHiddenBase) + ".";
  if (!hidden.starts_with(prefix) || !hidden.ends_with(".part") || hidden.find('/') != std::string::npos) {
    return NoteEnd::dropped;
  }
  FileStat recorded;
  recorded.dev = j.at("dev").get<std::uint64_t>();
  recorded.ino = j.at("ino").get<std::uint64_t>();
  recorded.btime = birth_time_of(j, "btime_sec", "btime_nsec");
  // Notes of earlier versions have no size, no generation and no folder: what they hold decides.
  std::optional<std::uint64_t> size;
  if (j.contains("size")) size = j.at("size").get<std::uint64_t>();
  std::optional<std::uint32_t> generation;
  if (j.contains("generation")) generation = j.at("generation").get<std::uint32_t>();
  std::optional<FileStat> folder_seen;
  if (j.contains("folder_dev") || j.contains("folder_ino")) {
    folder_seen.emplace();
    folder_seen->dev = j.at("folder_dev").get<std::uint64_t>();
    folder_seen->ino = j.at("folder_ino").get<std::uint64_t>();
    folder_seen->btime = birth_time_of(j, "folder_btime_sec", "folder_btime_nsec");
  }
  const fs::path folder = j.at("folder").get<std::string>();
  const fs::path path = folder / hidden;
  hidden_path = path.string();

  auto entry = AnchoredEntry::open(path);
  if (!entry) {
    reason = unreachable(text::kEraseFolderUnreachable, folder.string(), change_reason(path, entry.error()));
    return NoteEnd::kept;
  }
  auto in_folder = entry->folder_stat();
  if (!in_folder) {
    reason = unreachable(text::kEraseFolderUnreachable, folder.string(), platform::describe_error(in_folder.error()));
    return NoteEnd::kept;
  }
  // The file was on the folder's own device: another one here is a mount point whose drive is
  // not mounted, or another folder now under that path.
  if (in_folder->dev != (folder_seen ? folder_seen->dev : recorded.dev)) {
    reason = unreachable(text::kEraseFolderOtherDevice, folder.string());
    return NoteEnd::kept;
  }
  // The folder moved away and another one made under its path: the hidden file is in the one
  // moved, and nothing in this one is the erase's.
  if (folder_seen && !same_file(*in_folder, *folder_seen)) {
    reason = unreachable(text::kEraseFolderOtherFolder, folder.string());
    return NoteEnd::kept;
  }
  auto st = entry->stat();
  if (!st) {
    if (platform::is_not_found(st.error())) return NoteEnd::dropped;  // the erase had removed it
    reason = platform::describe_error(st.error());
    return NoteEnd::kept;
  }
  // Another file under the name (a number handed out again, told apart by its birth time or,
  // where the file system keeps none, by its generation number and its size): left alone.
  if (st->kind != FileKind::regular || !same_file(*st, recorded) || (size && st->size != *size)) {
    return NoteEnd::dropped;
  }
  if (st->nlink > 1) {
    reason = unreachable(text::kOtherNamesReason, st->nlink);
    return NoteEnd::kept;
  }
  EraseIo io;
  auto file = io.open(*entry);
  if (!file) {
    reason = change_reason(path, file.error());
    return NoteEnd::kept;
  }
  if (auto opened = platform::stat_file(*file); !opened || !same_file(*opened, *st)) return NoteEnd::dropped;
  if (generation) {
    auto now = platform::file_generation(*file);
    if (!now) {
      reason = path_failure(path, now.error());
      return NoteEnd::kept;
    }
    if (*now != *generation) return NoteEnd::dropped;
  }
  if (auto r = passes_and_removal(*entry, *file, *st, io); !r) {
    reason = r.error();
    return NoteEnd::kept;
  }
  return NoteEnd::finished;
}

}  // namespace

EraseRecovery finish_interrupted_erases() {
  EraseRecovery out;
  auto where = note_folder();
  if (!where) return out;
  std::error_code ec;
  std::vector<fs::path> notes;
  for (fs::directory_iterator it(*where, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") && name.ends_with(kNoteSuffix)) notes.push_back(it->path());
  }
  std::sort(notes.begin(), notes.end());
  for (const auto& note_path : notes) {
    if (is_own_note(note_path)) continue;
    auto drop = [&] { fs::remove(note_path, ec); };
    auto bytes = read_note(note_path);
    if (!bytes) {
      out.kept.push_back(KeptErase{note_path.string(), std::string(text::kEraseNoteUnreadable)});
      continue;
    }
    std::optional<Json> j;
    try {
      j = Json::parse(*bytes);
    } catch (const std::exception&) {
    }
    // A note cut short was never followed by the rename: nothing is hidden under its name.
    if (!j || !j->is_object() || !j->contains("folder") || !j->contains("hidden") || !j->contains("dev") ||
        !j->contains("ino")) {
      drop();
      continue;
    }
    std::string hidden;
    std::string reason;
    NoteEnd end = NoteEnd::dropped;
    try {
      end = finish_note(*j, hidden, reason);
    } catch (const std::exception&) {
      end = NoteEnd::dropped;  // a field of the wrong type: not a note an erase wrote
    }
    switch (end) {
      case NoteEnd::finished:
        ++out.finished;
        drop();
        break;
      case NoteEnd::dropped:
        drop();
        break;
      case NoteEnd::kept:
        out.kept.push_back(KeptErase{std::move(hidden), std::move(reason)});
        break;
    }
  }
  return out;
}

void recover_interrupted_erases(const std::shared_ptr<db::Pool>& log) {
  const EraseRecovery recovery = finish_interrupted_erases();
  if (!log) return;
  for (const auto& kept : recovery.kept) {
    activity_log::log_operation(log, text::kModule, "finish_erase", kept.hidden, false,
                                fmt::format(fmt::runtime(text::kErasePending), kept.hidden, kept.reason));
  }
}

}  // namespace kestrav::encryptor
