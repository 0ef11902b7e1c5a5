/*
 * Measures and empties the trash folders. Both jobs begin with a fresh listing and weigh items by
 * the same rule, so the bytes reported as freed are comparable with the total shown before. Once
 * the listing has succeeded, an item that cannot be removed does not stop the purge: it becomes
 * part of the result. The two command handlers run this work through `call.blocking` and turn
 * exceptions into error answers, and emptying also leaves an activity log record.
 */
#include "modules/recycle_bin/recycle_bin.h"

#include <exception>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"

namespace kestrav::recycle_bin {
namespace {

namespace trash = platform::trash;

// What one item adds to the byte sum: a file's size when it was measured whole; a folder adds
// nothing, as the bin reports a folder by its entries rather than one size.
std::optional<std::uint64_t> counted_size(const trash::TrashEntry& e) {
  if (e.is_folder || !e.size_exact) return std::nullopt;
  return e.size;
}

std::expected<std::vector<trash::TrashEntry>, std::string> list_items(const trash::Locations& where) {
  auto items = trash::read_trash(where);
  if (!items) return std::unexpected(fmt::format(fmt::runtime(kListFailed), items.error()));
  return items;
}

}  // namespace

// One item without a countable size is enough to clear `size_accurate`. Files of 100 and 50 bytes
// plus a folder give 3 items, 150 bytes and false.
std::expected<RecycleBinStats, std::string> collect_stats(const trash::Locations& where) {
  auto items = list_items(where);
  if (!items) return std::unexpected(items.error());
  RecycleBinStats stats;
  stats.item_count = items->size();
  for (const auto& e : *items) {
    if (auto size = counted_size(e)) {
      stats.total_size += *size;
    } else {
      stats.size_accurate = false;
    }
  }
  return stats;
}

// Fails as a whole only when the listing fails. Otherwise it succeeds even if nothing could be
// removed, so callers must look at `errors`.
std::expected<RecycleBinEmptyResult, std::string> purge_all(const trash::Locations& where) {
  auto items = list_items(where);
  if (!items) return std::unexpected(items.error());
  RecycleBinEmptyResult result;
  std::vector<std::string> failures;
  for (const auto& e : *items) {
    auto purged = trash::purge_entry(e);
    if (!purged) {
      failures.push_back(purged.error());
      continue;
    }
    ++result.purged;
    // A removed folder raises `purged` but adds 0 here.
    result.freed += counted_size(e).value_or(0);
  }
  // Taken before the orphan failures join the list, so that it counts listed items only. With 5
  // items, 2 of them failing, and 1 orphan failure, the text says 2 of 5.
  const std::uint64_t remaining = failures.size();
  for (auto& f : trash::remove_orphan_info(where)) failures.push_back(std::move(f));
  // All these failures share one error line that quotes the first; each refused folder below gets
  // its own. Three failures and one refused folder make two errors.
  if (!failures.empty()) {
    std::string detail = fmt::format(fmt::runtime(kPurgeFailedDetail), remaining, items->size(), failures.front());
    result.errors.push_back(fmt::format(fmt::runtime(kPurgeFailed), detail));
  }
  // A trash folder whose files/ or info/ is a link (or not the user's) was neither listed nor
  // emptied: it is named here, since nothing in it was removed.
  for (const auto& refused : trash::refused_trash_dirs(where)) {
    result.errors.push_back(fmt::format(fmt::runtime(kTrashRefused), refused));
  }
  return result;
}

Json to_json(const RecycleBinStats& stats) {
  Json out = Json::object();
  out["item_count"] = stats.item_count;
  out["total_size"] = stats.total_size;
  out["size_accurate"] = stats.size_accurate;
  return out;
}

Json to_json(const RecycleBinEmptyResult& result) {
  Json out = Json::object();
  out["purged"] = result.purged;
  out["freed"] = result.freed;
  out["errors"] = result.errors;
  return out;
}

Result recyclebin_stats(dispatch::Call& call) {
  return call.blocking([&]() -> Result {
    try {
      auto stats = collect_stats(trash::default_locations());
      if (!stats) return std::unexpected(stats.error());
      return to_json(*stats);
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
}

Result recyclebin_empty(dispatch::Call& call) {
  // Fetched first, so nothing is deleted when there would be no database to log it in.
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  // Carries the typed result out of the lambda for the log. It stays empty when the listing failed
  // or the purge threw, and then nothing is logged.
  std::optional<RecycleBinEmptyResult> done;
  auto answer = call.blocking([&]() -> Result {
    try {
      auto result = purge_all(trash::default_locations());
      if (!result) return std::unexpected(result.error());
      // Set before the JSON is built, so a purge that happened is logged even if building the
      // answer throws.
      done = *result;
      return to_json(*result);
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
  if (done) {
    std::optional<std::string> error;
    // A single error marks the operation as unsuccessful in the log, even when items were purged.
    if (!done->errors.empty()) error = done->errors.front();
    activity_log::log_operation((*state)->db, kModule, kEmptyAction,
                                fmt::format(fmt::runtime(kEmptyDetail), done->purged, done->freed, done->errors.size()),
                                done->errors.empty(), error);
  }
  return answer;
}

}  // namespace kestrav::recycle_bin
