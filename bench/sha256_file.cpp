// Prints the SHA-256 digest of each file named on the command line, in sha256sum's layout,
// through the same routine the scans use.

#include <fmt/format.h>

#include "modules/fs_noatime/fs_noatime.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = kestrav::fs_noatime::sha256_file(argv[i]);
    if (!digest) {
      fmt::print(stderr, "bench_sha256_file: {}\n", digest.error());
      status = 1;
      continue;
    }
    fmt::print("{}  {}\n", *digest, argv[i]);
  }
  return status;
}
