#include "modules/encryptor/file_jobs.h"

#include <fmt/format.h>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/erase.h"
#include "modules/encryptor/messages.h"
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

struct ReadFailure {
  std::error_code error;   // set for an I/O failure
  std::uint64_t seen = 0;  // otherwise: the input grew past the limit to at least this much
};

// Reads the rest of `file` into a buffer with `extra` spare bytes. `expected` is the size the
// file system reported; a file that grows meanwhile is read on, but never past `limit`.
std::expected<SecretBuffer, ReadFailure> read_bounded(const platform::File& file, std::uint64_t expected,
                                                      std::uint64_t limit, std::size_t extra) {
  std::size_t room = static_cast<std::size_t>(std::min(expected, limit));
  SecretBuffer buffer(room + extra);
  for (;;) {
    while (buffer.size() < room) {
      auto n = platform::read_some(file, buffer.spare().first(room - buffer.size()));
      if (!n) return std::unexpected(ReadFailure{n.error(), 0});
      if (*n == 0) return buffer;
      buffer.resize(buffer.size() + *n);
    }
    std::byte probe[1];
    auto n = platform::read_some(file, probe);
    if (!n) return std::unexpected(ReadFailure{n.error(), 0});
    if (*n == 0) return buffer;
    if (buffer.size() + 1 > limit) return std::unexpected(ReadFailure{{}, buffer.size() + 1});
    // The file grew since its size was read: take more room, still bounded by the limit.
    room = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(room * 2, 1 << 20)));
    buffer.grow_to(room + extra);
    buffer.resize(buffer.size() + 1);
    buffer.span().back() = probe[0];
  }
}

bool exists(const std::string& path) { return platform::stat_path(path, true).has_value(); }

}  // namespace

Outcome<FileOutcome> encrypt_one(const std::string& path, const SecretBuffer& password, bool secure_erase,
                                 Flavor flavor) {
  if (!exists(path)) return std::unexpected(fmt_text(text::kPathNotFound, path));
  auto st = platform::stat_path(path, true);
  if (!st) {
    if (flavor == Flavor::batch)
      return std::unexpected(fmt_text(text::kPathFailed, path, platform::describe_error(st.error())));
    return std::unexpected(fmt_text(text::kMetadataFailed, platform::describe_error(st.error())));
  }
  if (st->size > kMaxSourceBytes) return std::unexpected(too_large(flavor, text::kSourceTooLarge, path, st->size));

  auto source = platform::open_for_reading(path);
  if (!source) return std::unexpected(path_failure(denied_form(flavor), path, source.error()));
  auto content = read_bounded(*source, st->size, kMaxSourceBytes, kTagBytes);
  if (!content) {
    if (content.error().error) return std::unexpected(path_failure(denied_form(flavor), path, content.error().error));
    return std::unexpected(too_large(flavor, text::kSourceTooLarge, path, content.error().seen));
  }
  source->close();
  const std::uint64_t length = content->size();

  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto salt = random_salt();
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_key(password.view(), *salt);
  if (!key) return std::unexpected(key.error());
  if (auto e = encrypt_in_place(*key, *nonce, *content); !e) return std::unexpected(e.error());
  key->wipe();

  const std::string name = stored_name_for(path);
  const std::string output = path + ".enc";
  auto out = DurableFile::create(output);
  if (!out) return std::unexpected(path_failure(text::kAccessDenied, output, out.error()));
  if (auto h = write_enc_header(file_sink(out->file()), *nonce, *salt, name, length); !h)
    return std::unexpected(h.error());
  auto write_failure = [](const std::error_code& ec) {
    return fmt_text(text::kWritePayload, platform::describe_error(ec));
  };
  if (auto w = out->write(content->span()); !w) return std::unexpected(write_failure(w.error()));
  if (auto c = out->commit(); !c) return std::unexpected(write_failure(c.error()));

  // Only now that the encrypted copy is durable may the source go.
  if (secure_erase) {
    if (auto e = secure_erase_file(path); !e) return std::unexpected(e.error());
  }
  return FileOutcome{output, length};
}

Outcome<FileOutcome> decrypt_one(const std::string& path, const SecretBuffer& password, const fs::path& output,
                                 Flavor flavor) {
  if (!exists(path)) return std::unexpected(fmt_text(text::kPathNotFound, path));
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(fmt_text(text::kMetadataFailed, platform::describe_error(st.error())));
  if (st->size > kMaxEncryptedBytes)
    return std::unexpected(too_large(flavor, text::kEncryptedTooLarge, path, st->size));

  auto source = platform::open_for_reading(path);
  if (!source) return std::unexpected(path_failure(denied_form(flavor), path, source.error()));
  auto header = read_enc_header(*source);
  if (!header) return std::unexpected(header.error());
  const std::uint64_t header_bytes = kFixedHeaderBytes + header->name.size();
  const std::uint64_t expected = st->size > header_bytes ? st->size - header_bytes : 0;
  auto payload = read_bounded(*source, expected, kMaxEncryptedBytes - std::min(header_bytes, kMaxEncryptedBytes), 0);
  if (!payload) {
    if (payload.error().error) {
      return std::unexpected(fmt_text(text::kReadPayload, platform::describe_error(payload.error().error)));
    }
    return std::unexpected(too_large(flavor, text::kEncryptedTooLarge, path, payload.error().seen + header_bytes));
  }
  source->close();

  auto key = derive_key(password.view(), header->salt);
  if (!key) return std::unexpected(key.error());
  if (auto d = decrypt_in_place(*key, header->nonce, *payload); !d) return std::unexpected(d.error());
  key->wipe();

  const std::string output_text = output.string();
  if (fs::path parent = output.parent_path(); !parent.empty()) {
    if (auto m = platform::make_folders(parent); !m) {
      return std::unexpected(fmt_text(text::kCreateFolder, platform::describe_error(m.error())));
    }
  }
  auto failure = [&](const std::error_code& ec) { return path_failure(text::kAccessDenied, output_text, ec); };
  auto out = DurableFile::create(output);
  if (!out) return std::unexpected(failure(out.error()));
  if (auto w = out->write(payload->span()); !w) return std::unexpected(failure(w.error()));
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
