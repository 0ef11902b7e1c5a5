/*
 * Records a file sent to the Trash and later moves that same file back out. The record joins the
 * trash folder, the item's name, its identity and the `Path` line of its info file. Taking back
 * compares identity and `Path` with what the Trash holds now, moves the file, and only then
 * removes the info file. Each early return leaves the item in the Trash untouched.
 */
#include "modules/file_organizer/trash_record.h"

#include <vector>

#include "platform/file_ops.h"

namespace kestrav::file_organizer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// A soft cap: reading stops at the first chunk that reaches it, and a `Path` line beyond that
// point is not found.
constexpr std::size_t kInfoMost = 64 * 1024;

}  // namespace

// For the item "a.txt" this reads info/a.txt.trashinfo.
std::optional<std::string> trash_info_path(const fs::path& trash_dir, const std::string& name) {
  auto info = platform::AnchoredEntry::open(trash_dir / "info" / (name + std::string(kInfoSuffix)));
  if (!info) return std::nullopt;
  auto file = info->open_for_reading();
  if (!file) return std::nullopt;
  std::string bytes;
  std::vector<std::byte> buffer(4096);
  while (bytes.size() < kInfoMost) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  bool in_group = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches this off again, so a `Path=` line outside the Trash Info
      // group is ignored.
      in_group = line == "[Trash Info]";
      continue;
    }
    // The first match wins; 5 is the length of "Path=".
    if (in_group && line.starts_with("Path=")) return std::string(line.substr(5));
  }
  return std::nullopt;
}

// Needs the info file still in place. If it cannot be read, info_path stays empty and take_back
// skips that comparison.
ReplacedFile record_trashed(const platform::trash::TrashedItem& item, const FileId& id) {
  return ReplacedFile{item.trash_dir.string(), item.name, id, trash_info_path(item.trash_dir, item.name)};
}

TakeBackResult take_back(const ReplacedFile& file, const platform::AnchoredEntry& to) {
  TakeBackResult out;
  const fs::path trash(file.trash);
  out.held = trash / "files" / file.name;
  auto held = platform::AnchoredEntry::open(out.held);
  if (!held) {
    if (platform::is_not_found(held.error())) {
      out.how = TakeBack::gone;
    } else {
      // `how` keeps its initial value `failed` here, so only the text needs setting.
      out.text = platform::describe_error(held.error());
    }
    return out;
  }
  auto st = held->stat();
  if (!st) {
    if (platform::is_not_found(st.error())) {
      out.how = TakeBack::gone;
    } else {
      out.text = platform::describe_error(st.error());
    }
    return out;
  }
  if (file.id && !same_file(id_of(*st), *file.id)) {
    out.how = TakeBack::conflict;
    return out;
  }
  // An info file that can no longer be read gives nothing, which differs from a recorded path and
  // so counts as a conflict.
  if (file.info_path && trash_info_path(trash, file.name) != file.info_path) {
    out.how = TakeBack::conflict;
    return out;
  }
  platform::SeenEntry seen;
  if (file.id) seen = seen_as(*file.id);
  // The entry is checked once more just before the move, since it may have changed while the info
  // file was read.
  if (auto same = held->check(seen); !same) {
    out.how = TakeBack::conflict;
    return out;
  }
  if (auto moved = held->move_to(to, false); !moved) {
    out.text = platform::describe_error(moved.error());
    return out;
  }
  (void)to.sync_folder();
  // Removed only after the move, so a failed move leaves the item with its info file. If the
  // removal fails, the result is still `done`, as the file has its name back.
  if (auto info = platform::AnchoredEntry::open(trash / "info" / (file.name + std::string(kInfoSuffix)))) {
    (void)info->remove_file();
  }
  out.how = TakeBack::done;
  return out;
}

}  // namespace kestrav::file_organizer
