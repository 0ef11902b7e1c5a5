// Runs one duplicate scan through the library, as the command does, over the roots given:
//   bench_dup_scan DATABASE ROOT...
// The database keeps the digest cache between runs. Prints the number of groups and the waste.

#include <fmt/format.h>

#include "modules/disk_guard/duplicates.h"
#include "state/app_state.h"

int main(int argc, char** argv) {
  using namespace kestrav;
  if (argc < 3) {
    fmt::print(stderr, "usage: bench_dup_scan DATABASE ROOT...\n");
    return 2;
  }
  auto state = AppState::create(argv[1]);
  if (!state) {
    fmt::print(stderr, "bench_dup_scan: {}\n", state.error().text());
    return 1;
  }
  disk_guard::DupScanRequest request;
  std::vector<std::string> roots(argv + 2, argv + argc);
  auto result =
      disk_guard::run_duplicate_scan(state->db, request, roots, "bench", CancelToken(), [](const ProgressEvent&) {});
  if (!result) {
    fmt::print(stderr, "bench_dup_scan: {}\n", result.error());
    return 1;
  }
  std::uint64_t files = 0;
  for (const auto& g : result->groups) files += g.files.size();
  fmt::print("groups={} files={} wasted={}\n", result->groups.size(), files, result->total_wasted);
  return 0;
}
