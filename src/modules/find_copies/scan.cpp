/*
 * Walks the search folders on the calling thread into a list of candidates, then tests them in
 * parallel against the seed: by SHA-256 digests in exact mode, by fingerprint similarity
 * otherwise. A candidate that cannot be read is dropped, but a seed that cannot be read fails the
 * scan. Cancellation is polled between steps and yields a normal result with fewer or no matches,
 * so a caller must ask the token to tell it from a finished scan.
 */
#include "modules/find_copies/scan.h"

#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "modules/file_guard/file_guard.h"
#include "modules/find_copies/fingerprint.h"
#include "modules/find_copies/messages.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "text/utf8.h"

namespace kestrav::find_copies {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(100);

struct Candidate {
  std::string resolved;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint32_t modified_nsec = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<platform::BirthTime> btime{};
};

std::vector<Candidate> collect_candidates(const ScanInput& input, const CancelToken& token,
                                          ProgressThrottle& throttle) {
  std::vector<Candidate> out;
  // Used as a stack: given folders A and B, B and its subfolders are walked before A, so candidate
  // order is not request order.
  std::vector<std::string> stack(input.search_dirs.begin(), input.search_dirs.end());
  while (!stack.empty()) {
    if (token.is_cancelled()) break;
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto listing = platform::list_folder(folder, platform::FollowRoot::no);
    if (!listing) {
      // A denied folder is reported, any other listing failure is skipped silently, and the walk
      // goes on in both cases.
      if (platform::is_access_denied(listing.error())) {
        throttle.emit(fmt::format(fmt::runtime(msg::kStageWarning), msg::kSearchDirPermissionDenied,
                                  file_guard::to_display_path(text::lossy_utf8(folder))));
      }
      continue;
    }
    for (const auto& e : listing->entries) {
      if (token.is_cancelled()) return out;
      // Links, mount points, pipes, devices and unreadable entries are neither searched nor matched.
      if (e.kind == platform::EntryKind::folder) {
        if (input.recursive) stack.push_back(platform::join_path(folder, e.name));
        continue;
      }
      if (e.kind != platform::EntryKind::file) continue;
      // The cheap name test comes before the path is resolved. It expects the seed's extension to
      // be lowered already; when that is empty, files without an extension are the ones that pass.
      if (file_extension_lower(e.name) != input.seed.extension) continue;
      auto resolved = platform::canonical_path(platform::join_path(folder, e.name));
      if (!resolved) continue;
      std::string path = resolved->string();
      // Compares paths, not inodes, so another hard link to the seed stays a candidate.
      if (path == input.seed.resolved) continue;
      // Size, times and identity are those of the listing and are not read again, so a match
      // describes the file as the walk saw it, not as it was when hashed.
      out.push_back(Candidate{std::move(path), e.size, e.modified, e.modified_nsec, e.dev, e.ino, e.btime});
    }
  }
  return out;
}

Match make_match(const Candidate& c, MatchType type, double similarity) {
  Match m;
  m.entry.path = file_guard::to_display_path(text::lossy_utf8(c.resolved));
  m.entry.size = c.size;
  m.entry.modified = c.modified;
  m.entry.match_type = type;
  m.entry.similarity = similarity;
  m.resolved = c.resolved;
  m.dev = c.dev;
  m.ino = c.ino;
  m.btime = c.btime;
  m.mtime_sec = c.modified;
  m.mtime_nsec = c.modified_nsec;
  return m;
}

// Runs `test` for every candidate on the work-stealing pool; the matches in candidate order.
template <class F>
std::vector<Match> match_each(const std::vector<Candidate>& candidates, F&& test) {
  // One slot per candidate, each written by a single task, so the workers need no lock and the
  // order survives. The test itself runs on several threads at once and may only read what it
  // shares.
  std::vector<std::optional<Match>> slots(candidates.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) slots[i] = test(candidates[i]);
                    });
  std::vector<Match> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

// The count is stored before the flag, so a reader that sees matched set also sees the full count.
// After a cancel, candidates that were skipped count as processed too.
void finish_matching(ScanCounters& counters, std::size_t candidates) {
  counters.processed.store(candidates);
  counters.matched.store(true);
}

}  // namespace

// Starting one interval in the past lets the first event through, whatever its stage.
ProgressThrottle::ProgressThrottle(std::string task_id, Sink sink)
    : task_id_(std::move(task_id)), sink_(std::move(sink)), last_(Clock::now() - kInterval) {}

void ProgressThrottle::emit(std::string_view stage, std::uint64_t processed_files, std::uint64_t total_files) {
  const bool at_once = stage == msg::kStageDone || stage.starts_with("warning");
  {
    // The lock covers only the time check. The sink runs outside it, so emits from several threads
    // can reach the sink at the same time.
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    // A held-back event is dropped, not queued. Warnings restart the interval too: after one at 0
    // ms, a "hashing" event at 60 ms is lost and one at 100 ms goes out.
    if (!at_once && now - last_ < kInterval) return;
    last_ = now;
  }
  ProgressEvent e;
  e.task_id = task_id_;
  e.processed_files = processed_files;
  e.total_files = total_files;
  e.stage = std::string(stage);
  if (sink_) sink_(e);
}

std::string file_extension_lower(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || !text::is_valid_utf8(name)) return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  // Only ASCII letters are folded: "a.TAR.GZ" gives "gz", but an accented capital stays distinct
  // from its small form.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::expected<std::vector<Match>, std::string> find_copies_scan(const ScanInput& input, const CancelToken& token,
                                                                ProgressThrottle& throttle, ScanCounters& counters) {
  const std::vector<Candidate> candidates = collect_candidates(input, token, throttle);
  counters.total.store(candidates.size());

  // A cancelled walk leaves an incomplete list, so nothing from it is tested.
  if (token.is_cancelled()) {
    finish_matching(counters, candidates.size());
    return std::vector<Match>{};
  }

  std::vector<Match> matches;
  if (input.mode == MatchMode::exact) {
    auto whole = fs_noatime::sha256_file(input.seed.resolved);
    if (!whole) return std::unexpected(std::string(msg::kSeedReadFailed));
    // For seeds above one piece, a partial digest weeds out candidates of equal size before their
    // full hash is computed. Agreement there is not enough; the full digest still decides.
    std::optional<std::string> partial;
    if (input.seed.size > fs_noatime::kPieceSize) {
      auto p = fs_noatime::sha256_partial(input.seed.resolved);
      if (!p) return std::unexpected(std::string(msg::kSeedReadFailed));
      partial = std::move(*p);
    }
    matches = match_each(candidates, [&](const Candidate& c) -> std::optional<Match> {
      if (token.is_cancelled() || c.size != input.seed.size) return std::nullopt;
      if (partial) {
        auto p = fs_noatime::sha256_partial(c.resolved);
        if (!p || *p != *partial) return std::nullopt;
      }
      if (token.is_cancelled()) return std::nullopt;
      auto w = fs_noatime::sha256_file(c.resolved);
      if (!w || *w != *whole) return std::nullopt;
      return make_match(c, MatchType::identical, 0);
    });
  } else {
    auto sample = fs_noatime::read_sample(input.seed.resolved, input.seed.size);
    if (!sample) return std::unexpected(std::string(msg::kSeedReadFailed));
    const std::uint64_t seed_print = content_simhash(*sample);
    matches = match_each(candidates, [&](const Candidate& c) -> std::optional<Match> {
      if (token.is_cancelled()) return std::nullopt;
      auto s = fs_noatime::read_sample(c.resolved, c.size);
      if (!s || token.is_cancelled()) return std::nullopt;
      const double similarity = simhash_similarity(content_simhash(*s), seed_print);
      // The unrounded value is compared: 6 differing bits give 0.90625, which fails a threshold of
      // 0.9063 although it would be shown as 0.9063.
      if (similarity < input.threshold) return std::nullopt;
      return make_match(c, MatchType::similar, round_similarity(similarity));
    });
  }
  finish_matching(counters, candidates.size());
  return matches;
}

}  // namespace kestrav::find_copies
