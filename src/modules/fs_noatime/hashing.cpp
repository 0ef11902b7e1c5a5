// Sampled reads and SHA-256 digests.

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "modules/fs_noatime/fs_noatime.h"
#include "platform/file_ops.h"

namespace kestrav::fs_noatime {
namespace {

using platform::describe_error;

std::expected<platform::File, std::error_code> open_scan(const std::filesystem::path& path,
                                                         platform::FileStat* opened = nullptr) {
  return platform::open_for_reading(path, platform::ReadTarget::files_and_folders, opened);
}

// Reads into `out` until it holds `length` more bytes, a read returns 0 or a read fails.
// Answers the read error, if any; the bytes read stay in `out`.
std::error_code read_into(const platform::File& file, Bytes& out, std::uint64_t length) {
  const std::size_t start = out.size();
  while (out.size() - start < length) {
    const std::uint64_t want = std::min<std::uint64_t>(length - (out.size() - start), kPieceSize * 16);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(want));
    auto n =
        platform::read_some(file, std::as_writable_bytes(std::span(out.data() + at, static_cast<std::size_t>(want))));
    if (!n) {
      out.resize(at);
      return n.error();
    }
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return {};
}

// The SHA-256 implementation, fetched once: an implicit fetch on every digest takes a lock that
// the hashing threads of a scan would all queue on.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

// A read buffer of one piece, left uninitialised (it is always written before it is read).
std::unique_ptr<std::byte[]> piece_buffer() { return std::make_unique_for_overwrite<std::byte[]>(kPieceSize); }

// One piece buffer per thread: a scan hashes many files in a row on each of its threads.
std::byte* thread_piece_buffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer = piece_buffer();
  return buffer.get();
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr) != 1) ctx_.reset();
  }
  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t size) {
    if (ctx_ && size > 0) EVP_DigestUpdate(ctx_.get(), data, size);
  }
  std::expected<std::string, std::string> hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), md.data(), &len) != 1) {
      return std::unexpected(std::string("SHA-256 unavailable"));
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kDigits[md[i] >> 4]);
      out.push_back(kDigits[md[i] & 0x0F]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

std::expected<Bytes, std::error_code> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::uint64_t length) {
  auto file = open_scan(path);
  if (!file) return std::unexpected(file.error());
  // A position that cannot be set leaves the reads where they are.
  (void)platform::seek_to(*file, offset);
  Bytes out;
  if (length == 0) return out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize)));
  (void)read_into(*file, out, length);
  return out;
}

std::expected<Bytes, std::error_code> read_sample(const std::filesystem::path& path, std::uint64_t size) {
  if (size > kWholeSampleLimit) {
    Bytes out;
    out.reserve(3 * kPieceSize);
    for (std::uint64_t offset : {std::uint64_t{0}, size / 2, size - kPieceSize}) {
      auto piece = read_range(path, offset, kPieceSize);
      if (!piece) return std::unexpected(piece.error());
      out.insert(out.end(), piece->begin(), piece->end());
    }
    return out;
  }
  auto file = open_scan(path);
  if (!file) return std::unexpected(file.error());
  Bytes out;
  for (;;) {
    const std::size_t before = out.size();
    if (read_into(*file, out, kPieceSize)) break;
    if (out.size() == before) break;
  }
  return out;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  // The size of what was opened, so that no second lookup of the name is needed.
  platform::FileStat st;
  auto file = open_scan(path, &st);
  if (!file) return std::unexpected(fmt::format(" {}: {}", path.string(), describe_error(file.error())));
  if (st.size > kHashSizeLimit) return std::unexpected(fmt::format(">2GB: {}", path.string()));

  Sha256 sha;
  std::byte* const buffer = thread_piece_buffer();
  std::uint64_t total = 0;
  for (;;) {
    auto n = platform::read_some(*file, std::span(buffer, kPieceSize));
    // A digest of only part of the file would make different files look identical.
    if (!n) return std::unexpected(fmt::format(" {}: {}", path.string(), describe_error(n.error())));
    if (*n == 0) break;
    sha.update(buffer, *n);
    total += *n;
    // A short read that ends at the size the file had when it was opened is its end: the read
    // that would answer 0 is saved (most files of a scan take one read).
    if (*n < kPieceSize && total == st.size) break;
  }
  return sha.hex();
}

std::expected<std::string, std::string> sha256_partial(const std::filesystem::path& path) {
  platform::FileStat st;
  auto file = open_scan(path, &st);
  if (!file) return std::unexpected(fmt::format(": {}", describe_error(file.error())));
  const std::uint64_t size = st.size;

  Sha256 sha;
  std::array<unsigned char, 8> le{};
  for (int i = 0; i < 8; ++i) le[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
  sha.update(le.data(), le.size());

  // Both pieces through the one descriptor, into the thread's buffer of sha256_file; a read that
  // fails ends a piece as its end would.
  std::byte* const buffer = thread_piece_buffer();
  auto piece = [&](std::uint64_t length) {
    std::uint64_t got = 0;
    while (got < length) {
      auto n = platform::read_some(*file, std::span(buffer + got, static_cast<std::size_t>(length - got)));
      if (!n || *n == 0) break;
      got += *n;
    }
    sha.update(buffer, static_cast<std::size_t>(got));
  };
  piece(std::min(size, kPieceSize));
  if (size > kTailThreshold) {
    if (auto moved = platform::seek_to(*file, size - kPieceSize); !moved) {
      return std::unexpected(fmt::format("Seek : {}", describe_error(moved.error())));
    }
    piece(kPieceSize);
  }
  return sha.hex();
}

std::optional<std::string> hash_file_head(const std::filesystem::path& path) {
  auto file = open_scan(path);
  if (!file) return std::nullopt;
  Sha256 sha;
  std::vector<std::byte> buffer(kPieceSize);
  std::uint64_t total = 0;
  while (total < kHeadHashLimit) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    sha.update(buffer.data(), *n);
    total += *n;
  }
  auto hex = sha.hex();
  if (!hex) return std::nullopt;
  return *hex;
}

bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto fa = open_scan(a);
  auto fb = open_scan(b);
  if (!fa || !fb) return false;
  auto sa = platform::stat_file(*fa);
  auto sb = platform::stat_file(*fb);
  if (!sa || !sb || sa->size != sb->size) return false;
  std::vector<std::byte> ba(kPieceSize), bb(kPieceSize);
  for (;;) {
    auto na = platform::read_some(*fa, ba);
    if (!na) return false;
    std::size_t got = 0;
    while (got < *na) {
      auto nb = platform::read_some(*fb, std::span<std::byte>(bb.data() + got, *na - got));
      if (!nb || *nb == 0) return false;
      got += *nb;
    }
    if (*na == 0) {
      auto rest = platform::read_some(*fb, bb);
      return rest && *rest == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
  }
}

}  // namespace kestrav::fs_noatime
