/*
 * Lists a folder's direct entries, unsorted; one whose stat fails stays in the list, carrying its
 * own error.
 */
#include "modules/encryptor/folder_entries.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

platform::SysResult<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<FolderEntry> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    FolderEntry entry;
    entry.name = it->path().filename().string();
    auto st = platform::stat_path(it->path(), false);
    if (st) {
      entry.kind = st->kind;
    } else {
      entry.error = st.error();
    }
    out.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end one, so the loop exits before its own
  // check: without this, a partial list would pass as complete.
  if (ec) return std::unexpected(ec);
  return out;
}

}  // namespace kestrav::encryptor
