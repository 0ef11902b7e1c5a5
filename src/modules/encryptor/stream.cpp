/*
 * Encrypts or decrypts content in place with AES-256-GCM and writes sealed output in chunks.
 * GcmStream holds the OpenSSL context: start, then update for the data in order, then finish for
 * the tag when encrypting or verify when decrypting. SealingWriter collects plaintext in a buffer,
 * encrypts each full chunk there, writes it out, and appends the tag in its own finish.
 * patch_size_field fills in the header's size once it is known.
 */
#include "modules/encryptor/stream.h"

#include <cstring>

#include <fmt/format.h>

#include "modules/encryptor/messages.h"

namespace kestrav::encryptor {
namespace {

std::string cipher_error(std::string_view what) { return fmt::format(fmt::runtime(text::kCipherFailed), what); }

unsigned char* bytes(std::byte* p) { return reinterpret_cast<unsigned char*>(p); }
const unsigned char* bytes(const std::byte* p) { return reinterpret_cast<const unsigned char*>(p); }

// EVP lengths are ints: longer spans go through in slices.
constexpr std::size_t kCipherSlice = std::size_t{1} << 30;

}  // namespace

Outcome<GcmStream> GcmStream::start(Direction direction, const SecretBuffer& key, const Nonce& nonce) {
  if (key.size() != kKeyBytes) return std::unexpected(cipher_error("invalid key length"));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(cipher_error("cannot create the cipher context"));
  const int enc = direction == Direction::encrypt ? 1 : 0;
  // Three steps in a fixed order: choose the cipher, set the nonce length, then give key and
  // nonce, since the length must be settled before the nonce is read.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key.data()), bytes(nonce.data()), enc) != 1) {
    return std::unexpected(cipher_error("cannot set up AES-256-GCM"));
  }
  return GcmStream(direction, std::move(ctx));
}

// Overwrites the data with the result. When decrypting, the plaintext is unauthenticated until
// verify has returned true.
Status GcmStream::update(std::span<std::byte> data) {
  while (!data.empty()) {
    const std::size_t n = std::min(kCipherSlice, data.size());
    int out_len = 0;
    if (EVP_CipherUpdate(ctx_.get(), bytes(data.data()), &out_len, bytes(data.data()), static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(out_len) != n) {
      return std::unexpected(cipher_error(direction_ == Direction::encrypt ? "encryption failed" : "decryption failed"));
    }
    data = data.subspan(n);
  }
  return {};
}

// Encryption only. The final step yields no bytes in GCM, but it must run before the tag can be
// read.
Outcome<Tag> GcmStream::finish() {
  int tail = 0;
  unsigned char scratch[16];
  if (direction_ != Direction::encrypt || EVP_EncryptFinal_ex(ctx_.get(), scratch, &tail) != 1 || tail != 0) {
    return std::unexpected(cipher_error("encryption failed"));
  }
  Tag tag{};
  if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(tag.data())) != 1) {
    return std::unexpected(cipher_error("cannot read the tag"));
  }
  return tag;
}

bool GcmStream::verify(std::span<const std::byte> tag) {
  if (direction_ != Direction::decrypt || tag.size() != kTagBytes) return false;
  Tag copy{};
  // The control call takes a non-const pointer, hence the copy. The expected tag must be set
  // before the final step.
  std::memcpy(copy.data(), tag.data(), kTagBytes);
  if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, copy.data()) != 1) return false;
  int tail = 0;
  unsigned char scratch[16];
  // The final step compares the tag in constant time.
  return EVP_DecryptFinal_ex(ctx_.get(), scratch, &tail) == 1;
}

// chunk must be above 0, or put would have no room to copy into and would loop forever.
SealingWriter::SealingWriter(DurableFile& out, GcmStream cipher, IoText io_text, std::size_t chunk)
    : out_(out), cipher_(std::move(cipher)), io_text_(std::move(io_text)), chunk_(chunk), buffer_(chunk) {}

// After update the buffer holds ciphertext, and used_ is reset only once that is written. A writer
// that has failed must not be used again, as a second flush would encrypt the same block twice.
Status SealingWriter::flush() {
  if (used_ == 0) return {};
  std::span<std::byte> block(buffer_.data(), used_);
  if (auto c = cipher_.update(block); !c) return c;
  if (auto w = out_.write(block); !w) return std::unexpected(io_text_(w.error()));
  used_ = 0;
  return {};
}

// Counts n bytes the caller has already placed in room(); n must not exceed that room.
Status SealingWriter::filled(std::size_t n) {
  used_ += std::min(n, chunk_ - used_);
  length_ += n;
  if (used_ == chunk_) return flush();
  return {};
}

// With a chunk of 4, ten bytes go in as 4, 4 and 2: two flushes, and the last 2 wait for finish.
Status SealingWriter::put(std::span<const std::byte> data) {
  while (!data.empty()) {
    auto free = room();
    const std::size_t n = std::min(free.size(), data.size());
    std::memcpy(free.data(), data.data(), n);
    data = data.subspan(n);
    if (auto f = filled(n); !f) return f;
  }
  return {};
}

// The remainder goes first because the tag covers all ciphertext. Empty content produces the tag
// alone. Call it once.
Status SealingWriter::finish() {
  if (auto f = flush(); !f) return f;
  auto tag = cipher_.finish();
  if (!tag) return std::unexpected(tag.error());
  if (auto w = out_.write(*tag); !w) return std::unexpected(io_text_(w.error()));
  return {};
}

platform::SysResult<void> patch_size_field(DurableFile& out, std::size_t name_bytes, std::uint64_t size) {
  std::array<std::byte, 8> field{};
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = static_cast<std::byte>((size >> (8 * i)) & 0xFF);
  // 57 - 8 + name_bytes: a 10-byte name puts the field at offset 59. name_bytes must be the length
  // the header was written with. The seek moves the file position, so call this after the last
  // content write.
  if (auto s = platform::seek_to(out.file(), kFixedHeaderBytes - field.size() + name_bytes); !s) return s;
  return out.write(field);
}

}  // namespace kestrav::encryptor
