// The recursive folder watcher beside inotifywait -m -r -e create on the same tree:
//   WatchStart / InotifywaitStart      watching the whole tree, until the watch is established
//   WatchCreated / InotifywaitCreated  files created in its leaf folders, from the first creation
//                                      until every one of them has reached the subscriber
// Our subscriber only notes which created paths it saw; inotifywait's lines are read by a thread
// of this program and noted the same way. A case fails when a created file is never reported.
//
//   cmake -DKESTRAV_BENCH=ON ... && ninja bench_folder_watch
//   KESTRAV_BENCH_TREE=/path KESTRAV_BENCH_FILES_PER_FOLDER=4 bench_folder_watch
//
// The leaf folders are the folders without sub-folders; the created files are removed again after
// every iteration (untimed).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/folder_watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

std::string tree() {
  const char* given = std::getenv("KESTRAV_BENCH_TREE");
  return given ? std::string(given) : std::string();
}

std::size_t files_per_folder() {
  const char* given = std::getenv("KESTRAV_BENCH_FILES_PER_FOLDER");
  return given ? std::stoull(given) : 4;
}

const std::vector<std::string>& leaf_folders() {
  static const std::vector<std::string> leaves = [] {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(tree()); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_directory()) continue;
      bool has_sub = false;
      for (const auto& e : fs::directory_iterator(it->path())) has_sub = has_sub || e.is_directory();
      if (!has_sub) out.push_back(it->path().string());
    }
    return out;
  }();
  return leaves;
}

std::vector<std::string> created_paths() {
  std::vector<std::string> out;
  for (const auto& folder : leaf_folders()) {
    for (std::size_t i = 0; i < files_per_folder(); ++i) out.push_back(folder + "/n" + std::to_string(i) + ".txt");
  }
  return out;
}

void create_all(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

void remove_all(const std::vector<std::string>& paths) {
  for (const auto& p : paths) ::unlink(p.c_str());
}

// The created paths seen so far, and the moment the last expected one arrived.
class Tally {
 public:
  explicit Tally(std::size_t expected) : expected_(expected) {}

  void see(std::string path) {
    std::lock_guard lock(mu_);
    if (seen_.insert(std::move(path)).second && seen_.size() == expected_) {
      done_at_ = Clock::now();
      cv_.notify_all();
    }
  }

  // The moment every expected path had been seen, or none when some never came.
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return seen_.size() >= expected_; })) return std::nullopt;
    return done_at_;
  }

  std::size_t seen() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

 private:
  const std::size_t expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::string> seen_;
  Clock::time_point done_at_;
};

std::unique_ptr<kestrav::platform::FolderWatch> start_ours(Tally* tally) {
  auto watch = kestrav::platform::watch_folder(tree(), true, [tally](const kestrav::platform::ChangeEvent& e) {
    if (tally && e.kind == kestrav::platform::ChangeKind::created) tally->see(e.paths.front().native());
  });
  return watch ? std::move(*watch) : nullptr;
}

// inotifywait -m -r -e create, printing one full path a line, with its lines fed to a tally.
class Inotifywait {
 public:
  explicit Inotifywait(Tally* tally) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execlp("inotifywait", "inotifywait", "-m", "-r", "-e", "create", "--format", "%w%f", tree().c_str(),
               static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    err_ = err[0];
    reader_ = std::thread([fd = out[0], tally] {
      std::string pending;
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
          if (tally) tally->see(pending.substr(start, nl - start));
        }
        pending.erase(0, start);
      }
      ::close(fd);
    });
  }

  // Until inotifywait says its watches are in place ("Watches established." on its error stream).
  bool established() {
    std::string text;
    char buf[256];
    while (text.find("established") == std::string::npos) {
      ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  ~Inotifywait() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (err_ >= 0) ::close(err_);
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::thread reader_;
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void WatchStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    auto watch = start_ours(nullptr);
    const auto ready = Clock::now();
    if (!watch) {
      state.SkipWithError("the watch could not start");
      return;
    }
    state.SetIterationTime(seconds_between(start, ready));
  }
}

void InotifywaitStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Inotifywait peer(nullptr);
    if (!peer.established()) {
      state.SkipWithError("inotifywait did not start");
      return;
    }
    state.SetIterationTime(seconds_between(start, Clock::now()));
  }
}

void report_lost(benchmark::State& state, Tally& tally, std::size_t expected) {
  std::string text = std::to_string(expected - tally.seen());
  text += " of ";
  text += std::to_string(expected);
  text += " created files never reported";
  state.SkipWithError(text.c_str());
}

void WatchCreated(benchmark::State& state) {
  const auto paths = created_paths();
  remove_all(paths);
  for (auto _ : state) {
    Tally tally(paths.size());
    auto watch = start_ours(&tally);
    if (!watch) {
      state.SkipWithError("the watch could not start");
      return;
    }
    const auto start = Clock::now();
    create_all(paths);
    const auto created = Clock::now();
    auto done = tally.wait();
    watch.reset();
    remove_all(paths);
    if (!done) {
      report_lost(state, tally, paths.size());
      return;
    }
    state.SetIterationTime(seconds_between(start, *done));
    // How long the last report came after the last file was made.
    state.counters["lag_ms"] = seconds_between(created, *done) * 1e3;
  }
  state.counters["files"] = static_cast<double>(paths.size());
}

void InotifywaitCreated(benchmark::State& state) {
  const auto paths = created_paths();
  remove_all(paths);
  for (auto _ : state) {
    Tally tally(paths.size());
    std::optional<Clock::time_point> done;
    Clock::time_point start, created;
    {
      Inotifywait peer(&tally);
      if (!peer.established()) {
        state.SkipWithError("inotifywait did not start");
        return;
      }
      start = Clock::now();
      create_all(paths);
      created = Clock::now();
      done = tally.wait();
    }
    remove_all(paths);
    if (!done) {
      report_lost(state, tally, paths.size());
      return;
    }
    state.SetIterationTime(seconds_between(start, *done));
    // How long the last report came after the last file was made.
    state.counters["lag_ms"] = seconds_between(created, *done) * 1e3;
  }
  state.counters["files"] = static_cast<double>(paths.size());
}

}  // namespace

BENCHMARK(WatchStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(InotifywaitStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(WatchCreated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(InotifywaitCreated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
