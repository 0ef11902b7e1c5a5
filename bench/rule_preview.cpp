// A rule's preview (recursive, "*.txt") beside find -type f -name '*.txt' on the same warm tree.
//
//   cmake -DKESTRAV_BENCH=ON ... && ninja bench_rule_preview
//   KESTRAV_BENCH_TREE=/path bench_rule_preview
//
// The tree holds fewer matching files than the preview's limit of 500, so both walk all of it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "modules/rule_engine/preview.h"

namespace {

std::string tree() {
  const char* given = std::getenv("KESTRAV_BENCH_TREE");
  return given ? std::string(given) : std::string();
}

void run_peer(const std::vector<std::string>& argv) {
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
  ::waitpid(pid, &status, 0);
}

void RulePreview(benchmark::State& state) {
  kestrav::rule_engine::RuleCreateRequest request;
  request.name = "bench";
  request.watch_path = tree();
  request.pattern = "*.txt";
  request.pattern_type = "glob";
  request.action_type = "copy";
  request.target_path = "/nonexistent-target";
  request.recursive = true;
  std::size_t found = 0;
  for (auto _ : state) {
    auto answer = kestrav::rule_engine::preview_rule(request);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    found = answer->size();
  }
  state.counters["files"] = static_cast<double>(found);
}

void FindTxt(benchmark::State& state) {
  for (auto _ : state) run_peer({"find", tree(), "-type", "f", "-name", "*.txt"});
}

}  // namespace

BENCHMARK(RulePreview)
    ->Setup([](const benchmark::State&) {
      run_peer({"find", tree(), "-type", "f", "-name", "*.txt"});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(FindTxt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
