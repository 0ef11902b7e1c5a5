#pragma once
// The encryptor's outputs are written as files replaced whole (platform/durable_write.h): the
// bytes go to a private temporary in the target's folder, which is flushed to the disk, renamed
// over the target and followed by a flush of the folder. Until commit() succeeds the target is
// untouched, and a writer dropped without a commit removes its temporary.

#include <filesystem>

#include "platform/durable_write.h"

namespace kestrav::encryptor {

// create(target), write(bytes), file(), temporary(), commit().
using DurableFile = platform::DurableFile;

// The folder that holds `path`: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

}  // namespace kestrav::encryptor
