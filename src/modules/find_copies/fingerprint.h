#pragma once
// The 64-bit content fingerprint (a SimHash) that judges whether two files hold nearly the same
// bytes, and the similarity of two fingerprints. Used by find copies and the similar-file scan.
//
// A sample is cut into 4-byte chunks (a short last chunk is padded with zero bytes and hashed
// whole); each chunk is hashed with 32-bit FNV-1a, widened and mixed with the golden-ratio
// constant, and bit i of the fingerprint is the majority of bit i over all chunks (a tie gives 0).

#include <cstdint>
#include <span>

namespace kestrav::find_copies {

inline constexpr std::uint32_t kFnvOffsetBasis = 0x811C9DC5u;
inline constexpr std::uint32_t kFnvPrime = 0x01000193u;
inline constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ull;
// The similarity lost per differing bit: 1/64, exact in a double.
inline constexpr double kSimilarityStep = -0.015625;

// The mixed hash of one 4-byte chunk.
constexpr std::uint64_t mixed_chunk_hash(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  std::uint32_t h = kFnvOffsetBasis;
  h = (h ^ b0) * kFnvPrime;
  h = (h ^ b1) * kFnvPrime;
  h = (h ^ b2) * kFnvPrime;
  h = (h ^ b3) * kFnvPrime;
  const std::uint64_t w = h;
  return w ^ (w * kGoldenRatio);
}

// The fingerprint of a sample; 0 for the empty sample. Counts the chunks' bits with bit-sliced
// counters, so one pass costs a few word operations per chunk.
std::uint64_t content_simhash(std::span<const std::uint8_t> sample);

// The same fingerprint computed step by step as defined (64 signed counters, one update per bit
// and chunk): the reference that content_simhash must always equal.
std::uint64_t content_simhash_plain(std::span<const std::uint8_t> sample);

// 1 - k/64 for k differing bits, computed as 1.0 + k * (-0.015625).
double similarity_for_bits(int differing_bits);

// The share of the 64 bit positions in which the two fingerprints agree.
double simhash_similarity(std::uint64_t a, std::uint64_t b);

// x rounded to four decimals (halves away from zero), kept within [0, 1].
double round_similarity(double x);

// The largest number of differing bits whose similarity is still >= threshold, or -1 when even
// equal fingerprints fall short.
int max_differing_bits(double threshold);

}  // namespace kestrav::find_copies
