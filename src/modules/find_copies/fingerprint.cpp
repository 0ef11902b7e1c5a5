// The content fingerprint. The chunk hashes are counted per bit position with a carry-save adder
// tree (Harley-Seal): sixteen chunk hashes fold into one word of weight 16 with fifteen
// full-adders of five word operations each, and those words go into vertical counters (one
// 64-bit plane per binary digit). The chunk hashes are computed sixteen at a time in vector
// code where the processor allows it. The result equals the per-bit definition exactly.

#include "modules/find_copies/fingerprint.h"

#include <array>
#include <bit>
#include <cmath>

namespace kestrav::find_copies {
namespace {

std::uint64_t chunk_at(const std::uint8_t* p) { return mixed_chunk_hash(p[0], p[1], p[2], p[3]); }

// The mixed hashes of sixteen whole chunks, as one plain loop over words that the compiler
// turns into vector code: SSE2 (every x86-64) in the baseline copy, AVX2 in a second copy that
// is used only where the processor has it.
[[gnu::always_inline]] inline void hash_block_body(const std::uint8_t* q, std::uint64_t* w) {
  for (int k = 0; k < 16; ++k) {
    const std::uint8_t* c = q + 4 * k;
    const std::uint32_t x =
        std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
    std::uint32_t h = kFnvOffsetBasis;
    h = (h ^ (x & 0xFFu)) * kFnvPrime;
    h = (h ^ ((x >> 8) & 0xFFu)) * kFnvPrime;
    h = (h ^ ((x >> 16) & 0xFFu)) * kFnvPrime;
    h = (h ^ (x >> 24)) * kFnvPrime;
    const std::uint64_t v = h;
    w[k] = v ^ (v * kGoldenRatio);
  }
}

void hash_block_baseline(const std::uint8_t* q, std::uint64_t* w) { hash_block_body(q, w); }

using HashBlock = void (*)(const std::uint8_t*, std::uint64_t*);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void hash_block_avx2(const std::uint8_t* q, std::uint64_t* w) { hash_block_body(q, w); }
HashBlock pick_hash_block() { return __builtin_cpu_supports("avx2") ? hash_block_avx2 : hash_block_baseline; }
#else
HashBlock pick_hash_block() { return hash_block_baseline; }
#endif

// The padded last chunk of a sample whose length is not a multiple of 4.
std::uint64_t tail_chunk(std::span<const std::uint8_t> sample) {
  std::array<std::uint8_t, 4> b{};
  const std::size_t full = sample.size() / 4 * 4;
  for (std::size_t i = full; i < sample.size(); ++i) b[i - full] = sample[i];
  return chunk_at(b.data());
}

// h gets the carries, l the sums of a + b + c, bit by bit.
inline void full_add(std::uint64_t& h, std::uint64_t& l, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t u = a ^ b;
  h = (a & b) | (u & c);
  l = u ^ c;
}

// Per-bit counters of any size: plane p holds binary digit p of every bit position's count.
struct VerticalCounter {
  static constexpr int kPlanes = 48;
  std::array<std::uint64_t, kPlanes> planes{};
  void add(std::uint64_t word) {
    for (int p = 0; word != 0 && p < kPlanes; ++p) {
      const std::uint64_t carry = planes[p] & word;
      planes[p] ^= word;
      word = carry;
    }
  }
  std::uint64_t count(int bit) const {
    std::uint64_t n = 0;
    for (int p = 0; p < kPlanes; ++p) n |= ((planes[p] >> bit) & 1u) << p;
    return n;
  }
};

}  // namespace

std::uint64_t content_simhash(std::span<const std::uint8_t> sample) {
  const std::size_t full_chunks = sample.size() / 4;
  const std::uint64_t chunks = (sample.size() + 3) / 4;
  if (chunks == 0) return 0;
  const std::uint8_t* p = sample.data();

  static const HashBlock hash_block = pick_hash_block();
  std::uint64_t ones = 0, twos = 0, fours = 0, eights = 0;
  VerticalCounter sixteens;
  std::size_t i = 0;
  for (; i + 16 <= full_chunks; i += 16) {
    std::uint64_t w[16];
    hash_block(p + i * 4, w);
    std::uint64_t twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteen;
    full_add(twos_a, ones, ones, w[0], w[1]);
    full_add(twos_b, ones, ones, w[2], w[3]);
    full_add(fours_a, twos, twos, twos_a, twos_b);
    full_add(twos_a, ones, ones, w[4], w[5]);
    full_add(twos_b, ones, ones, w[6], w[7]);
    full_add(fours_b, twos, twos, twos_a, twos_b);
    full_add(eights_a, fours, fours, fours_a, fours_b);
    full_add(twos_a, ones, ones, w[8], w[9]);
    full_add(twos_b, ones, ones, w[10], w[11]);
    full_add(fours_a, twos, twos, twos_a, twos_b);
    full_add(twos_a, ones, ones, w[12], w[13]);
    full_add(twos_b, ones, ones, w[14], w[15]);
    full_add(fours_b, twos, twos, twos_a, twos_b);
    full_add(eights_b, fours, fours, fours_a, fours_b);
    full_add(sixteen, eights, eights, eights_a, eights_b);
    sixteens.add(sixteen);
  }
  // The last few chunks (fewer than sixteen) go into counters of weight one.
  VerticalCounter rest;
  for (; i < full_chunks; ++i) rest.add(chunk_at(p + i * 4));
  if (sample.size() % 4 != 0) rest.add(tail_chunk(sample));

  std::uint64_t out = 0;
  for (int bit = 0; bit < 64; ++bit) {
    const std::uint64_t set = 16 * sixteens.count(bit) + 8 * ((eights >> bit) & 1u) + 4 * ((fours >> bit) & 1u) +
                              2 * ((twos >> bit) & 1u) + ((ones >> bit) & 1u) + rest.count(bit);
    // counter = set - (chunks - set) > 0
    if (2 * set > chunks) out |= std::uint64_t{1} << bit;
  }
  return out;
}

std::uint64_t content_simhash_plain(std::span<const std::uint8_t> sample) {
  std::array<std::int64_t, 64> counters{};
  for (std::size_t at = 0; at < sample.size(); at += 4) {
    std::array<std::uint8_t, 4> b{};
    for (std::size_t k = 0; k < 4 && at + k < sample.size(); ++k) b[k] = sample[at + k];
    const std::uint64_t v = mixed_chunk_hash(b[0], b[1], b[2], b[3]);
    for (int bit = 0; bit < 64; ++bit) counters[bit] += ((v >> bit) & 1u) ? 1 : -1;
  }
  std::uint64_t out = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if (counters[bit] > 0) out |= std::uint64_t{1} << bit;
  }
  return out;
}

double similarity_for_bits(int differing_bits) { return 1.0 + differing_bits * kSimilarityStep; }

double simhash_similarity(std::uint64_t a, std::uint64_t b) { return similarity_for_bits(std::popcount(a ^ b)); }

double round_similarity(double x) {
  const double r = std::round(x * 10'000.0) / 10'000.0;  // std::round: halves away from zero
  if (r < 0.0) return 0.0;
  if (r > 1.0) return 1.0;
  return r;
}

int max_differing_bits(double threshold) {
  int k = -1;
  while (k < 64 && similarity_for_bits(k + 1) >= threshold) ++k;
  return k;
}

}  // namespace kestrav::find_copies
