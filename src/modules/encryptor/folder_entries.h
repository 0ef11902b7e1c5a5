#pragma once
// One folder's entries in the order the system lists them, each with its kind as lstat(2) sees
// it (links are not followed).

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"

namespace kestrav::encryptor {

struct FolderEntry {
  std::string name;
  platform::FileKind kind = platform::FileKind::other;
  std::error_code error;  // set when the entry's own metadata could not be read
};

platform::SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

}  // namespace kestrav::encryptor
