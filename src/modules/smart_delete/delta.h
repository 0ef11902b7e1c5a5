#pragma once
// Delta files: a similar file kept as the byte-wise XOR against a base file,
// from which it can be rebuilt with the same base. Layout
// (docs/formats/delta_file.md), integers unsigned 32-bit little-endian: L, the
// base path text (L bytes), D, then D data bytes.
//
// Each function blocks; run it as a job on the blocking pool. Failures are one
// error text with the paths as the request gave them.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "modules/smart_delete/types.h"

namespace kestrav::smart_delete {

// The largest length a 32-bit field can hold.
inline constexpr std::uint64_t kMaxDeltaLength = 0xFFFF'FFFFull;

// data[i] ^= base[i] while i < base.size(); bytes past the base's end are left
// as they are.
void delta_xor(std::span<std::uint8_t> data, std::span<const std::uint8_t> base);

// Writes a new delta file for `similar_path` into `delta_dir` (created when
// missing) under a free name: "{name}.delta", else "{name}_1.delta" and on.
// Never replaces a file; a failure leaves no delta file behind.
std::expected<DeltaStoreResult, std::string> store_delta_file(const DeltaStoreRequest& request);

// Rebuilds the similar file from the delta file and the request's base into
// `output_path` (its folder created when missing; an existing file there
// replaced only once the new content is complete).
std::expected<void, std::string> restore_from_delta(const DeltaRestoreRequest& request);

// The entries of `delta_dir` named "*.delta", newest first.
std::expected<std::vector<DeltaInfo>, std::string> list_delta_files(const std::string& delta_dir);

// Deletes one delta file for good: a regular file (not a link) whose name ends
// in ".delta" and that is not protected.
std::expected<void, std::string> delete_delta_file(const std::string& delta_path);

}  // namespace kestrav::smart_delete
