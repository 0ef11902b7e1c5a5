// Runs the whole similar-file scan job over a folder and prints the files per
// second.

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "modules/smart_delete/similar_scan.h"
#include "platform/folder_listing.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench_similar_scan FOLDER [THRESHOLD]\n");
    return 2;
  }
  const double threshold = argc > 2 ? std::strtod(argv[2], nullptr) : 0.9;
  std::size_t files = 0;
  // The count is finished before the clock starts, so this extra walk adds nothing to the measured
  // time. It counts entries of kind file as the walk reports them, whatever the scan later does
  // with them.
  kestrav::platform::walk_tree(argv[1], {.on_entry = [&](const kestrav::platform::WalkEntry& w) {
                                 if (w.entry.kind == kestrav::platform::EntryKind::file) ++files;
                                 return kestrav::platform::WalkStep::descend;
                               }});
  const auto t0 = std::chrono::steady_clock::now();
  auto groups = kestrav::smart_delete::run_similar_scan(argv[1], threshold, true, kestrav::CancelToken{},
                                                        [](const std::string&) {});
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The rate divides the walk's count by the scan's seconds, so 12,000 files in 1.5 s print as
  // 8000 files/s. An elapsed time of zero prints 0 instead of dividing by it.
  fmt::print("{} files, {} groups in {:.3f} s: {:.0f} files/s\n", files, groups.size(), s, s > 0 ? files / s : 0.0);
  return 0;
}
