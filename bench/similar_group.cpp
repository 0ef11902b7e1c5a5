// Groups N fingerprints in one bucket (random ones with planted near-copies and
// identical runs, sizes close enough to meet) with the indexed grouping and
// with the plain pair-by-pair loop, checks that both give the same groups, and
// prints both times and their ratio.

#include <chrono>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "modules/smart_delete/similar_scan.h"

using namespace kestrav::smart_delete;

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const double threshold = argc > 2 ? std::strtod(argv[2], nullptr) : 0.9;
  std::mt19937_64 rng(5101);
  std::vector<GroupItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i].size = 10'000 + rng() % 2'000;
    if (i > 0 && i % 10 == 0) {
      std::uint64_t fp = *items[rng() % i].fingerprint;
      for (int b = static_cast<int>(rng() % 7); b > 0; --b) fp ^= std::uint64_t{1} << (rng() % 64);
      items[i].fingerprint = fp;
    } else {
      items[i].fingerprint = rng();
    }
  }
  std::vector<std::vector<std::size_t>> buckets(1);
  for (std::size_t i = 0; i < n; ++i) buckets[0].push_back(i);

  using Clock = std::chrono::steady_clock;
  kestrav::CancelToken token;
  auto t0 = Clock::now();
  auto fast = group_similar_files(items, buckets, threshold, token);
  auto t1 = Clock::now();
  auto plain = group_similar_files_plain(items, buckets, threshold, token);
  auto t2 = Clock::now();
  bool same = fast.size() == plain.size();
  for (std::size_t g = 0; same && g < fast.size(); ++g) {
    same = fast[g].base == plain[g].base && fast[g].members == plain[g].members;
  }
  if (!same) {
    fmt::print(stderr,
               "bench_similar_group: the indexed grouping differs from "
               "the plain loop\n");
    return 1;
  }
  const double fast_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  const double plain_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  fmt::print(
      "grouping {} fingerprints (threshold {}): ours {:.1f} ms | plain "
      "loop {:.1f} ms ({:.1f}x), {} groups\n",
      n, threshold, fast_ms, plain_ms, fast_ms > 0 ? plain_ms / fast_ms : 0.0, fast.size());
  return 0;
}
