#include "modules/smart_delete/similar_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "modules/find_copies/fingerprint.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "modules/smart_delete/messages.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"

namespace kestrav::smart_delete {
namespace {

using find_copies::max_differing_bits;
using find_copies::similarity_for_bits;

// Up to this many differing bits, candidates are looked up through the four 16-bit bands of the
// fingerprint; above it the size window is walked directly.
constexpr int kMaxBandedBits = 11;
// Smaller buckets are cheaper to walk than to index (each band's table has 65,536 slots).
constexpr std::size_t kMinBandedMembers = 512;
constexpr int kBands = 4;
constexpr int kBandBits = 16;

std::string formatted(std::string_view form, std::string_view a) { return fmt::format(fmt::runtime(form), a); }

struct Bucket {
  const std::vector<GroupItem>& items;
  const std::vector<std::size_t>& members;  // item indices in walk order
  double threshold;
  int max_bits;
};

// The members of one bucket that have a fingerprint, sorted by size (ties in bucket order), with
// lookups by size window and, for few differing bits, by fingerprint band.
//
// Bands: two fingerprints at most k bits apart differ in at most floor(k / 4) bits in at least one
// of the four 16-bit bands (else they would differ in 4 * (floor(k / 4) + 1) > k bits). So each
// band's value indexes the members, and a lookup visits the band values within that radius of the
// base's own: 1 value for k <= 3, 17 for k <= 7, 137 for k <= 11; each list is in size order, so
// only its part inside the size window is read.
class BucketIndex {
 public:
  explicit BucketIndex(const Bucket& b) : b_(b) {
    for (std::size_t pos = 0; pos < b.members.size(); ++pos) {
      if (b.items[b.members[pos]].fingerprint) sorted_.push_back(pos);
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [&](std::size_t x, std::size_t y) { return size_at(x) < size_at(y); });
    rank_.assign(b.members.size(), 0);
    prints_.resize(sorted_.size());
    for (std::size_t j = 0; j < sorted_.size(); ++j) {
      rank_[sorted_[j]] = j;
      prints_[j] = *b.items[b.members[sorted_[j]]].fingerprint;
    }
    next_.resize(sorted_.size() + 1);
    for (std::size_t j = 0; j <= sorted_.size(); ++j) next_[j] = j;

    banded_ = b.max_bits <= kMaxBandedBits && sorted_.size() >= kMinBandedMembers;
    if (!banded_) return;
    radius_ = b.max_bits / kBands;
    for (int band = 0; band < kBands; ++band) {
      Band& out = bands_[band];
      out.offsets.assign((std::size_t{1} << kBandBits) + 1, 0);
      for (std::uint64_t fp : prints_) ++out.offsets[key(fp, band) + 1];
      for (std::size_t k = 1; k < out.offsets.size(); ++k) out.offsets[k] += out.offsets[k - 1];
      out.entries.resize(sorted_.size());
      std::vector<std::uint32_t> fill(out.offsets.begin(), out.offsets.end() - 1);
      for (std::size_t j = 0; j < sorted_.size(); ++j) out.entries[fill[key(prints_[j], band)]++] = j;
    }
  }

  // Marks a bucket position used, so that lookups pass over it.
  void mark_used(std::size_t pos) {
    if (!b_.items[b_.members[pos]].fingerprint) return;
    next_[rank_[pos]] = rank_[pos] + 1;
  }

  // Every unused bucket position that may pass both tests against (size, fp): a superset that
  // the caller tests exactly. A position may be visited more than once.
  template <class F>
  void for_each_candidate(std::uint64_t size, std::uint64_t fp, F&& visit) {
    // Plain variables, not a structured binding: the lambda below uses them, and clang before 16
    // cannot capture a binding.
    const auto range = window(size);
    const std::size_t lo = range.first;
    const std::size_t hi = range.second;
    if (!banded_) {
      for (std::size_t j = find(lo); j < hi; j = find(j + 1)) visit(sorted_[j]);
      return;
    }
    auto read_list = [&](const Band& band, std::uint32_t value) {
      const auto first = band.entries.begin() + band.offsets[value];
      const auto last = band.entries.begin() + band.offsets[value + 1];
      for (auto at = std::lower_bound(first, last, lo); at != last && *at < hi; ++at) {
        if (next_[*at] == *at && std::popcount(prints_[*at] ^ fp) <= b_.max_bits) visit(sorted_[*at]);
      }
    };
    for (int band = 0; band < kBands; ++band) {
      const std::uint32_t own = key(fp, band);
      read_list(bands_[band], own);
      if (radius_ < 1) continue;
      for (int i = 0; i < kBandBits; ++i) {
        read_list(bands_[band], own ^ (1u << i));
        if (radius_ < 2) continue;
        for (int l = i + 1; l < kBandBits; ++l) read_list(bands_[band], own ^ (1u << i) ^ (1u << l));
      }
    }
  }

 private:
  struct Band {
    std::vector<std::uint32_t> offsets;  // value -> first entry; one more at the end
    std::vector<std::uint32_t> entries;  // indices into sorted_, grouped by value, in size order
  };

  static std::uint32_t key(std::uint64_t fp, int band) {
    return static_cast<std::uint32_t>((fp >> (band * kBandBits)) & 0xFFFFu);
  }
  std::uint64_t size_at(std::size_t pos) const { return b_.items[b_.members[pos]].size; }

  std::size_t find(std::size_t j) {
    std::size_t root = j;
    while (next_[root] != root) root = next_[root];
    while (next_[j] != root) j = std::exchange(next_[j], root);
    return root;
  }

  // The sorted range [lo, hi) of sizes that may pass; widened a little around the bounds so that
  // rounding never leaves out a size the exact test admits.
  std::pair<std::size_t, std::size_t> window(std::uint64_t size) const {
    const double t = (1.0 - b_.threshold) + 0.05;
    if (t >= 1.0) return {0, sorted_.size()};
    const double s = static_cast<double>(size);
    const double lower = s * (1.0 - t) * (1.0 - 1e-9) - 1.0;
    const double upper = s / (1.0 - t) * (1.0 + 1e-9) + 1.0;
    auto lo = std::partition_point(sorted_.begin(), sorted_.end(),
                                   [&](std::size_t pos) { return static_cast<double>(size_at(pos)) < lower; });
    auto hi = std::partition_point(lo, sorted_.end(),
                                   [&](std::size_t pos) { return static_cast<double>(size_at(pos)) <= upper; });
    return {static_cast<std::size_t>(lo - sorted_.begin()), static_cast<std::size_t>(hi - sorted_.begin())};
  }

  const Bucket& b_;
  std::vector<std::size_t> sorted_;    // bucket positions by size
  std::vector<std::size_t> rank_;      // bucket position -> index in sorted_
  std::vector<std::uint64_t> prints_;  // fingerprint by index in sorted_
  std::vector<std::size_t> next_;      // the next unused index in sorted_ (itself when unused)
  bool banded_ = false;
  int radius_ = 0;
  std::array<Band, kBands> bands_;
};

// Groups one bucket; false when cancelled part way.
bool group_bucket(const Bucket& b, std::vector<char>& used, const CancelToken& token, std::vector<IndexGroup>& out) {
  BucketIndex index(b);
  std::vector<std::size_t> found;
  std::vector<char> taken(b.members.size(), 0);
  for (std::size_t pos = 0; pos < b.members.size(); ++pos) {
    if (token.is_cancelled()) return false;
    const std::size_t a = b.members[pos];
    if (used[a] || !b.items[a].fingerprint) continue;
    const std::uint64_t fa = *b.items[a].fingerprint;
    found.clear();
    index.for_each_candidate(b.items[a].size, fa, [&](std::size_t other) {
      const std::size_t c = b.members[other];
      if (other == pos || used[c] || taken[other]) return;
      if (!sizes_close(b.items[a].size, b.items[c].size, b.threshold)) return;
      if (std::popcount(fa ^ *b.items[c].fingerprint) > b.max_bits) return;
      taken[other] = 1;
      found.push_back(other);
    });
    if (found.empty()) continue;
    std::sort(found.begin(), found.end());
    IndexGroup g;
    g.base = a;
    for (std::size_t other : found) {
      const std::size_t c = b.members[other];
      const double s = similarity_for_bits(std::popcount(fa ^ *b.items[c].fingerprint));
      g.members.emplace_back(c, s);
      g.similarity = std::max(g.similarity, s);
      used[c] = 1;
      index.mark_used(other);
    }
    used[a] = 1;
    index.mark_used(pos);
    out.push_back(std::move(g));
  }
  return true;
}

}  // namespace

bool sizes_close(std::uint64_t a, std::uint64_t b, double threshold) {
  const double sa = static_cast<double>(a), sb = static_cast<double>(b);
  const double large = std::max(sa, sb), small = std::min(sa, sb);
  const double tolerance = (1.0 - threshold) + 0.05;
  return (large - small) / large <= tolerance;
}

std::vector<Candidate> collect_similar_candidates(const std::string& folder, bool recursive, const WarningSink& warn) {
  std::vector<Candidate> out;
  platform::walk_tree(
      folder, {
                  .on_entry =
                      [&](const platform::WalkEntry& w) {
                        switch (w.entry.kind) {
                          case platform::EntryKind::folder:
                            return recursive ? platform::WalkStep::descend : platform::WalkStep::next;
                          case platform::EntryKind::file: {
                            Candidate c;
                            c.info = file_guard::make_file_info(std::filesystem::path(std::string(w.path)),
                                                                w.entry.size, w.entry.modified, 0, w.entry.accessed, 0);
                            c.open_path = std::string(w.path);
                            c.seen = file_guard::seen_listed(w.entry);
                            out.push_back(std::move(c));
                            break;
                          }
                          case platform::EntryKind::failed:
                            warn(formatted(msg::kEntryFailed, platform::describe_error(w.entry.error)));
                            break;
                          default:
                            break;
                        }
                        return platform::WalkStep::next;
                      },
                  .on_folder_error =
                      [&](std::string_view path, const std::error_code& ec) {
                        if (platform::is_access_denied(ec)) {
                          warn(formatted(msg::kListAccessDenied, path));
                        } else {
                          warn(fmt::format(fmt::runtime(msg::kListFailed), path, platform::describe_error(ec)));
                        }
                      },
              });
  return out;
}

std::vector<IndexGroup> group_similar_files(const std::vector<GroupItem>& items,
                                            const std::vector<std::vector<std::size_t>>& buckets, double threshold,
                                            const CancelToken& token) {
  std::vector<IndexGroup> out;
  std::vector<char> used(items.size(), 0);
  const int max_bits = max_differing_bits(threshold);
  for (const auto& members : buckets) {
    if (members.size() < 2) continue;
    if (!group_bucket(Bucket{items, members, threshold, max_bits}, used, token, out)) break;
  }
  return out;
}

std::vector<IndexGroup> group_similar_files_plain(const std::vector<GroupItem>& items,
                                                  const std::vector<std::vector<std::size_t>>& buckets,
                                                  double threshold, const CancelToken& token) {
  std::vector<IndexGroup> out;
  std::vector<char> used(items.size(), 0);
  for (const auto& bucket : buckets) {
    if (bucket.size() < 2) continue;
    for (std::size_t a : bucket) {
      if (token.is_cancelled()) return out;
      if (used[a] || !items[a].fingerprint) continue;
      IndexGroup g;
      g.base = a;
      for (std::size_t b : bucket) {
        if (b == a || used[b] || !items[b].fingerprint) continue;
        if (!sizes_close(items[a].size, items[b].size, threshold)) continue;
        const double s = find_copies::simhash_similarity(*items[a].fingerprint, *items[b].fingerprint);
        if (s < threshold) continue;
        g.members.emplace_back(b, s);
        used[b] = 1;
        g.similarity = std::max(g.similarity, s);
      }
      if (!g.members.empty()) {
        used[a] = 1;
        out.push_back(std::move(g));
      }
    }
  }
  return out;
}

std::vector<SimilarGroup> run_similar_scan(const std::string& folder, double threshold, bool recursive,
                                           const CancelToken& token, const WarningSink& warn) {
  std::vector<Candidate> candidates = collect_similar_candidates(folder, recursive, warn);
  std::erase_if(candidates, [](const Candidate& c) { return c.info.size == 0; });
  if (candidates.size() > kMaxCandidates) {
    candidates.resize(kMaxCandidates);
    warn(fmt::format(fmt::runtime(msg::kTruncated), kMaxCandidates));
  }

  // Buckets by extension, in the order their first file was met; no extension
  // and "" share one.
  std::vector<std::vector<std::size_t>> buckets;
  std::unordered_map<std::string, std::size_t> bucket_of;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto [it, fresh] = bucket_of.try_emplace(candidates[i].info.extension.value_or(""), buckets.size());
    if (fresh) buckets.emplace_back();
    buckets[it->second].push_back(i);
  }
  if (token.is_cancelled()) return {};

  std::vector<GroupItem> items(candidates.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        items[i].size = candidates[i].info.size;
                        if (token.is_cancelled()) continue;
                        auto sample = fs_noatime::read_sample(candidates[i].open_path, candidates[i].info.size);
                        if (sample) items[i].fingerprint = find_copies::content_simhash(*sample);
                      }
                    });
  if (token.is_cancelled()) return {};

  std::vector<SimilarGroup> out;
  for (const auto& g : group_similar_files(items, buckets, threshold, token)) {
    SimilarGroup group;
    group.base_file = candidates[g.base].info;
    group.base_seen = candidates[g.base].seen;
    for (const auto& [index, score] : g.members) {
      group.similar_files.push_back(SimilarFile{candidates[index].info, score, std::nullopt, candidates[index].seen});
    }
    group.similarity = g.similarity;
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace kestrav::smart_delete
