// Encrypts and then decrypts one file through the encryptor's pipeline (read, Argon2id, in-place
// AES-256-GCM, header and payload through the flushed temporary) and prints each stage's time:
//
//   bench_encrypt_file FILE OUTPUT.enc PLAIN.out
//   argon2 0.41 s | encrypt aes 0.35 s (2920 MiB/s) | encrypt whole 1.9 s | decrypt aes ... | decrypt whole ...
//
// The whole-file times include the reads, the writes and their flushes to the disk.

#include <chrono>

#include <fmt/format.h>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/format.h"

namespace enc = kestrav::encryptor;
namespace platform = kestrav::platform;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_encrypt_file: {}\n", what);
  std::exit(1);
}

enc::SecretBuffer read_all(const std::string& path, std::uint64_t skip, std::size_t extra) {
  auto file = platform::open_for_reading(path);
  if (!file) die(platform::describe_error(file.error()));
  auto st = platform::stat_file(*file);
  if (!st) die(platform::describe_error(st.error()));
  if (auto s = platform::seek_to(*file, skip); !s) die(platform::describe_error(s.error()));
  std::size_t size = static_cast<std::size_t>(st->size - skip);
  enc::SecretBuffer buffer(size + extra);
  while (buffer.size() < size) {
    auto n = platform::read_some(*file, buffer.spare().first(size - buffer.size()));
    if (!n) die(platform::describe_error(n.error()));
    if (*n == 0) break;
    buffer.resize(buffer.size() + *n);
  }
  return buffer;
}

void write_durably(const std::string& path, std::span<const std::byte> head, std::span<const std::byte> body) {
  auto out = enc::DurableFile::create(path);
  if (!out) die(platform::describe_error(out.error()));
  if (!head.empty()) {
    if (auto w = out->write(head); !w) die(platform::describe_error(w.error()));
  }
  if (auto w = out->write(body); !w) die(platform::describe_error(w.error()));
  if (auto c = out->commit(); !c) die(platform::describe_error(c.error()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: bench_encrypt_file FILE OUTPUT.enc PLAIN.out");
  const std::string source = argv[1], sealed = argv[2], plain = argv[3];
  const std::string_view password = "benchmark password";

  // Encryption.
  auto whole = Clock::now();
  enc::SecretBuffer data = read_all(source, 0, enc::kTagBytes);
  const std::uint64_t length = data.size();
  auto nonce = enc::random_nonce();
  auto salt = enc::random_salt();
  if (!nonce || !salt) die("random source failed");
  auto t = Clock::now();
  auto key = enc::derive_key(password, *salt);
  if (!key) die(key.error());
  double argon = seconds_since(t);
  t = Clock::now();
  if (auto e = enc::encrypt_in_place(*key, *nonce, data); !e) die(e.error());
  double enc_aes = seconds_since(t);
  std::vector<std::byte> header;
  enc::ByteSink sink = [&header](std::span<const std::byte> b) -> enc::Status {
    header.insert(header.end(), b.begin(), b.end());
    return {};
  };
  if (auto h = enc::write_enc_header(sink, *nonce, *salt, "bench", length); !h) die(h.error());
  write_durably(sealed, header, data.span());
  double enc_whole = seconds_since(whole);
  data.wipe();

  // Decryption.
  whole = Clock::now();
  auto file = platform::open_for_reading(sealed);
  if (!file) die(platform::describe_error(file.error()));
  auto parsed = enc::read_enc_header(*file);
  if (!parsed) die(parsed.error());
  file->close();
  enc::SecretBuffer payload = read_all(sealed, enc::kFixedHeaderBytes + parsed->name.size(), 0);
  auto key2 = enc::derive_key(password, parsed->salt);
  if (!key2) die(key2.error());
  t = Clock::now();
  if (auto d = enc::decrypt_in_place(*key2, parsed->nonce, payload); !d) die("decryption failed");
  double dec_aes = seconds_since(t);
  write_durably(plain, {}, payload.span());
  double dec_whole = seconds_since(whole);

  const double mib = static_cast<double>(length) / (1 << 20);
  fmt::print(
      "argon2 {:.3f} s | encrypt aes {:.3f} s ({:.0f} MiB/s) | encrypt whole {:.3f} s | decrypt aes {:.3f} s "
      "({:.0f} MiB/s) | decrypt whole {:.3f} s\n",
      argon, enc_aes, mib / enc_aes, enc_whole, dec_aes, mib / dec_aes, dec_whole);
  return 0;
}
