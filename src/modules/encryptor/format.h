#pragma once
// The encrypted file format (docs/formats/encrypted_file.md): a plain header, then the content
// under AES-256-GCM with a key that Argon2id derives from the password and the header's salt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules/encryptor/secret.h"
#include "platform/file_ops.h"

namespace kestrav::encryptor {

using Status = std::expected<void, std::string>;
template <class T>
using Outcome = std::expected<T, std::string>;

using Nonce = std::array<std::byte, 12>;
using Salt = std::array<std::byte, 32>;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::uint8_t kFormatVersion = 0x01;
// Version, nonce, salt, name length and size: the header without its name.
inline constexpr std::size_t kFixedHeaderBytes = 57;

// Argon2id settings; the format fixes them.
inline constexpr std::uint32_t kArgonMemoryKib = 65'536;
inline constexpr std::uint32_t kArgonPasses = 3;
inline constexpr std::uint32_t kArgonLanes = 1;

struct EncryptedFileHeader {
  std::uint8_t version = kFormatVersion;
  Nonce nonce{};
  Salt salt{};
  std::string name;  // raw bytes as stored
  std::uint64_t original_size = 0;
};

// Argon2id(password, salt) -> 32-byte key. The password is copied into a buffer that is wiped
// on every path.
Outcome<SecretBuffer> derive_key(std::string_view password, const Salt& salt);

// Where header bytes go: an open file, a temporary output or a test double. Answers the I/O
// layer's error text when a write fails.
using ByteSink = std::function<Status(std::span<const std::byte>)>;
ByteSink file_sink(const platform::File& file);

Status write_enc_header(const ByteSink& sink, const Nonce& nonce, const Salt& salt, std::string_view name,
                        std::uint64_t original_size);

// Reads the header from a file positioned at its start; afterwards it is positioned at the
// first payload byte. The name length is checked against the bytes the file still holds before
// any room is reserved for the name.
Outcome<EncryptedFileHeader> read_enc_header(const platform::File& source);

// A fresh nonce or salt from the system's secure random source.
Outcome<Nonce> random_nonce();
Outcome<Salt> random_salt();

// The final file-name component of a path text, with "/" separators and "." components
// dropped: "dir/" gives "dir", "x/." gives "x"; "", "/", "." and a path ending in ".." give "".
std::string final_component(std::string_view path);

// The name recorded in a header for a source path: its final component as UTF-8, invalid
// sequences replaced by U+FFFD; empty when there is none.
std::string stored_name_for(std::string_view path);

// A stored name that is safe to use as a file name inside a chosen folder: the final component
// of the stored bytes read as UTF-8, as the path rules parse it. Nothing when that is empty
// (a name ending in "/"), "." (one ending in "/."), "..", or holds a NUL.
std::optional<std::string> safe_output_name(std::string_view stored);

}  // namespace kestrav::encryptor
