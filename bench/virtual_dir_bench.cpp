// Virtual folders and the real-file commands against the tools a user would compare them with,
// side by side in one run:
//   vdir_list of a folder linked to 10,000 files (nothing new to add)  vs  find F -type f
//   compute_file_md5 of a 2 GiB file, warm cache                        vs  md5sum
//   list_files_in_dir of a 100,000-file tree                            vs  find T -type f | LC_ALL=C sort
// Sizes can be lowered with KESTRAV_BENCH_LINKED_FILES, KESTRAV_BENCH_MD5_MIB and
// KESTRAV_BENCH_TREE_FILES. The fixtures live in one scratch folder that is removed at the end, or
// in $KESTRAV_BENCH_FIXTURES, where they are kept and reused by the next run (scripts/bench).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/virtual_dir/virtual_dir.h"
#include "platform/process.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
namespace vd = kestrav::virtual_dir;

namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::stoull(v) : fallback;
}

struct Scratch {
  Scratch() {
    if (const char* kept = std::getenv("KESTRAV_BENCH_FIXTURES"); kept && *kept) {
      root = kept;
      keep = true;
    } else {
      root = fs::temp_directory_path() / std::string("kestrav-bench-").append(std::to_string(::getpid()));
    }
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    if (!keep) fs::remove_all(root, ec);
  }
  fs::path root;
  bool keep = false;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Files spread over folders of 100 each.
// A tree is complete once its marker (beside it, so that it is not one of its files) exists.
fs::path make_tree(const std::string& name, std::size_t files) {
  const std::string sized = std::string(name).append("-").append(std::to_string(files));
  fs::path top = scratch().root / sized;
  fs::path done = scratch().root / std::string(sized).append(".done");
  if (fs::exists(done)) return top;
  fs::remove_all(top);
  for (std::size_t i = 0; i < files; ++i) {
    fs::path folder = top / std::string("d").append(std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / std::string("file_").append(std::to_string(i)).append(".txt")) << i;
  }
  std::ofstream(done).close();
  return top;
}

void run_peer(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    auto ran = kestrav::platform::run_captured(argv, std::chrono::minutes(10), 0);
    if (!ran || ran->exit_status != 0) state.SkipWithError("the peer tool failed");
  }
}

struct LinkedFixture {
  LinkedFixture() {
    folder = make_tree("linked", env_size("KESTRAV_BENCH_LINKED_FILES", 10'000));
    const fs::path db = scratch().root / "kestrav.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string().append(suffix));  // a fresh database
    auto s = kestrav::AppState::create(db.string());
    pool = s->db;
    vdir = (*vd::create_dir(pool, {"bench", std::nullopt}))["id"];
    (void)vd::link_dir(pool, {vdir, folder.string(), true, "", false});
    (void)vd::list_dir(pool, vdir);  // the first listing adds every reference
  }
  fs::path folder;
  std::shared_ptr<kestrav::db::Pool> pool;
  std::string vdir;
};

LinkedFixture& linked() {
  static LinkedFixture f;
  return f;
}

void BM_VdirListLinked_Ours(benchmark::State& state) {
  auto& f = linked();
  for (auto _ : state) benchmark::DoNotOptimize(vd::list_dir(f.pool, f.vdir));
}
void BM_VdirListLinked_Find(benchmark::State& state) {
  run_peer(state, {"find", linked().folder.string(), "-type", "f"});
}

fs::path md5_file() {
  const std::size_t mib = env_size("KESTRAV_BENCH_MD5_MIB", 2048);
  fs::path p = scratch().root / std::string("big-").append(std::to_string(mib)).append(".bin");
  if (fs::exists(p)) return p;
  fs::path part = std::string(p.string()).append(".part");
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    std::ofstream out(part, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  fs::rename(part, p);  // complete, or not there at all
  return p;
}

void BM_Md5_Ours(benchmark::State& state) {
  const std::string p = md5_file().string();
  (void)vd::compute_file_md5(p);  // warm the cache
  for (auto _ : state) benchmark::DoNotOptimize(vd::compute_file_md5(p));
}
void BM_Md5_Md5sum(benchmark::State& state) { run_peer(state, {"md5sum", md5_file().string()}); }

fs::path big_tree() { return make_tree("tree", env_size("KESTRAV_BENCH_TREE_FILES", 100'000)); }

void BM_ListFilesInDir_Ours(benchmark::State& state) {
  const std::string p = big_tree().string();
  for (auto _ : state) benchmark::DoNotOptimize(vd::list_files_in_dir(p));
}
void BM_ListFilesInDir_FindSort(benchmark::State& state) {
  run_peer(state, {"sh", "-c", "find \"$1\" -type f | LC_ALL=C sort", "sh", big_tree().string()});
}

}  // namespace

BENCHMARK(BM_VdirListLinked_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VdirListLinked_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListFilesInDir_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListFilesInDir_FindSort)->Unit(benchmark::kMillisecond)->UseRealTime();
