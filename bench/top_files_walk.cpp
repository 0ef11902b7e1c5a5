// The largest-files walk beside gdu and du on the same warm tree.
//
//   cmake -DKESTRAV_BENCH=ON ... && ninja bench_top_files_walk
//   bench_top_files_walk [--tree=/path]   (default: a generated tree of 200,000 files)
//
// Each benchmark reports its wall time; "peak_rss_kib" is this process's peak resident size
// after the walk (for the peers, that of the child). The walk's memory stays bounded by the
// candidate set and the read-ahead window, whatever the tree's size.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "modules/disk_guard/top_files.h"

namespace fs = std::filesystem;

namespace {

// A tree of 20 × 20 × 5 folders with 100 sparse files each, sizes up to 1 MiB.
const std::string& tree() {
  static const std::string root = [] {
    if (const char* given = std::getenv("KESTRAV_BENCH_TREE")) return std::string(given);
    fs::path dir = fs::temp_directory_path() / "kestrav-bench-top-files";
    if (!fs::exists(dir / "done")) {
      std::mt19937 rng(1);
      std::uniform_int_distribution<std::uint64_t> size(0, 1 << 20);
      for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
          for (int c = 0; c < 5; ++c) {
            fs::path folder = dir / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) {
              fs::path file = folder / ("f" + std::to_string(f) + ".dat");
              std::ofstream(file).close();
              fs::resize_file(file, size(rng));
            }
          }
        }
      }
      std::ofstream(dir / "done").close();
    }
    return dir.string();
  }();
  return root;
}

long run_peer(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
}

void TopFilesWalk(benchmark::State& state) {
  kestrav::CancelToken token;
  for (auto _ : state) benchmark::DoNotOptimize(kestrav::disk_guard::largest_files(tree(), 200, token));
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_kib"] = static_cast<double>(ru.ru_maxrss);
}

void GduNonInteractive(benchmark::State& state) {
  long rss = 0;
  for (auto _ : state) rss = run_peer({"gdu", "-n", "-p", tree()});
  state.counters["peak_rss_kib"] = static_cast<double>(rss);
}

void DuSummary(benchmark::State& state) {
  long rss = 0;
  for (auto _ : state) rss = run_peer({"du", "-s", tree()});
  state.counters["peak_rss_kib"] = static_cast<double>(rss);
}

}  // namespace

// The tree is made, and warmed, before the first timed run.
BENCHMARK(TopFilesWalk)
    ->Setup([](const benchmark::State&) {
      run_peer({"du", "-s", tree()});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(GduNonInteractive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(DuSummary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
