#pragma once
// Read-only sampling and hashing for the scans that compare file contents. Every open leaves
// the file's last-access time alone where the system allows it, so that our own reads do not
// make cold files look recently used. Nothing here writes to a file.
//
// Reads are best-effort: a read that fails after the open ends the data as the end of the file
// does, except in sha256_file, whose digest must cover the whole file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrav::fs_noatime {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kPieceSize = 65'536;
inline constexpr std::uint64_t kWholeSampleLimit = 1'048'576;
inline constexpr std::uint64_t kTailThreshold = 131'072;
inline constexpr std::uint64_t kHashSizeLimit = 2'147'483'648;
inline constexpr std::uint64_t kHeadHashLimit = 67'108'864;

// Up to `length` bytes from `offset`; empty beyond the end. Fails only when the open fails.
std::expected<Bytes, std::error_code> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::uint64_t length);

// The fingerprint sample of a file whose size the caller knows: the whole file up to 1 MiB,
// else 64 KiB each from the start, the middle and the end.
std::expected<Bytes, std::error_code> read_sample(const std::filesystem::path& path, std::uint64_t size);

// The SHA-256 digest (64 lower-case hexadecimal characters) of a whole file of at most 2 GiB.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The SHA-256 digest of a file's size (8 bytes, least significant first), its first 64 KiB and,
// above 128 KiB, its last 64 KiB.
std::expected<std::string, std::string> sha256_partial(const std::filesystem::path& path);

// The SHA-256 digest of a file's first 64 MiB (the whole file when shorter), read in 64 KiB
// blocks. Nothing when the file cannot be opened or a read fails.
std::optional<std::string> hash_file_head(const std::filesystem::path& path);

// Whether two files hold the same bytes: equal sizes, then every byte compared up to the first
// difference. False when either cannot be read to its end.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrav::fs_noatime
