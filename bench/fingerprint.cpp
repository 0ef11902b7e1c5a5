// Fingerprints a file in 1 MiB samples, each read from the file as a scan reads a sample, on one
// core, and prints the XOR of the fingerprints. With --check, each sample's fingerprint is also
// computed step by step and a difference fails the run.

#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "modules/find_copies/fingerprint.h"

int main(int argc, char** argv) {
  bool check = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    check = true;
    first = 2;
  }
  if (first >= argc) {
    fmt::print(stderr, "usage: bench_fingerprint [--check] FILE...\n");
    return 2;
  }
  std::uint64_t all = 0;
  std::vector<std::uint8_t> sample(1 << 20);
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      fmt::print(stderr, "bench_fingerprint: cannot open {}\n", argv[i]);
      return 1;
    }
    for (;;) {
      in.read(reinterpret_cast<char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      std::span<const std::uint8_t> bytes(sample.data(), n);
      const std::uint64_t print = kestrav::find_copies::content_simhash(bytes);
      if (check && print != kestrav::find_copies::content_simhash_plain(bytes)) {
        fmt::print(stderr, "bench_fingerprint: the fingerprint differs from its definition in {}\n", argv[i]);
        return 1;
      }
      all ^= print;
    }
  }
  fmt::print("{:016x}\n", all);
  return 0;
}
