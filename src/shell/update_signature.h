#pragma once
// Checking an update against the updater's public key. Keys and signatures are in minisign's
// text forms:
//   public key file:  "untrusted comment: ...\n" + base64("Ed" | key id (8) | Ed25519 key (32))
//   signature file:   "untrusted comment: ...\n" + base64(alg (2) | key id (8) | signature (64)) + "\n"
//                     "trusted comment: TEXT\n" + base64(global signature (64) over signature | TEXT)
// The algorithm "ED" signs the BLAKE2b-512 digest of the file (minisign's default), "Ed" the file
// itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrav::shell {

struct UpdatePublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct UpdateSignature {
  bool prehashed = true;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Strict base64 (standard alphabet, padding required, no blanks).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The key from the base64 text of a whole public-key file (the form the settings hold).
std::expected<UpdatePublicKey, std::string> parse_public_key_setting(std::string_view base64_file);
// The key from the text of a public-key file.
std::expected<UpdatePublicKey, std::string> parse_public_key_file(std::string_view text);
// A signature from the text of a signature file.
std::expected<UpdateSignature, std::string> parse_signature_file(std::string_view text);

// The key id as minisign prints it ("CD70AF4FF7D4666C").
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Checks what can be checked before the file is there: the key id and the global signature over
// the signature and its trusted comment.
std::expected<void, std::string> verify_signature_envelope(const UpdatePublicKey& key, const UpdateSignature& sig);

// Checks the file signature of the file at `path` (read from disk after the download).
std::expected<void, std::string> verify_file_signature(const UpdatePublicKey& key, const UpdateSignature& sig,
                                                       const std::filesystem::path& path);

}  // namespace kestrav::shell
