#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace kestrav::platform::trash {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kMaxNameTries = 10000;
// NAME_MAX less the info suffix.
constexpr std::size_t kMaxTrashName = 255 - kInfoSuffix.size();

// File systems whose top folders never hold a trash.
bool is_virtual_fs(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "proc",        "sysfs",      "devpts",   "cgroup",     "cgroup2", "mqueue",    "debugfs",
      "tracefs",     "securityfs", "pstore",   "bpf",        "fusectl", "configfs",  "autofs",
      "binfmt_misc", "hugetlbfs",  "efivarfs", "rpc_pipefs", "nsfs",    "selinuxfs", "devtmpfs"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

struct Folder {
  bool exists = false;
  bool usable = false;
};

// A folder we may keep trash in: a real folder (not a link), owned by `uid`.
Folder check_own_folder(const fs::path& p, std::uint32_t uid) {
  auto st = stat_path(p, false);
  if (!st) return {};
  return {true, st->kind == FileKind::directory && st->uid == uid};
}

// `path` as a folder we own, created (mode 0700) when missing.
bool ensure_own_folder(const fs::path& p, std::uint32_t uid) {
  Folder f = check_own_folder(p, uid);
  if (f.exists) return f.usable;
  if (auto made = make_folder(p, 0700); !made && made.error().value() != EEXIST) return false;
  return check_own_folder(p, uid).usable;
}

bool ensure_files_and_info(const fs::path& trash, std::uint32_t uid) {
  return ensure_own_folder(trash / "files", uid) && ensure_own_folder(trash / "info", uid);
}

// The folder and its missing parents, each new one mode 0700 as the XDG base directories ask.
void make_private_folders(const fs::path& p) {
  std::vector<fs::path> missing;
  for (fs::path at = p; !at.empty() && !stat_path(at, true); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)make_folder(*it, 0700);
}

// $topdir/.Trash passes the specification's checks: a folder, not a link, with the sticky bit.
bool shared_trash_ok(const fs::path& topdir) {
  auto st = stat_path(topdir / ".Trash", false);
  return st && st->kind == FileKind::directory && (st->mode & S_ISVTX) != 0;
}

// The per-volume trash folder of `topdir` for `uid`, created when needed; nothing when neither
// place can be used.
std::optional<fs::path> volume_trash(const fs::path& topdir, std::uint32_t uid) {
  const std::string id = std::to_string(uid);
  if (shared_trash_ok(topdir)) {
    fs::path mine = topdir / ".Trash" / id;
    if (ensure_own_folder(mine, uid) && ensure_files_and_info(mine, uid)) return mine;
  }
  fs::path own = topdir / (".Trash-" + id);
  if (ensure_own_folder(own, uid) && ensure_files_and_info(own, uid)) return own;
  return std::nullopt;
}

// The top folder of the mount that holds `folder` (a canonical path): the nearest ancestor that
// is a mount point or below which the device changes.
fs::path topdir_of(const fs::path& folder) {
  std::set<std::string> points;
  for (const auto& m : mounts()) points.insert(m.point.string());
  auto st = stat_path(folder, true);
  fs::path current = folder;
  while (current.has_parent_path() && current != current.root_path()) {
    if (points.contains(current.string())) break;
    fs::path parent = current.parent_path();
    auto pst = stat_path(parent, true);
    if (!st || !pst || pst->dev != st->dev) break;
    current = parent;
  }
  return current;
}

// Nearest existing ancestor's device.
std::optional<std::uint64_t> device_of_nearest(fs::path p) {
  for (;;) {
    if (auto st = stat_path(p, true)) return st->dev;
    if (!p.has_parent_path() || p == p.parent_path()) return std::nullopt;
    p = p.parent_path();
  }
}

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The name under files/: the item's own, shortened to leave room for the info suffix and a
// number, then numbered ".2", ".3" ... when taken.
std::string candidate_name(const std::string& base, int attempt) {
  // Appended rather than written as "." + number: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
  std::string suffix;
  if (attempt > 1) suffix.append(".").append(std::to_string(attempt));
  std::string head = base;
  std::size_t room = kMaxTrashName - suffix.size();
  if (head.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
    head.resize(cut);
  }
  return head + suffix;
}

enum class Placed { ok, cross_device, failed };

struct PlaceResult {
  Placed state = Placed::failed;
  TrashedItem item;
  std::string error;
};

// Reserves an info file (given its name exclusively, as the Trash standard requires, before
// anything is moved), complete, then renames the item into files/ out of its anchored folder
// without replacing anything.
PlaceResult place_in(const fs::path& trash, const fs::path& item, const std::string& path_value,
                     const AnchoredEntry& entry) {
  const std::string base = item.filename().string();
  const std::string content =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_trash_path(path_value), local_time_now());
  auto info_of = [&](int attempt) { return trash / "info" / (candidate_name(base, attempt) + std::string(kInfoSuffix)); };
  int attempt = 1;
  while (attempt <= kMaxNameTries) {
    // The info file appears complete under its name or not at all; the name is taken exclusively
    // (nothing is replaced), which is the reservation the Trash rules ask for. The file is written
    // and flushed once, then offered the free names in turn: a name taken costs one failed link.
    auto file = DurableFile::create(info_of(attempt));
    if (!file) {
      return {Placed::failed, {}, fmt::format("cannot write {}: {}", info_of(attempt).string(), describe_error(file.error()))};
    }
    auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    if (auto written = file->write(bytes); !written) {
      return {Placed::failed, {}, fmt::format("cannot write {}: {}", info_of(attempt).string(), describe_error(written.error()))};
    }
    int tried = attempt;
    auto named = file->commit_new([&]() -> std::optional<fs::path> {
      if (tried >= kMaxNameTries) return std::nullopt;
      return info_of(++tried);
    });
    if (!named) {
      if (named.error() == std::errc::file_exists) break;
      return {Placed::failed, {}, fmt::format("cannot write {}: {}", info_of(tried).string(), describe_error(named.error()))};
    }
    const std::string name = candidate_name(base, tried);
    auto moved = entry.move_to(trash / "files" / name, false);
    if (moved) {
      (void)sync_folder(trash / "files");
      return {Placed::ok, TrashedItem{trash, name}, {}};
    }
    (void)remove_file(*named);
    if (moved.error().value() == EEXIST || moved.error().value() == ENOTEMPTY) {
      attempt = tried + 1;
      continue;
    }
    if (moved.error().value() == EXDEV) return {Placed::cross_device, {}, {}};
    return {Placed::failed,
            {},
            fmt::format("cannot move {} to {}: {}", item.string(), trash.string(), describe_error(moved.error()))};
  }
  return {Placed::failed, {}, fmt::format("no free name in {} for {}", trash.string(), item.string())};
}

// The `Path` value for an item in a per-volume trash: relative to the top folder when the item
// lies below it.
std::string relative_to(const fs::path& item, const fs::path& topdir) {
  std::string it = item.string();
  std::string top = topdir.string();
  if (!top.empty() && top.back() != '/') top += '/';
  if (it.starts_with(top) && it.size() > top.size()) return it.substr(top.size());
  return it;
}

struct InfoFile {
  std::optional<std::string> path;
  std::string deletion_date;
};

InfoFile read_info(const fs::path& info) {
  InfoFile out;
  std::ifstream in(info);
  if (!in) return out;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Trash Info]";
      continue;
    }
    if (!in_group) continue;
    if (line.starts_with("Path=") && !out.path) {
      out.path = decode_trash_path(std::string_view(line).substr(5));
    } else if (line.starts_with("DeletionDate=") && out.deletion_date.empty()) {
      out.deletion_date = line.substr(13);
    }
  }
  return out;
}

}  // namespace

Locations default_locations() {
  Locations where;
  where.uid = static_cast<std::uint32_t>(::geteuid());
  auto data = env("XDG_DATA_HOME");
  if (data && fs::path(*data).is_absolute()) {
    where.data_home = *data;
  } else if (auto home = env("HOME")) {
    where.data_home = fs::path(*home) / ".local" / "share";
  }
  // Confines listing and emptying to chosen volumes (tests point it at fixtures): top folders
  // separated by ':', none when set and empty.
  if (const char* volumes = std::getenv("KESTRAV_TRASH_VOLUMES")) {
    std::vector<fs::path> tops;
    std::string_view rest = volumes;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view one = rest.substr(0, colon);
      if (!one.empty()) tops.emplace_back(std::string(one));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    where.topdirs = std::move(tops);
  }
  return where;
}

std::string encode_trash_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> decode_trash_path(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    int hi = hex(value[i + 1]);
    int lo = hex(value[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::expected<TrashedItem, std::string> move_to_trash(const fs::path& item, const Locations& where) {
  if (!item.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", item.string()));
  auto entry = AnchoredEntry::open(item);
  if (!entry) return std::unexpected(fmt::format("cannot read {}: {}", item.string(), describe_error(entry.error())));
  return move_to_trash(*entry, where);
}

std::expected<TrashedItem, std::string> move_to_trash(const AnchoredEntry& entry, const Locations& where) {
  const fs::path& item = entry.path();
  auto own = entry.stat();
  if (!own) return std::unexpected(fmt::format("cannot read {}: {}", item.string(), describe_error(own.error())));
  const fs::path parent = item.parent_path();
  auto parent_stat = entry.folder_stat();
  if (!parent_stat) {
    return std::unexpected(fmt::format("cannot read {}: {}", parent.string(), describe_error(parent_stat.error())));
  }

  // The home trash serves its own file system; a rename that still crosses mounts (a bind mount
  // of the same device) falls through to the item's volume trash.
  if (!where.data_home.empty() && device_of_nearest(where.data_home) == parent_stat->dev) {
    const fs::path home_trash = where.data_home / "Trash";
    make_private_folders(where.data_home);
    if (ensure_own_folder(home_trash, where.uid) && ensure_files_and_info(home_trash, where.uid)) {
      PlaceResult r = place_in(home_trash, item, item.string(), entry);
      if (r.state == Placed::ok) return r.item;
      if (r.state == Placed::failed) return std::unexpected(r.error);
    }
  }

  const fs::path topdir = topdir_of(parent);
  auto trash = volume_trash(topdir, where.uid);
  if (!trash)
    return std::unexpected(fmt::format("no usable trash folder in {} for {}", topdir.string(), item.string()));
  PlaceResult r = place_in(*trash, item, relative_to(item, topdir), entry);
  if (r.state == Placed::ok) return r.item;
  if (r.state == Placed::cross_device) {
    return std::unexpected(
        fmt::format("cannot move {} to {}: {}", item.string(), trash->string(), describe_error(errno_code(EXDEV))));
  }
  return std::unexpected(r.error);
}

std::expected<void, std::string> put_back(const TrashedItem& item, const fs::path& original) {
  const fs::path from = item.trash_dir / "files" / item.name;
  if (auto moved = rename_no_replace(from, original); !moved) {
    return std::unexpected(
        fmt::format("cannot move {} back to {}: {}", from.string(), original.string(), describe_error(moved.error())));
  }
  (void)sync_folder(original.parent_path());
  (void)remove_file(item.trash_dir / "info" / (item.name + std::string(kInfoSuffix)));
  return {};
}

namespace {

// What a trash folder's files/ or info/ is: missing (nothing in it yet), the user's own real
// folder, or anything else (a link, a file, another user's folder), which is left alone.
enum class Part { missing, usable, refused };

Part part_state(const fs::path& trash, std::string_view part, std::uint32_t uid) {
  auto st = stat_path(trash / std::string(part), false);
  if (!st) return Part::missing;
  // Something of the user's own that is no folder is no link either: reading it fails, as a
  // listing failure.
  return st->kind == FileKind::symlink || st->uid != uid ? Part::refused : Part::usable;
}

struct FoundDirs {
  std::vector<TrashDir> usable;
  std::vector<std::string> refused;
};

FoundDirs find_trash_dirs(const Locations& where) {
  FoundDirs found;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto add = [&](const fs::path& p, const fs::path& base) {
    auto st = stat_path(p, false);
    if (!st || st->kind != FileKind::directory) return;
    if (!seen.insert({st->dev, st->ino}).second) return;
    for (std::string_view part : {std::string_view("files"), std::string_view("info")}) {
      if (part_state(p, part, where.uid) == Part::refused) {
        found.refused.push_back(fmt::format("{}: its {}/ is a symbolic link or not a folder of the user's own; the "
                                            "trash folder was left alone",
                                            p.string(), part));
        return;
      }
    }
    found.usable.push_back(TrashDir{p, base});
  };
  if (!where.data_home.empty()) add(where.data_home / "Trash", where.data_home);

  std::vector<fs::path> tops;
  if (where.topdirs) {
    tops = *where.topdirs;
  } else {
    for (const auto& m : mounts()) {
      if (!is_virtual_fs(m.fs_type)) tops.push_back(m.point);
    }
  }
  const std::string id = std::to_string(where.uid);
  for (const auto& top : tops) {
    if (shared_trash_ok(top)) {
      fs::path mine = top / ".Trash" / id;
      if (check_own_folder(mine, where.uid).usable) add(mine, top);
    }
    fs::path own = top / (".Trash-" + id);
    if (check_own_folder(own, where.uid).usable) add(own, top);
  }
  return found;
}

int open_retrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_PATH: a folder without the right to read it is still opened (and checked); listing it then
// fails as a read of it would.
constexpr int kTrashFolderOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A trash folder's files/ or info/, opened without following a link and checked to be the
// user's own folder (the check sending makes, on what was opened). Nothing (no error) when it
// does not exist.
std::expected<std::shared_ptr<const File>, std::string> open_part(const TrashDir& dir, std::string_view part,
                                                                  std::uint32_t uid) {
  File trash(open_retrying(AT_FDCWD, dir.path.c_str(), kTrashFolderOpen));
  if (!trash) return std::unexpected(fmt::format("cannot open {}: {}", dir.path.string(), describe_error(errno_code(errno))));
  auto tst = stat_file(trash);
  if (!tst || tst->kind != FileKind::directory || tst->uid != uid) {
    return std::unexpected(fmt::format("{}: not a folder of the user's own; the trash folder was left alone", dir.path.string()));
  }
  const std::string name(part);
  int fd = open_retrying(trash.fd(), name.c_str(), kTrashFolderOpen);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::shared_ptr<const File>();
    if (err == ENOTDIR) {
      // A file of the user's own under the name (not a link): there is no folder to list.
      auto own = stat_at(trash, name, false);
      if (own && own->kind != FileKind::symlink && own->uid == uid) return std::shared_ptr<const File>(new File());
    }
    return std::unexpected(fmt::format("{}: its {}/ is a symbolic link or not a folder of the user's own; the trash "
                                       "folder was left alone",
                                       dir.path.string(), part));
  }
  auto folder = std::make_shared<File>(fd);
  auto st = stat_file(*folder);
  if (!st || st->kind != FileKind::directory || st->uid != uid) {
    return std::unexpected(fmt::format("{}: its {}/ is not a folder of the user's own; the trash folder was left alone",
                                       dir.path.string(), part));
  }
  return std::shared_ptr<const File>(std::move(folder));
}

struct OpenedDir {
  TrashDir dir;
  std::shared_ptr<const File> files;  // null: no files/ folder
  std::shared_ptr<const File> info;   // null: no info/ folder
};

// Every usable trash folder with its parts opened; the ones refused described in `refused`.
std::vector<OpenedDir> open_trash_dirs(const Locations& where, std::vector<std::string>* refused) {
  FoundDirs found = find_trash_dirs(where);
  if (refused) *refused = std::move(found.refused);
  std::vector<OpenedDir> out;
  for (auto& dir : found.usable) {
    auto files = open_part(dir, "files", where.uid);
    auto info = files ? open_part(dir, "info", where.uid) : decltype(files)();
    if (!files || !info) {
      if (refused) refused->push_back(!files ? files.error() : info.error());
      continue;
    }
    out.push_back(OpenedDir{std::move(dir), std::move(*files), std::move(*info)});
  }
  return out;
}

}  // namespace

std::vector<TrashDir> trash_dirs(const Locations& where) { return find_trash_dirs(where).usable; }

std::vector<std::string> refused_trash_dirs(const Locations& where) {
  std::vector<std::string> refused;
  (void)open_trash_dirs(where, &refused);
  return refused;
}

namespace {

// The names in an open folder in byte order; no folder has none, and a part that is no folder
// (held as a closed descriptor) cannot be read.
std::expected<std::vector<std::string>, std::error_code> names_checked(const std::shared_ptr<const File>& folder) {
  if (!folder) return std::vector<std::string>{};
  if (!*folder) return std::unexpected(errno_code(ENOTDIR));
  auto names = folder_names(*folder);
  if (!names) return std::unexpected(names.error());
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

std::string info_name(const std::string& name) { return name + std::string(kInfoSuffix); }

TrashEntry entry_for(const OpenedDir& dir, const std::string& name) {
  TrashEntry e;
  e.trash_dir = dir.dir.path;
  e.name = name;
  e.files_folder = dir.files;
  e.info_folder = dir.info;
  auto st = stat_at(*dir.files, name, false);
  e.is_folder = st && st->kind == FileKind::directory;
  TreeSize size = tree_size_at(*dir.files, name);
  e.size = size.bytes;
  e.size_exact = size.exact;
  // Read through the info folder that was checked, never through a link as the file itself.
  InfoFile info;
  if (dir.info && *dir.info) {
    const fs::path through = fs::path("/proc/self/fd") / std::to_string(dir.info->fd()) / info_name(name);
    if (auto ist = stat_at(*dir.info, info_name(name), false); ist && ist->kind == FileKind::regular) {
      info = read_info(through);
    }
  }
  if (info.path) {
    fs::path p(*info.path);
    e.original_path = p.is_absolute() ? p : dir.dir.base / p;
  }
  e.deletion_date = info.deletion_date;
  return e;
}

}  // namespace

std::vector<TrashEntry> list_trash(const Locations& where) {
  std::vector<TrashEntry> out;
  for (const auto& dir : open_trash_dirs(where, nullptr)) {
    auto names = names_checked(dir.files);
    if (!names) continue;
    for (const auto& name : *names) out.push_back(entry_for(dir, name));
  }
  return out;
}

std::expected<std::vector<TrashEntry>, std::string> read_trash(const Locations& where) {
  std::vector<TrashEntry> out;
  for (const auto& dir : open_trash_dirs(where, nullptr)) {
    auto names = names_checked(dir.files);
    if (!names) {
      const fs::path files = dir.dir.path / "files";
      return std::unexpected(fmt::format("cannot read {}: {}", files.string(), describe_error(names.error())));
    }
    for (const auto& name : *names) out.push_back(entry_for(dir, name));
  }
  return out;
}

TrashSummary measure_trash(const Locations& where) {
  TrashSummary s;
  for (const auto& e : list_trash(where)) {
    ++s.items;
    s.bytes += e.size;
    if (!e.size_exact) s.exact = false;
  }
  return s;
}

std::expected<std::uint64_t, std::string> purge_entry(const TrashEntry& entry) {
  const fs::path item = entry.trash_dir / "files" / entry.name;
  const fs::path info = entry.trash_dir / "info" / info_name(entry.name);
  std::shared_ptr<const File> files = entry.files_folder;
  std::shared_ptr<const File> infos = entry.info_folder;
  if (!files) {
    // An entry made by hand: its folders are opened (and checked) now.
    const TrashDir dir{entry.trash_dir, {}};
    auto opened = open_part(dir, "files", effective_user());
    if (!opened) return std::unexpected(opened.error());
    auto opened_info = open_part(dir, "info", effective_user());
    if (!opened_info) return std::unexpected(opened_info.error());
    files = std::move(*opened);
    infos = std::move(*opened_info);
    if (!files || !*files) return std::uint64_t{0};
  }
  std::uint64_t freed = 0;
  if (stat_at(*files, entry.name, false)) {
    auto removed = remove_tree_at(*files, entry.name, item);
    if (!removed) {
      return std::unexpected(
          fmt::format("{}: {}", removed.error().path.string(), describe_error(removed.error().error)));
    }
    freed = *removed;
  }
  if (infos && *infos && ::unlinkat(infos->fd(), info_name(entry.name).c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("{}: {}", info.string(), describe_error(errno_code(errno))));
  }
  return freed;
}

PurgeReport empty_trash(const Locations& where) {
  PurgeReport report;
  for (const auto& e : list_trash(where)) {
    auto r = purge_entry(e);
    if (r) {
      ++report.purged;
      report.freed += *r;
    } else {
      report.errors.push_back(r.error());
    }
  }
  // Info files whose item is gone describe nothing any more.
  for (auto& e : remove_orphan_info(where)) report.errors.push_back(std::move(e));
  for (auto& e : refused_trash_dirs(where)) report.errors.push_back(std::move(e));
  return report;
}

std::vector<std::string> remove_orphan_info(const Locations& where) {
  std::vector<std::string> errors;
  for (const auto& dir : open_trash_dirs(where, nullptr)) {
    auto names = names_checked(dir.info);
    if (!names) continue;
    for (const auto& name : *names) {
      if (!name.ends_with(kInfoSuffix)) continue;
      const std::string item = name.substr(0, name.size() - kInfoSuffix.size());
      if (dir.files && *dir.files && stat_at(*dir.files, item, false)) continue;
      if (::unlinkat(dir.info->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        errors.push_back(fmt::format("{}: {}", (dir.dir.path / "info" / name).string(), describe_error(errno_code(errno))));
      }
    }
  }
  return errors;
}

}  // namespace kestrav::platform::trash
