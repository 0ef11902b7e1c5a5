#pragma once
// AES-256-GCM over a stream. The payload of an encrypted file is one GCM message (ciphertext as
// long as the plaintext, then the 16-byte tag); these pieces produce and check it a chunk at a
// time, so that neither a file nor an archive ever has to fit in memory. Every chunk goes
// through the cipher in place, in one large call, in a buffer allocated once per job and reused.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/format.h"

namespace kestrav::encryptor {

// Bytes per cipher call and per read or write of the pipeline.
inline constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

using Tag = std::array<std::byte, kTagBytes>;

class GcmStream {
 public:
  enum class Direction { encrypt, decrypt };

  // Sets the cipher up with the 32-byte key and the nonce; the caller may wipe the key right
  // after (the context keeps its own schedule and cleanses it when it goes).
  static Outcome<GcmStream> start(Direction direction, const SecretBuffer& key, const Nonce& nonce);

  // Encrypts or decrypts `data` in place.
  Status update(std::span<std::byte> data);
  // Encryption only: ends the message and answers its tag.
  Outcome<Tag> finish();
  // Decryption only: whether the message's tag is `tag` (compared in constant time).
  bool verify(std::span<const std::byte> tag);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };
  GcmStream(Direction direction, std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx)
      : direction_(direction), ctx_(std::move(ctx)) {}

  Direction direction_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
};

// Encrypts what it is given into a durable output, right after the header already written
// there: plaintext gathers in one chunk buffer, which is encrypted in place and written out each
// time it is full. `io_text` words a failed write.
class SealingWriter {
 public:
  using IoText = std::function<std::string(const std::error_code&)>;
  SealingWriter(DurableFile& out, GcmStream cipher, IoText io_text, std::size_t chunk = kStreamChunk);

  // The free part of the chunk buffer (never empty): fill some of it, then call filled().
  std::span<std::byte> room() { return {buffer_.data() + used_, chunk_ - used_}; }
  Status filled(std::size_t n);
  // Copies `data` in, writing out each chunk that fills up.
  Status put(std::span<const std::byte> data);
  // Encrypts and writes what is left, then the tag.
  Status finish();

  // The plaintext bytes taken so far.
  std::uint64_t length() const { return length_; }

 private:
  Status flush();

  DurableFile& out_;
  GcmStream cipher_;
  IoText io_text_;
  std::size_t chunk_;
  SecretBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// Overwrites the header's size field of an output whose header (with a stored name of
// `name_bytes` bytes) starts at offset 0; for sizes known only once the payload is written.
platform::SysResult<void> patch_size_field(DurableFile& out, std::size_t name_bytes, std::uint64_t size);

}  // namespace kestrav::encryptor
