/*
 * Turns a password and salt into a key, moves the header between fields and bytes, and reduces
 * paths to bare file names. Writer and reader must keep the same order and widths: version 1,
 * nonce 12, salt 32, name length 4, the name, then size 8, with integers little-endian. Each step
 * reports failure as text through Status or Outcome, and the header functions wrap the cause in
 * the text of the field concerned. A reader needs the header's salt before it can derive the key,
 * which is why the header is plain.
 */
#include "modules/encryptor/format.h"

#include <argon2.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "modules/encryptor/messages.h"
#include "platform/secure_random.h"
#include "text/utf8.h"

namespace kestrav::encryptor {
namespace {

// Lowest byte first: 258 with N = 4 gives 02 01 00 00. Bits above N bytes are dropped, so callers
// check the range first.
template <std::size_t N>
std::array<std::byte, N> le_bytes(std::uint64_t v) {
  std::array<std::byte, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t from_le(std::span<const std::byte> in) {
  std::uint64_t v = 0;
  // Starts at the last, most significant byte, so 02 01 00 00 builds up to 258.
  for (std::size_t i = in.size(); i-- > 0;) v = (v << 8) | std::to_integer<std::uint64_t>(in[i]);
  return v;
}

// Fills `out` completely from the file or fails with the I/O text (an early end included).
Status read_exact(const platform::File& file, std::span<std::byte> out) {
  while (!out.empty()) {
    auto n = platform::read_some(file, out);
    if (!n) return std::unexpected(platform::describe_error(n.error()));
    // A short read only shrinks the span and the loop goes on, but zero bytes means the end;
    // without this exit the loop would never finish.
    if (*n == 0) return std::unexpected(std::string(text::kUnexpectedEnd));
    out = out.subspan(*n);
  }
  return {};
}

// Always a failure. The header reader returns another expected type, so it takes the text out with
// error() and wraps it again.
Status field_failure(std::string_view form, const std::string& cause) {
  return std::unexpected(fmt::format(fmt::runtime(form), cause));
}

// Splits a path text on "/" and keeps the components a path parser would call names.
std::string_view last_name(std::string_view path) {
  std::string_view last;
  bool parent = false;
  std::size_t i = 0;
  // The bound includes path.size() so that the empty piece after a trailing "/" is visited and
  // skipped; i then becomes size + 1 and ends the loop. "a/b/." visits a, b and ".", and keeps b.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      parent = part == "..";
    }
    i = j + 1;
  }
  // Only a ".." in last place counts: "a/../b" gives b, while "a/.." gives an empty view. The view
  // points into the caller's text.
  return parent ? std::string_view() : last;
}

}  // namespace

Outcome<SecretBuffer> derive_key(std::string_view password, const Salt& salt) {
  SecretBuffer copy = SecretBuffer::copy_of(password);
  SecretBuffer key(kKeyBytes);
  // The header records none of these cost settings, so changing one yields other keys and existing
  // files no longer open.
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, kArgonLanes, copy.empty() ? nullptr : copy.data(),
                             copy.size(), salt.data(), salt.size(), key.data(), kKeyBytes);
  // Wiped before rc is looked at, so failure and success both pass through it.
  copy.wipe();
  if (rc != ARGON2_OK) {
    return std::unexpected(fmt::format(fmt::runtime(text::kDeriveFailed), argon2_error_message(rc)));
  }
  // Argon2 wrote through data(), which leaves size() at 0; without this GcmStream::start would
  // refuse the key for its length.
  key.resize(kKeyBytes);
  return key;
}

ByteSink file_sink(const platform::File& file) {
  // Captures the file by reference, so the file must outlive the sink.
  return [&file](std::span<const std::byte> data) -> Status {
    auto w = platform::write_all(file, data);
    if (!w) return std::unexpected(platform::describe_error(w.error()));
    return {};
  };
}

Status write_enc_header(const ByteSink& sink, const Nonce& nonce, const Salt& salt, std::string_view name,
                        std::uint64_t original_size) {
  const std::byte version[1] = {std::byte{kFormatVersion}};
  if (auto w = sink(version); !w) return field_failure(text::kVersionField, w.error());
  if (auto w = sink(nonce); !w) return field_failure(text::kNonceField, w.error());
  if (auto w = sink(salt); !w) return field_failure(text::kSaltField, w.error());
  // A longer length would lose its high bytes in the 4-byte field and the reader would misplace
  // everything after it.
  if (name.size() > UINT32_MAX) return field_failure(text::kNameLengthField, "name too long");
  auto length = le_bytes<4>(name.size());
  if (auto w = sink(length); !w) return field_failure(text::kNameLengthField, w.error());
  if (!name.empty()) {
    std::span<const std::byte> raw(reinterpret_cast<const std::byte*>(name.data()), name.size());
    if (auto w = sink(raw); !w) return field_failure(text::kNameField, w.error());
  }
  // The last field, at offset 49 plus the name's length, which is where patch_size_field later
  // overwrites it.
  auto size = le_bytes<8>(original_size);
  if (auto w = sink(size); !w) return field_failure(text::kSizeField, w.error());
  return {};
}

Outcome<EncryptedFileHeader> read_enc_header(const platform::File& source) {
  EncryptedFileHeader h;
  std::byte version[1];
  if (auto r = read_exact(source, version); !r)
    return std::unexpected(field_failure(text::kVersionField, r.error()).error());
  // Handed to the caller as read; no comparison with kFormatVersion is made here.
  h.version = std::to_integer<std::uint8_t>(version[0]);
  if (auto r = read_exact(source, h.nonce); !r)
    return std::unexpected(field_failure(text::kNonceField, r.error()).error());
  if (auto r = read_exact(source, h.salt); !r)
    return std::unexpected(field_failure(text::kSaltField, r.error()).error());
  std::array<std::byte, 4> length{};
  if (auto r = read_exact(source, length); !r) {
    return std::unexpected(field_failure(text::kNameLengthField, r.error()).error());
  }
  std::uint64_t n = from_le(length);
  // The length is untrusted: it must fit in what the file still holds before anything is reserved.
  constexpr std::uint64_t kBeforeName = 1 + 12 + 32 + 4;
  auto st = platform::stat_file(source);
  if (!st) return std::unexpected(field_failure(text::kNameField, platform::describe_error(st.error())).error());
  // The guard keeps the unsigned subtraction from wrapping. For a 60-byte file 11 bytes are left:
  // a name length of 20 is refused here, while 5 passes and the size field then fails, with only 6
  // of its 8 bytes present.
  std::uint64_t left = st->size > kBeforeName ? st->size - kBeforeName : 0;
  if (n > left) return std::unexpected(field_failure(text::kNameField, std::string(text::kUnexpectedEnd)).error());
  h.name.resize(static_cast<std::size_t>(n));
  if (n > 0) {
    std::span<std::byte> raw(reinterpret_cast<std::byte*>(h.name.data()), h.name.size());
    if (auto r = read_exact(source, raw); !r)
      return std::unexpected(field_failure(text::kNameField, r.error()).error());
  }
  std::array<std::byte, 8> size{};
  if (auto r = read_exact(source, size); !r) return std::unexpected(field_failure(text::kSizeField, r.error()).error());
  h.original_size = from_le(size);
  return h;
}

// GCM must not see the same nonce twice under one key, so each encryption needs a new one.
Outcome<Nonce> random_nonce() {
  Nonce n{};
  if (auto r = platform::fill_random(n); !r) return std::unexpected(r.error());
  return n;
}

Outcome<Salt> random_salt() {
  Salt s{};
  if (auto r = platform::fill_random(s); !r) return std::unexpected(r.error());
  return s;
}

std::string final_component(std::string_view path) { return std::string(last_name(path)); }

// Differs from final_component in replacing invalid UTF-8, so the result may not match the name on
// disk byte for byte.
std::string stored_name_for(std::string_view path) { return kestrav::text::lossy_utf8(last_name(path)); }

std::optional<std::string> safe_output_name(std::string_view stored) {
  // As the path rules parse it: "sub/" has the final component "" and "x/." has ".", so
  // neither names a file.
  std::string name = std::filesystem::path(kestrav::text::lossy_utf8(stored)).filename().string();
  // filename() has already cut leading folders, so "../../x" arrives as "x". A NUL is refused
  // because system calls would end the name there.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

}  // namespace kestrav::encryptor
