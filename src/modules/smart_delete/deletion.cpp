/*
 * Deletes a list of files one by one while adding up counts, freed bytes and errors for progress
 * events and the final result. The caller measures the sizes first and passes them to
 * run_smart_delete, which calls the supplied remove function for each file and carries on after a
 * failure. delete_as_seen is the guarded removal for one file, tying it to what the scan recorded.
 */
#include "modules/smart_delete/deletion.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/smart_delete/messages.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"

namespace kestrav::smart_delete {
namespace {

// Subtracting from the maximum first keeps the test itself from wrapping. With a two below the
// maximum and b = 5, the sum stays at the maximum instead of restarting near zero.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<void, std::string> delete_as_seen(const std::string& path, const SeenRow& row, bool to_trash) {
  file_guard::DeleteCheck base_check;
  // A row without a base, or one that is its own base, leaves the check empty: there is no second
  // file to compare.
  if (row.base_path && *row.base_path != path) {
    // Right before the file goes: the base it was found similar to is still the one scanned.
    base_check = [&](const platform::FileStat&) -> std::expected<void, std::string> {
      // Links are not followed, so a link now standing at the base's name is examined as itself.
      auto base = platform::stat_path(file_guard::to_long_path(*row.base_path), false);
      if (!base) return std::unexpected(fmt::format(fmt::runtime(msg::kBaseGone), path, *row.base_path));
      if (platform::compare_with_seen(row.base_seen, *base, nullptr)) {
        return std::unexpected(fmt::format(fmt::runtime(msg::kBaseChanged), path, *row.base_path));
      }
      return {};
    };
  }
  return file_guard::safe_delete(path, to_trash, base_check, row.seen);
}

std::vector<std::uint64_t> measure_file_sizes(const std::vector<std::string>& files) {
  std::vector<std::uint64_t> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    auto st = platform::stat_path(file_guard::to_long_path(f), true);
    // A zero keeps this list index for index with `files`, as run_smart_delete needs.
    out.push_back(st ? st->size : 0);
  }
  return out;
}

SmartDeleteResult run_smart_delete(const SmartDeleteRequest& request, const std::vector<std::uint64_t>& sizes,
                                   const DeleteOne& remove, const EmitProgress& emit) {
  using Clock = std::chrono::steady_clock;
  ProgressEvent event;
  event.task_id = request.task_id;
  event.total_files = request.files.size();
  for (std::uint64_t s : sizes) event.total_bytes = saturating_add(event.total_bytes, s);

  SmartDeleteResult result;
  auto last = Clock::now();
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    // A request with fewer rows than files gives the rest an empty row. `sizes` has no such
    // fallback and must cover every file.
    auto removed = remove(request.files[i], i < request.seen.size() ? request.seen[i] : SeenRow{});
    if (removed) {
      ++result.deleted;
      result.freed_bytes = saturating_add(result.freed_bytes, sizes[i]);
    } else {
      result.errors.push_back(removed.error());
    }
    // Failed files count as processed too, so progress advances although freed_bytes does not.
    ++event.processed_files;
    event.processed_bytes = saturating_add(event.processed_bytes, sizes[i]);
    if (Clock::now() - last >= std::chrono::milliseconds(100)) {
      event.stage = msg::kStageDeleting;
      emit(event);
      last = Clock::now();
    }
  }
  event.stage = msg::kStageDone;
  event.processed_files = event.total_files;
  event.processed_bytes = event.total_bytes;
  emit(event);
  return result;
}

}  // namespace kestrav::smart_delete
