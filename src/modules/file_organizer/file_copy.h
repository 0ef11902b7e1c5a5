#pragma once
// The organizer's file copy: into a hidden temporary beside its destination, which the caller
// then gives its final name (platform/durable_write.h), with the source's permission bits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/durable_write.h"
#include "platform/target_tree.h"

namespace kestrav::file_organizer {

// The regular file at `source` copied into a fresh temporary beside `destination`
// (".{name}.{pid}-{n}.part"), with the source's permission bits and, when `modified_sec` is
// given, that last-write time (the access time is left as the copy made it). Nothing is flushed
// or named yet: `file.commit_new()` or `file.commit()` does that, and dropping `file` removes
// the temporary. On failure nothing is left. `stopped`, when it answers true while bytes are left
// to copy, ends the copy with operation_canceled.
struct TemporaryCopy {
  platform::DurableFile file;
  std::uint64_t bytes = 0;
  // The file the bytes were read from, as it was opened.
  platform::FileStat source_stat;
};
std::expected<TemporaryCopy, std::error_code> copy_beside(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          std::optional<std::int64_t> modified_sec,
                                                          const std::function<bool()>& stopped = {});
// The same into the folder `into` of a target tree, for the name `name` there.
std::expected<TemporaryCopy, std::error_code> copy_into(const std::filesystem::path& source,
                                                        const platform::TargetFolder& into, const std::string& name,
                                                        std::optional<std::int64_t> modified_sec,
                                                        const std::function<bool()>& stopped = {});

}  // namespace kestrav::file_organizer
