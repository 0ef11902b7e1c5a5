/*
 * Runs one operation over a list of paths in parallel chunks and gathers outputs, errors and
 * progress. run_batch fills a chunk with items whose touched files do not overlap, submits them to
 * the runtime's blocking pool and waits for the whole chunk before forming the next. Items that
 * share a file therefore never run at the same time.
 */
#include "modules/encryptor/batch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/messages.h"
#include "platform/processors.h"
#include "runtime/runtime.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressGap = std::chrono::milliseconds(100);

// Paths are compared as written, without asking the file system, so two spellings of one file
// count as different unless the sets hold resolved paths.
bool clashes(const TouchSet& a, const std::vector<TouchSet>& chunk) {
  for (const auto& other : chunk) {
    for (const auto& p : a) {
      if (std::find(other.begin(), other.end(), p) != other.end()) return true;
    }
  }
  return false;
}

void send(const BatchSpec& spec, std::uint64_t processed, std::uint64_t total, std::string_view stage) {
  if (!spec.progress) return;
  ProgressEvent e;
  e.task_id = spec.task_id;
  e.processed_files = processed;
  e.total_files = total;
  e.stage = std::string(stage);
  spec.progress(e);
}

}  // namespace

// Only the folder is resolved; the file name is put back as given, so a link in the last place is
// not followed and the file need not exist. If resolving fails, the folder is merely made
// absolute.
fs::path resolved_for_clash(const fs::path& path) {
  std::error_code ec;
  fs::path folder = folder_of(path);
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = fs::absolute(folder, ec);
  return resolved / path.filename();
}

// Between 1 and 8 items: 6 processors give 6, 16 give 8, and an unknown count, reported as 0,
// gives 4.
std::size_t batch_chunk_size() {
  std::size_t n = platform::logical_processors();
  if (n == 0) return 4;
  return std::min<std::size_t>(n, 8);
}

BatchResult run_batch(const BatchSpec& spec) {
  BatchResult result;
  const std::uint64_t total = spec.paths.size();
  const std::size_t chunk_size = batch_chunk_size();
  auto last_event = Clock::now();
  std::uint64_t processed = 0;
  std::size_t cursor = 0;

  while (cursor < spec.paths.size()) {
    // The next chunk: up to chunk_size items, ending before the first one that touches a file
    // another item of the chunk touches, so that those run one after the other in list order.
    std::vector<std::size_t> chunk;
    std::vector<TouchSet> touched;
    while (cursor < spec.paths.size() && chunk.size() < chunk_size) {
      TouchSet t = spec.touches ? spec.touches(spec.paths[cursor]) : TouchSet{};
      // The cursor has not moved yet, so the clashing item opens the next chunk. With A, B and a
      // third item touching A's file, the chunks are A, B and then the third. An empty chunk takes
      // its item unchecked, so every round advances.
      if (!chunk.empty() && clashes(t, touched)) break;
      touched.push_back(std::move(t));
      chunk.push_back(cursor++);
    }
    // Read once per chunk, before anything of it starts; the remaining items are covered by this
    // one error.
    if (spec.token.is_cancelled()) {
      result.errors.emplace_back(text::kCancelled);
      break;
    }

    std::vector<std::future<Outcome<std::string>>> jobs;
    for (std::size_t index : chunk) {
      // The task is shared because a packaged_task cannot be copied, and both this loop and the
      // pool's job hold it. The job keeps its own path but refers to `spec`, which must outlive
      // it.
      auto task = std::make_shared<std::packaged_task<Outcome<std::string>()>>(
          [&spec, path = spec.paths[index]]() { return spec.item(path); });
      jobs.push_back(task->get_future());
      if (!runtime::Runtime::get().blocking().submit([task] { (*task)(); })) {
        // No thread can take it: the future reports a broken promise below.
        task.reset();
      }
    }
    // Results are collected in list order, whichever job ends first, so outputs and errors keep
    // the order of the paths.
    for (auto& job : jobs) {
      try {
        auto out = job.get();
        if (out) {
          result.succeeded += 1;
          result.outputs.push_back(std::move(*out));
        } else {
          result.errors.push_back(out.error());
        }
      } catch (const std::future_error&) {
        result.errors.push_back(fmt::format(fmt::runtime(text::kJobEnded), "task was cancelled"));
      } catch (const std::exception& e) {
        // An exception from one item becomes an error text, and the other jobs are still
        // collected.
        result.errors.push_back(fmt::format(fmt::runtime(text::kJobEnded), std::string("task panicked: ") + e.what()));
      } catch (...) {
        result.errors.push_back(fmt::format(fmt::runtime(text::kJobEnded), "task panicked"));
      }
      // Failed items count as processed too.
      processed += 1;
      auto now = Clock::now();
      if (now >= last_event && now - last_event >= kProgressGap) {
        send(spec, processed, total, spec.stage);
        last_event = now;
      }
    }
  }
  // The closing event is not held back by the time gap; an empty list reports 0 of 0.
  send(spec, total, total, text::kStageDone);
  return result;
}

}  // namespace kestrav::encryptor
