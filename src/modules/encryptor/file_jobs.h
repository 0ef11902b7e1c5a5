#pragma once
// The blocking jobs that encrypt or decrypt one file, shared by the single-file commands and the
// batches (which word a few failures differently).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "async_task/claim_registry.h"
#include "modules/encryptor/format.h"
#include "platform/durable_write.h"

namespace kestrav::encryptor {

enum class Flavor { single, batch };

struct FileOutcome {
  std::string output_path;
  std::uint64_t original_size = 0;
};

// Encrypts `path` into the path text + ".enc", written through a temporary; a taken name is
// never replaced: the output takes the first free name of the rename rule (report.pdf_1.enc,
// report.pdf_2.enc ...), which the answer names. Erases the source afterwards when asked; an
// erase that fails then answers NOT_ERASED, naming the encrypted file and why the source stays.
// The source and the output's name are claimed while the job runs.
Outcome<FileOutcome> encrypt_one(const std::string& path, const SecretBuffer& password, bool secure_erase,
                                 Flavor flavor, ClaimRegistry* claims = &ClaimRegistry::process());

// The claim of a job's paths, or the BUSY text naming what holds one of them.
Outcome<std::optional<Claim>> claim_paths(ClaimRegistry* claims, const std::vector<std::filesystem::path>& paths,
                                          std::string holder);

// The answer of an erase that failed after the encrypted file was complete.
std::string not_erased_text(std::string_view form, const std::string& output, const std::string& erase_failure);

// Decrypts `path` into `output` (its missing folders are created). The answer's size is the
// header's field as stored. With `free_names` the output never replaces anything: it takes
// `output` when that is free, else the next free name the source gives (the answer names the
// one taken); without, it replaces a file of its name.
Outcome<FileOutcome> decrypt_one(const std::string& path, const SecretBuffer& password,
                                 const std::filesystem::path& output, Flavor flavor,
                                 const platform::NameSource* free_names = nullptr,
                                 ClaimRegistry* claims = &ClaimRegistry::process());

// Reads the header of an encrypted file (for the batch's output names); nothing on any failure.
std::optional<EncryptedFileHeader> peek_header(const std::filesystem::path& path);

// The batch's output name for an encrypted file: the stored name when it is safe, else the
// input's final component without a trailing ".enc", else "decrypted".
std::string batch_output_name(const std::string& input_path, const std::optional<EncryptedFileHeader>& header);

}  // namespace kestrav::encryptor
