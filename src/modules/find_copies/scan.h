#pragma once
// The find-copies scan: walk the search folders for files with the seed's extension, then keep
// those that equal the seed (same size, same digests) or whose fingerprint is similar enough.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/find_copies/types.h"

namespace kestrav::find_copies {

// The progress events of one call: "done" and warnings go out at once, any other stage only
// when 100 ms have passed since the last event that went out.
class ProgressThrottle {
 public:
  using Sink = std::function<void(const ProgressEvent&)>;
  ProgressThrottle(std::string task_id, Sink sink);
  void emit(std::string_view stage, std::uint64_t processed_files = 0, std::uint64_t total_files = 0);
  const std::string& task_id() const { return task_id_; }

 private:
  std::string task_id_;
  Sink sink_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_;
};

// Shared between the scan and the progress reporter.
struct ScanCounters {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> processed{0};
  std::atomic<bool> matched{false};  // set with `processed`, once matching has ended
};

struct Seed {
  std::string resolved;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::string extension;
  // Its identity and exact last-write time when it was checked.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::optional<platform::BirthTime> btime{};
};

struct ScanInput {
  Seed seed;
  std::vector<std::string> search_dirs;  // resolved, in request order
  bool recursive = true;
  MatchMode mode = MatchMode::exact;
  double threshold = 0;
};

// The text after the last "." of the path's file name with A-Z lowered ("" when there is none,
// the name ends in "." or is not valid UTF-8); ".bashrc" gives "bashrc".
std::string file_extension_lower(std::string_view path);

// The matches in candidate order, or "SEED_FILE_READ_FAILED".
std::expected<std::vector<Match>, std::string> find_copies_scan(const ScanInput& input, const CancelToken& token,
                                                                ProgressThrottle& throttle, ScanCounters& counters);

}  // namespace kestrav::find_copies
