#include "modules/encryptor/erase.h"

#include <algorithm>

#include <fmt/format.h>

#include "modules/encryptor/messages.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "platform/fault_point.h"
#include "platform/secure_random.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

using platform::AnchoredEntry;
using platform::FileKind;
using platform::FileStat;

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

// The path still leads, without a link, through the folder that was anchored to the item that
// was examined.
Status still_on_path(const AnchoredEntry& entry, const FileStat& item, const fs::path& shown, bool started) {
  auto again = AnchoredEntry::open(entry.path());
  if (!again) {
    if (platform::is_entry_change(again.error())) return changed(shown, entry.path(), again.error(), started);
    return changed(shown, entry.path(), platform::EntryChange::folder_changed, started);
  }
  auto was = entry.folder_stat();
  auto is = again->folder_stat();
  if (!was || !is || was->dev != is->dev || was->ino != is->ino) {
    return changed(shown, entry.path(), platform::EntryChange::folder_changed, started);
  }
  auto now = again->stat();
  if (!now || now->dev != item.dev || now->ino != item.ino) {
    return changed(shown, entry.path(), platform::EntryChange::entry_changed, started);
  }
  return {};
}

platform::SeenEntry same_item(const FileStat& st) {
  platform::SeenEntry seen;
  seen.dev = st.dev;
  seen.ino = st.ino;
  seen.since_start = true;
  return seen;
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

// The passes and the removal of one anchored file.
Status erase_entry(const AnchoredEntry& entry, const fs::path& shown, const EraseIo& io,
                   const file_guard::ProtectedIdentities& ids) {
  auto st = entry.stat();
  if (!st) return std::unexpected(path_failure(shown, st.error()));
  // The passes open nothing but a regular file: a link, a folder or a device is refused here.
  if (st->kind != FileKind::regular) return std::unexpected(path_failure(shown, kind_error(st->kind)));
  if (auto refused = refuse_unerasable(shown, *st, ids); !refused) return refused;
  bool started = false;
  if (st->size > 0) {
    auto file = io.open(entry);
    if (!file) return entry_failure(shown, entry, file.error(), false);
    // A name made between the look and the open shares the content as well.
    if (auto opened = platform::stat_file(*file); opened) {
      if (opened->dev != st->dev || opened->ino != st->ino) {
        return changed(shown, entry.path(), platform::EntryChange::entry_changed, false);
      }
      if (auto refused = refuse_unerasable(shown, *opened, ids); !refused) return refused;
    }
    for (int pass = 0; pass < 3; ++pass) {
      if (pass > 0) {
        platform::pause_point("erase-between-passes");
        if (auto on = still_on_path(entry, *st, shown, started); !on) return on;
      }
      started = true;
      if (auto r = overwrite_pass(*file, st->size, pass, io); !r) return r;
    }
  }
  platform::pause_point("erase-before-remove");
  if (auto on = still_on_path(entry, *st, shown, started); !on) return on;
  if (auto r = entry.remove_file_if(same_item(*st)); !r) return entry_failure(shown, entry, r.error(), started);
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

// The whole tree, before anything is written: nothing in it may be refused on the way.
Status check_tree(const platform::File& dir, const fs::path& shown, std::uint64_t dev,
                  const file_guard::ProtectedIdentities& ids, int depth) {
  auto children = children_of(dir, shown);
  if (!children) return std::unexpected(children.error());
  for (const auto& child : *children) {
    const fs::path path = shown / child.name;
    if (child.st.kind == FileKind::symlink) continue;  // goes as a link
    if (child.st.kind == FileKind::other) return std::unexpected(path_failure(path, platform::errno_code(ENXIO)));
    if (auto refused = refuse_unerasable(path, child.st, ids); !refused) return refused;
    if (child.st.kind != FileKind::directory) continue;
    // Another file system mounted inside the tree is not the tree's to erase.
    if (child.st.dev != dev) return std::unexpected(path_failure(path, platform::errno_code(EXDEV)));
    if (depth > 4096) return std::unexpected(path_failure(path, platform::errno_code(ELOOP)));
    auto entry = AnchoredEntry::in_folder(dir, child.name, path);
    if (!entry) return std::unexpected(path_failure(path, entry.error()));
    auto sub = entry->open_as_folder();
    if (!sub) return entry_failure(path, *entry, sub.error(), false);
    if (auto r = check_tree(*sub, path, dev, ids, depth + 1); !r) return r;
  }
  return {};
}

Status erase_below(const platform::File& dir, const fs::path& anchored, const fs::path& shown, const EraseIo& io,
                   const file_guard::ProtectedIdentities& ids) {
  auto children = children_of(dir, shown);
  if (!children) return std::unexpected(children.error());
  for (const auto& child : *children) {
    const fs::path path = shown / child.name;
    auto entry = AnchoredEntry::in_folder(dir, child.name, anchored / child.name);
    if (!entry) return std::unexpected(path_failure(path, entry.error()));
    // What stands under the name now must be what was listed (and checked): a link or another
    // item put there meanwhile is not acted on.
    if (auto now = entry->check(same_item(child.st)); !now) return entry_failure(path, *entry, now.error(), true);
    if (child.st.kind == FileKind::directory) {
      auto sub = entry->open_as_folder();
      if (!sub) return entry_failure(path, *entry, sub.error(), true);
      if (auto sub_st = platform::stat_file(*sub); !sub_st || sub_st->dev != child.st.dev ||
                                                   sub_st->ino != child.st.ino) {
        return changed(path, entry->path(), platform::EntryChange::entry_changed, true);
      }
      if (auto r = erase_below(*sub, entry->path(), path, io, ids); !r) return r;
      if (auto r = entry->remove_folder_if(same_item(child.st)); !r) {
        if (platform::is_entry_change(r.error())) return changed(path, entry->path(), r.error(), true);
        return std::unexpected(fmt::format(fmt::runtime(text::kRemoveEmptiedFolder), platform::describe_error(r.error())));
      }
    } else if (child.st.kind == FileKind::symlink) {
      // A link goes as a link: nothing it points to is opened.
      if (auto r = entry->remove_file_if(same_item(child.st)); !r) return entry_failure(path, *entry, r.error(), true);
    } else {
      if (auto r = erase_entry(*entry, path, io, ids); !r) return r;
    }
  }
  return {};
}

}  // namespace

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
  if (auto refused = file_guard::refuse_protected(path); !refused) return refused;
  // The links the path's folders hold when the erase starts are the user's; from then on the
  // path is anchored and only a link that appears meanwhile meets the anchor.
  const fs::path resolved = platform::resolve_user_item(path);
  auto entry = AnchoredEntry::open(resolved);
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return changed(path, resolved, entry.error(), false);
    return std::unexpected(path_failure(path, entry.error()));
  }
  return erase_entry(*entry, path, io, file_guard::ProtectedIdentities::now());
}

Status secure_erase_tree(const fs::path& folder, const EraseIo& io) {
  // Asked once for the whole tree before the first pass, so that nothing is overwritten of a
  // tree that holds a protected path.
  if (auto refused = file_guard::refuse_protected_tree(folder); !refused) return refused;
  const fs::path resolved = platform::resolve_user_item(folder);
  auto entry = AnchoredEntry::open(resolved);
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return changed(folder, resolved, entry.error(), false);
    return std::unexpected(path_failure(folder, entry.error()));
  }
  auto st = entry->stat();
  if (!st) return std::unexpected(path_failure(folder, st.error()));
  if (st->kind != FileKind::directory) {
    return std::unexpected(path_failure(folder, platform::errno_code(st->kind == FileKind::symlink ? ELOOP : ENOTDIR)));
  }
  const auto ids = file_guard::ProtectedIdentities::now();
  if (auto refused = file_guard::refuse_protected_content(folder, *st, ids); !refused) return refused;
  auto dir = entry->open_as_folder();
  if (!dir) return entry_failure(folder, *entry, dir.error(), false);
  if (auto checked = check_tree(*dir, folder, st->dev, ids, 0); !checked) return checked;
  if (auto done = erase_below(*dir, entry->path(), folder, io, ids); !done) return done;
  dir->close();
  if (auto on = still_on_path(*entry, *st, folder, true); !on) return on;
  if (auto r = entry->remove_folder_if(same_item(*st)); !r) {
    if (platform::is_entry_change(r.error())) return changed(folder, entry->path(), r.error(), true);
    return std::unexpected(fmt::format(fmt::runtime(text::kRemoveEmptiedFolder), platform::describe_error(r.error())));
  }
  return {};
}

}  // namespace kestrav::encryptor
