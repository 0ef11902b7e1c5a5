// Drives the encryptor's own jobs for bench/encrypt.sh:
//
//   bench_encrypt_file stage FILE
//     The AES-256-GCM stage as the pipeline runs it: each chunk of FILE is read into the job's
//     reused buffer (untimed), then encrypted in place, and decrypted back, in one call each
//     (timed); the tag is checked at the end. Timed in the thread's processor time, as openssl
//     speed times itself (its user time), so that a busy machine does not count against either.
//     encrypt aes 0.25 s (4000 MiB/s) | decrypt aes 0.25 s (4000 MiB/s)
//
//   bench_encrypt_file whole FILE PLAIN
//     encrypt_file's job on FILE (into FILE.enc, or the free name it takes), then decrypt_file's
//     job on that into PLAIN: reads, Argon2id, the cipher, writes and the flushes of the durable
//     writes.
//
//   The modes that write files end their output with one "made PATH" line for each file a job
//   made, as the job's answer names it, for the script to remove.
//
//   bench_encrypt_file memory FILE PLAIN FOLDER
//     The same jobs and the folder job on FOLDER, each alone, printing the peak resident memory
//     above the idle driver (VmHWM, reset before each job):
//     idle 5.1 MiB | encrypt_file +70.3 MiB | decrypt_file +70.2 MiB | encrypt_folder +71.0 MiB | key derivation +64.5 MiB
//
//   bench_encrypt_file erase FOLDER
//     The folder job with the erase on FOLDER (a copy the script made), timing the erase alone:
//     from the pause point where it starts, once the archive is committed, to the "done" event.
//     pack+encrypt 1.234 s | erase 2.345 s

#include <time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/encryptor/erase.h"
#include "modules/encryptor/file_jobs.h"
#include "modules/encryptor/folder.h"
#include "modules/encryptor/format.h"
#include "modules/encryptor/stream.h"
#include "platform/fault_point.h"

namespace enc = kestrav::encryptor;
namespace platform = kestrav::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPassword = "benchmark password";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_encrypt_file: {}\n", what);
  std::exit(1);
}

int stage(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) die(platform::describe_error(file.error()));
  auto nonce = enc::random_nonce();
  auto salt = enc::random_salt();
  if (!nonce || !salt) die("random source failed");
  auto key = enc::derive_key(kPassword, *salt);
  if (!key) die(key.error());
  auto sealer = enc::GcmStream::start(enc::GcmStream::Direction::encrypt, *key, *nonce);
  auto opener = enc::GcmStream::start(enc::GcmStream::Direction::decrypt, *key, *nonce);
  if (!sealer || !opener) die("cipher set-up failed");

  // The job's buffer: allocated once and reused for every chunk.
  enc::SecretBuffer buffer(enc::kStreamChunk);
  std::span<std::byte> room(buffer.data(), buffer.capacity());
  double enc_s = 0, dec_s = 0;
  std::uint64_t total = 0;
  for (;;) {
    std::size_t used = 0;
    while (used < room.size()) {
      auto n = platform::read_some(*file, room.subspan(used));
      if (!n) die(platform::describe_error(n.error()));
      if (*n == 0) break;
      used += *n;
    }
    if (used == 0) break;
    auto chunk = room.first(used);
    double t = thread_seconds();
    if (auto e = sealer->update(chunk); !e) die(e.error());
    enc_s += thread_seconds() - t;
    t = thread_seconds();
    if (auto d = opener->update(chunk); !d) die(d.error());
    dec_s += thread_seconds() - t;
    total += used;
  }
  auto tag = sealer->finish();
  if (!tag || !opener->verify(*tag)) die("the tag did not verify");
  const double mib = static_cast<double>(total) / (1 << 20);
  fmt::print("encrypt aes {:.3f} s ({:.0f} MiB/s) | decrypt aes {:.3f} s ({:.0f} MiB/s)\n", enc_s, mib / enc_s, dec_s,
             mib / dec_s);
  return 0;
}

// Every file a job made, as its answer names it ("made PATH" lines after the figures), for the
// script to remove: an output takes a free name when its usual one is taken.
std::vector<std::string> g_made;

void print_made() {
  for (const auto& path : g_made) fmt::print("made {}\n", path);
}

// Answers the encrypted file's path.
std::string encrypt_file(const std::string& path, const enc::SecretBuffer& pw) {
  auto e = enc::encrypt_one(path, pw, false, enc::Flavor::single);
  if (!e) die("encrypt: " + e.error());
  g_made.push_back(e->output_path);
  return e->output_path;
}

void decrypt_file(const std::string& encrypted, const std::string& plain, const enc::SecretBuffer& pw) {
  auto d = enc::decrypt_one(encrypted, pw, plain, enc::Flavor::single);
  if (!d) die("decrypt: " + d.error());
  g_made.push_back(d->output_path);
}

int whole(const std::string& path, const std::string& plain) {
  const auto pw = enc::SecretBuffer::copy_of(kPassword);
  auto t = Clock::now();
  const std::string encrypted = encrypt_file(path, pw);
  double e = seconds_since(t);
  t = Clock::now();
  decrypt_file(encrypted, plain, pw);
  fmt::print("encrypt whole {:.3f} s | decrypt whole {:.3f} s\n", e, seconds_since(t));
  print_made();
  return 0;
}

// A field of /proc/self/status in KiB.
double status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      std::istringstream rest(line.substr(field.size() + 1));
      double kib = 0;
      rest >> kib;
      return kib;
    }
  }
  die(fmt::format("no {} in /proc/self/status", field));
}

// Peak resident memory of `job` above what was resident before it, in MiB.
template <class F>
double peak_above(double idle_kib, F&& job) {
  // "5" resets the peak to the present resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  job();
  return (status_kib("VmHWM") - idle_kib) / 1024;
}

int memory(const std::string& path, const std::string& plain, const std::string& folder) {
  const auto pw = enc::SecretBuffer::copy_of(kPassword);
  const double idle = status_kib("VmRSS");
  std::string encrypted;
  const double enc_peak = peak_above(idle, [&] { encrypted = encrypt_file(path, pw); });
  const double dec_peak = peak_above(idle, [&] { decrypt_file(encrypted, plain, pw); });
  const double folder_peak = peak_above(idle, [&] {
    enc::FolderJob job;
    job.path = folder;
    job.password = &pw;
    auto out = enc::encrypt_folder_job(job);
    if (!out) die("encrypt_folder: " + out.error());
    g_made.push_back(out->output_path);
  });
  const double kdf_peak = peak_above(idle, [&] {
    auto salt = enc::random_salt();
    if (!salt || !enc::derive_key(kPassword, *salt)) die("key derivation failed");
  });
  fmt::print(
      "idle {:.1f} MiB | encrypt_file +{:.1f} MiB | decrypt_file +{:.1f} MiB | encrypt_folder +{:.1f} MiB | "
      "key derivation alone +{:.1f} MiB\n",
      idle / 1024, enc_peak, dec_peak, folder_peak, kdf_peak);
  print_made();
  return 0;
}

Clock::time_point g_erase_start;

void note_erase_start(std::string_view step, void*) {
  if (step == "folder-erase-start") g_erase_start = Clock::now();
}

int erase(const std::string& folder) {
  const auto pw = enc::SecretBuffer::copy_of(kPassword);
  // As the program does: a durable note of each erase in progress in a data folder of its own.
  const std::filesystem::path notes = std::filesystem::path(folder).parent_path() / "erase-notes";
  enc::set_erase_note_folder(notes);
  platform::set_pause_hook(note_erase_start, nullptr);
  Clock::time_point done;
  enc::FolderJob job;
  job.path = folder;
  job.password = &pw;
  job.secure_erase = true;
  job.progress = [&done](const kestrav::ProgressEvent& e) {
    if (e.stage == "done") done = Clock::now();
  };
  const auto start = Clock::now();
  auto out = enc::encrypt_folder_job(job);
  if (!out) die("encrypt_folder: " + out.error());
  g_made.push_back(out->output_path);
  if (g_erase_start == Clock::time_point{} || done == Clock::time_point{}) die("no erase was timed");
  fmt::print("pack+encrypt {:.3f} s | erase {:.3f} s\n", std::chrono::duration<double>(g_erase_start - start).count(),
             std::chrono::duration<double>(done - g_erase_start).count());
  print_made();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stage" && argc == 3) return stage(argv[2]);
  if (mode == "whole" && argc == 4) return whole(argv[2], argv[3]);
  if (mode == "memory" && argc == 5) return memory(argv[2], argv[3], argv[4]);
  if (mode == "erase" && argc == 3) return erase(argv[2]);
  die("usage: bench_encrypt_file stage FILE | whole FILE PLAIN | memory FILE PLAIN FOLDER | erase FOLDER");
}
