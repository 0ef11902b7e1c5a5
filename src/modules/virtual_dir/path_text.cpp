// Path texts as the references store them: both separators count, nothing is resolved.

#include <algorithm>
#include <chrono>
#include <thread>

#include "modules/virtual_dir/virtual_dir.h"
#include "platform/file_ops.h"
#include "platform/processors.h"

namespace kestrav::virtual_dir {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

struct Piece {
  std::size_t begin;
  std::size_t end;
};

// The components of a path, "." and empty pieces left out.
std::vector<Piece> pieces(std::string_view path) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start && path.substr(start, i - start) != ".") out.push_back({start, i});
  }
  return out;
}

}  // namespace

std::string last_component(std::string_view path) {
  auto p = pieces(path);
  if (p.empty()) return {};
  std::string_view last = path.substr(p.back().begin, p.back().end - p.back().begin);
  if (last == "..") return {};
  return std::string(last);
}

std::string last_component_or_whole(std::string_view path) {
  std::string name = last_component(path);
  return name.empty() ? std::string(path) : name;
}

std::optional<std::string> parent_text(std::string_view path) {
  auto p = pieces(path);
  if (p.empty()) return std::nullopt;
  std::string_view head = path.substr(0, p.back().begin);
  // Drop the separators (and "." pieces) between the parent and the last component, but keep
  // a root's own separator.
  auto rest = pieces(head);
  if (rest.empty()) {
    if (!head.empty() && is_separator(head.front())) return std::string(head.substr(0, 1));
    return std::string();
  }
  return std::string(head.substr(0, rest.back().end));
}

std::string slash_form(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::int64_t file_modified_secs(const std::string& path) {
  auto st = platform::stat_path(path.c_str(), true);
  if (!st) return 0;
  return st->mtime_sec >= 0 ? st->mtime_sec : 0;
}

bool path_is_readable(const std::string& path) { return platform::stat_path(path.c_str(), true).has_value(); }

void read_live_state(FileRef& ref) {
  auto st = platform::stat_path(ref.real_path.c_str(), true);
  ref.is_valid = st.has_value();
  ref.modified = st && st->mtime_sec >= 0 ? st->mtime_sec : 0;
}

namespace {

// Each read is one system call that mostly waits on the kernel's path lookup; a long list is
// split into runs read by a few threads, each writing only its own references' live fields.
constexpr std::size_t kRefsPerThread = 2048;
constexpr std::size_t kMaxStatThreads = 4;

std::size_t stat_threads(std::size_t refs) {
  return std::min({kMaxStatThreads, refs / kRefsPerThread, platform::logical_processors()});
}

void read_run(std::vector<FileRef>& refs, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) read_live_state(refs[i]);
}

}  // namespace

LiveStateReader::LiveStateReader(std::vector<FileRef>& refs) : refs_(refs) {
  const std::size_t threads = stat_threads(refs.size());
  if (threads < 2) return;
  const std::size_t run = (refs.size() + threads - 1) / threads;
  workers_.reserve(threads);
  for (std::size_t begin = 0; begin < refs.size(); begin += run) {
    workers_.emplace_back([&refs, begin, end = std::min(refs.size(), begin + run)] { read_run(refs, begin, end); });
  }
}

void LiveStateReader::wait() {
  if (done_) return;
  done_ = true;
  if (workers_.empty()) {
    read_run(refs_, 0, refs_.size());
    return;
  }
  for (auto& w : workers_) w.join();
}

void read_live_states(std::vector<FileRef>& refs) {
  const std::size_t threads = stat_threads(refs.size());
  if (threads < 2) {
    read_run(refs, 0, refs.size());
    return;
  }
  // The calling thread reads the first run itself.
  const std::size_t run = (refs.size() + threads - 1) / threads;
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  for (std::size_t begin = run; begin < refs.size(); begin += run) {
    workers.emplace_back([&refs, begin, end = std::min(refs.size(), begin + run)] { read_run(refs, begin, end); });
  }
  read_run(refs, 0, std::min(refs.size(), run));
}

}  // namespace kestrav::virtual_dir

namespace kestrav::virtual_dir {

std::int64_t unix_now() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

}  // namespace kestrav::virtual_dir
