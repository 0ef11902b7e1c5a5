#include "modules/encryptor/file_jobs.h"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/erase.h"
#include "modules/encryptor/messages.h"
#include "modules/encryptor/stream.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "platform/fault_point.h"
#include "text/utf8.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

std::string fmt_text(std::string_view form, auto&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<decltype(args)>(args)...);
}

std::string path_failure(std::string_view denied_form, std::string_view path, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return fmt_text(denied_form, path);
  return fmt_text(text::kPathFailed, path, platform::describe_error(ec));
}

std::string too_large(Flavor flavor, std::string_view single_form, std::string_view path, std::uint64_t size) {
  if (flavor == Flavor::batch) return fmt_text(text::kFileTooLarge, path, size >> 20);
  return fmt_text(single_form, size >> 20);
}

std::string_view denied_form(Flavor flavor) {
  return flavor == Flavor::batch ? text::kPermissionDenied : text::kAccessDenied;
}

// Folders made for an output, removed again (deepest first, only while empty) when the output
// must leave no trace.
class MadeFolders {
 public:
  // Makes `folder` with its missing parents, noting which of them did not exist.
  platform::SysResult<void> make(const fs::path& folder) {
    for (fs::path p = folder; !p.empty() && !platform::stat_path(p, false); p = p.parent_path()) {
      made_.push_back(p);
      if (p == p.parent_path()) break;
    }
    return platform::make_folders(folder);
  }
  void undo() {
    std::error_code ec;
    for (const auto& p : made_) fs::remove(p, ec);
    made_.clear();
  }

 private:
  std::vector<fs::path> made_;  // deepest first
};

bool exists(const std::string& path) { return platform::stat_path(path, true).has_value(); }

}  // namespace

Outcome<std::optional<Claim>> claim_paths(ClaimRegistry* claims, const std::vector<fs::path>& paths,
                                          std::string holder) {
  if (!claims) return std::optional<Claim>();
  auto got = claims->claim(paths, std::move(holder));
  if (!got) return std::unexpected(fmt_text(text::kBusy, got.error().wanted.string(), got.error().holder));
  return std::optional<Claim>(std::move(*got));
}

std::string not_erased_text(std::string_view form, const std::string& output, const std::string& erase_failure) {
  // A file with other names keeps its content for them: said in short.
  constexpr std::string_view kOtherNames = "FILE_HAS_OTHER_NAMES:";
  std::string reason = erase_failure;
  if (erase_failure.starts_with(kOtherNames)) {
    const auto open = erase_failure.rfind(" (");
    const auto names = open == std::string::npos ? std::string("2") : erase_failure.substr(open + 2);
    reason = fmt_text(text::kOtherNamesReason, names.substr(0, names.find(' ')));
  }
  return fmt_text(form, output, reason);
}

Outcome<FileOutcome> encrypt_one(const std::string& path, const SecretBuffer& password, bool secure_erase,
                                 Flavor flavor, ClaimRegistry* claims) {
  if (!exists(path)) return std::unexpected(fmt_text(text::kPathNotFound, path));
  // The source and the output's name are this job's until it ends: refused before anything is
  // read when another task holds one of them.
  const fs::path claimed_source = platform::resolve_user_item(path);
  auto claim = claim_paths(claims, {claimed_source, claimed_source.string() + ".enc"},
                           fmt_text(secure_erase ? "encrypt {} secure_erase=true" : "encrypt {}", path));
  if (!claim) return std::unexpected(claim.error());
  auto st = platform::stat_path(path, true);
  if (!st) {
    if (flavor == Flavor::batch)
      return std::unexpected(fmt_text(text::kPathFailed, path, platform::describe_error(st.error())));
    return std::unexpected(fmt_text(text::kMetadataFailed, platform::describe_error(st.error())));
  }
  if (st->size > kMaxSourceBytes) return std::unexpected(too_large(flavor, text::kSourceTooLarge, path, st->size));
  // A source that is to be erased afterwards and may not be: refused before anything is written.
  // A protected file is refused under any of its names (what the path names is looked at, links
  // not followed).
  if (secure_erase) {
    if (auto refused = file_guard::refuse_protected_target(path); !refused) return std::unexpected(refused.error());
  }

  platform::FileStat as_read;
  auto source = platform::open_for_reading(path, platform::ReadTarget::files_only, &as_read);
  if (!source) return std::unexpected(path_failure(denied_form(flavor), path, source.error()));

  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto salt = random_salt();
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_key(password.view(), *salt);
  if (!key) return std::unexpected(key.error());
  auto cipher = GcmStream::start(GcmStream::Direction::encrypt, *key, *nonce);
  key->wipe();
  if (!cipher) return std::unexpected(cipher.error());

  const std::string name = stored_name_for(path);
  const std::string wanted = path + ".enc";
  auto out = DurableFile::create(wanted);
  if (!out) return std::unexpected(path_failure(text::kAccessDenied, wanted, out.error()));
  // The size field says what the file system reported; it is corrected at the end should the
  // source have changed length meanwhile.
  if (auto h = write_enc_header(file_sink(out->file()), *nonce, *salt, name, st->size); !h)
    return std::unexpected(h.error());
  auto write_failure = [](const std::error_code& ec) {
    return fmt_text(text::kWritePayload, platform::describe_error(ec));
  };

  // Read a chunk, encrypt it, write it: the source is never whole in memory.
  SealingWriter sealed(*out, std::move(*cipher), write_failure);
  for (;;) {
    auto n = platform::read_some(*source, sealed.room());
    if (!n) return std::unexpected(path_failure(denied_form(flavor), path, n.error()));
    if (*n == 0) break;
    if (sealed.length() + *n > kMaxSourceBytes) {
      // It grew past the limit while it was read.
      return std::unexpected(too_large(flavor, text::kSourceTooLarge, path, kMaxSourceBytes + 1));
    }
    if (auto f = sealed.filled(*n); !f) return std::unexpected(f.error());
  }
  source->close();
  if (auto f = sealed.finish(); !f) return std::unexpected(f.error());
  const std::uint64_t length = sealed.length();
  if (length != st->size) {
    if (auto p = patch_size_field(*out, name.size(), length); !p) return std::unexpected(write_failure(p.error()));
  }
  // A taken name is never replaced: an earlier encrypted file may be the only copy left of a
  // source erased since. The output takes the first free name of the rename rule.
  const fs::path folder = folder_of(wanted);
  auto free = file_guard::free_names(wanted, folder);
  const platform::NameSource next = free ? free->source() : platform::NameSource{};
  auto named = out->commit_new(next);
  if (!named) {
    if (named.error() == std::errc::file_exists) {
      return std::unexpected(fmt_text(file_guard::msg::kDestConflict, folder.string()));
    }
    return std::unexpected(write_failure(named.error()));
  }
  // The path text as given, with the name taken.
  const std::string output = named->filename() == fs::path(wanted).filename()
                                 ? wanted
                                 : (fs::path(wanted).parent_path() / named->filename()).string();

  // Only now that the encrypted copy is durable may the source go.
  platform::pause_point("encrypt-erase-start");
  if (secure_erase) {
    // Only the file that was read, as it was read: one saved anew under its name, or changed
    // since, is not in the encrypted file and stays.
    if (auto e = secure_erase_file_as_read(path, as_read); !e) {
      return std::unexpected(not_erased_text(text::kNotErased, output, e.error()));
    }
  }
  return FileOutcome{output, length};
}

Outcome<FileOutcome> decrypt_one(const std::string& path, const SecretBuffer& password, const fs::path& output,
                                 Flavor flavor, const platform::NameSource* free_names, ClaimRegistry* claims) {
  if (!exists(path)) return std::unexpected(fmt_text(text::kPathNotFound, path));
  // The encrypted file and the output's name are this job's until it ends (an erase of the one,
  // or another writer of the other, waits for no one).
  auto claim = claim_paths(claims, {platform::resolve_user_item(path), platform::resolve_user_item(output)},
                           fmt_text("decrypt {}", path));
  if (!claim) return std::unexpected(claim.error());
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(fmt_text(text::kMetadataFailed, platform::describe_error(st.error())));
  if (st->size > kMaxEncryptedBytes)
    return std::unexpected(too_large(flavor, text::kEncryptedTooLarge, path, st->size));

  // The output replaces a file of its name; a protected one stays.
  if (auto refused = file_guard::refuse_protected(output); !refused) return std::unexpected(refused.error());

  auto source = platform::open_for_reading(path);
  if (!source) return std::unexpected(path_failure(denied_form(flavor), path, source.error()));
  auto header = read_enc_header(*source);
  if (!header) return std::unexpected(header.error());
  const std::uint64_t header_bytes = kFixedHeaderBytes + header->name.size();
  const std::uint64_t payload_limit = kMaxEncryptedBytes - std::min(header_bytes, kMaxEncryptedBytes);

  auto key = derive_key(password.view(), header->salt);
  if (!key) return std::unexpected(key.error());
  auto cipher = GcmStream::start(GcmStream::Direction::decrypt, *key, header->nonce);
  key->wipe();
  // Like a tag that does not verify: the empty text.
  if (!cipher) return std::unexpected(std::string());

  // The plaintext goes only into the private temporary, which takes the output's name once the
  // tag verified. A failure of the output is told only after that too, so that a wrong password
  // or a damaged file always answers the empty text and leaves nothing behind, not even the
  // output's folders.
  const std::string output_text = output.string();
  auto failure = [&](const std::error_code& ec) { return path_failure(text::kAccessDenied, output_text, ec); };
  std::optional<std::string> output_failure;
  MadeFolders made;
  if (fs::path parent = output.parent_path(); !parent.empty()) {
    if (auto m = made.make(parent); !m) {
      output_failure = fmt_text(text::kCreateFolder, platform::describe_error(m.error()));
    }
  }
  std::optional<DurableFile> out;
  if (!output_failure) {
    auto created = DurableFile::create(output);
    if (created) {
      out.emplace(std::move(*created));
    } else {
      output_failure = failure(created.error());
    }
  }
  auto leave_nothing = [&](std::string text) -> Outcome<FileOutcome> {
    out.reset();
    made.undo();
    return std::unexpected(std::move(text));
  };

  // Chunks are read into one buffer; the last 16 bytes read are held back, since the tag ends the
  // payload and the end shows only when a read finds nothing more.
  SecretBuffer buffer(kStreamChunk + kTagBytes);
  std::byte* const data = buffer.data();
  const std::size_t room = buffer.capacity();
  std::size_t used = 0;
  std::uint64_t taken = 0;
  bool at_end = false;
  while (!at_end) {
    while (used < room) {
      auto n = platform::read_some(*source, std::span<std::byte>(data + used, room - used));
      if (!n) return leave_nothing(fmt_text(text::kReadPayload, platform::describe_error(n.error())));
      if (*n == 0) {
        at_end = true;
        break;
      }
      taken += *n;
      if (taken > payload_limit) {
        // It grew past the limit while it was read.
        return leave_nothing(too_large(flavor, text::kEncryptedTooLarge, path, payload_limit + 1 + header_bytes));
      }
      used += *n;
    }
    if (used < kTagBytes) return leave_nothing(std::string());
    std::span<std::byte> body(data, used - kTagBytes);
    if (auto u = cipher->update(body); !u) return leave_nothing(std::string());
    if (out) {
      if (auto w = out->write(body); !w) {
        output_failure = failure(w.error());
        out.reset();
      }
    }
    if (!at_end) {
      std::memmove(data, data + body.size(), kTagBytes);
      used = kTagBytes;
    }
  }
  source->close();
  if (!cipher->verify(std::span<const std::byte>(data + used - kTagBytes, kTagBytes))) {
    return leave_nothing(std::string());
  }
  buffer.wipe();
  // Folders made for an output that then failed stay, as with any failed write.
  if (output_failure) return std::unexpected(*output_failure);
  if (free_names) {
    auto named = out->commit_new(*free_names);
    if (!named) {
      if (named.error() == std::errc::file_exists) {
        return std::unexpected(fmt_text(file_guard::msg::kDestConflict, output.parent_path().string()));
      }
      return std::unexpected(failure(named.error()));
    }
    return FileOutcome{kestrav::text::lossy_utf8(named->string()), header->original_size};
  }
  if (auto c = out->commit(); !c) return std::unexpected(failure(c.error()));
  return FileOutcome{kestrav::text::lossy_utf8(output_text), header->original_size};
}

std::optional<EncryptedFileHeader> peek_header(const fs::path& path) {
  auto source = platform::open_for_reading(path);
  if (!source) return std::nullopt;
  auto header = read_enc_header(*source);
  if (!header) return std::nullopt;
  return std::move(*header);
}

std::string batch_output_name(const std::string& input_path, const std::optional<EncryptedFileHeader>& header) {
  if (header && !header->name.empty()) {
    if (auto safe = safe_output_name(header->name)) return *safe;
  }
  std::string name = kestrav::text::lossy_utf8(final_component(input_path));
  if (name.empty()) return std::string(text::kDecryptedFallbackName);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".enc") == 0) name.resize(name.size() - 4);
  if (name.empty()) return std::string(text::kDecryptedFallbackName);
  return name;
}

}  // namespace kestrav::encryptor
