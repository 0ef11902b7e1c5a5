#pragma once
// The blocking jobs that encrypt or decrypt one file, shared by the single-file commands and the
// batches (which word a few failures differently).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "modules/encryptor/format.h"
#include "platform/durable_write.h"

namespace kestrav::encryptor {

enum class Flavor { single, batch };

struct FileOutcome {
  std::string output_path;
  std::uint64_t original_size = 0;
};

// Encrypts `path` into the path text + ".enc", written through a temporary so that an existing
// output survives a failure; erases the source afterwards when asked.
Outcome<FileOutcome> encrypt_one(const std::string& path, const SecretBuffer& password, bool secure_erase,
                                 Flavor flavor);

// Decrypts `path` into `output` (its missing folders are created). The answer's size is the
// header's field as stored. With `free_names` the output never replaces anything: it takes
// `output` when that is free, else the next free name the source gives (the answer names the
// one taken); without, it replaces a file of its name.
Outcome<FileOutcome> decrypt_one(const std::string& path, const SecretBuffer& password,
                                 const std::filesystem::path& output, Flavor flavor,
                                 const platform::NameSource* free_names = nullptr);

// Reads the header of an encrypted file (for the batch's output names); nothing on any failure.
std::optional<EncryptedFileHeader> peek_header(const std::filesystem::path& path);

// The batch's output name for an encrypted file: the stored name when it is safe, else the
// input's final component without a trailing ".enc", else "decrypted".
std::string batch_output_name(const std::string& input_path, const std::optional<EncryptedFileHeader>& header);

}  // namespace kestrav::encryptor
