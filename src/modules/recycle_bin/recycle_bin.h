#pragma once
// The recycle bin as a whole: how many items it holds and how many bytes they take, and emptying
// it. On Linux it is the freedesktop.org Trash of platform/trash.h: the home trash and the
// per-volume ones; an item is identified by its path under a trash folder's files/.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dispatch/command.h"
#include "platform/trash.h"

namespace kestrav::recycle_bin {

inline constexpr std::string_view kModule = "recycle_bin";
inline constexpr std::string_view kEmptyAction = "empty";
inline constexpr std::string_view kEmptyDetail = "purged {} items, freed {} bytes, {} errors";
inline constexpr std::string_view kListFailed = "RECYCLEBIN_LIST_FAILED: {}";
inline constexpr std::string_view kPurgeFailed = "RECYCLEBIN_PURGE_FAILED: {}";
// A trash folder left alone because its files/ or info/ is a link or not the user's own folder.
inline constexpr std::string_view kTrashRefused = "RECYCLEBIN_TRASH_REFUSED: {}";
// The description inside kPurgeFailed: how many listed items remain, then the first failure.
inline constexpr std::string_view kPurgeFailedDetail = "{} of {} items could not be removed: {}";

struct RecycleBinStats {
  std::uint64_t item_count = 0;
  std::uint64_t total_size = 0;
  // False once a folder (measured by its entries, not as one size) or an item that could not be
  // measured completely is met.
  bool size_accurate = true;
};

struct RecycleBinEmptyResult {
  std::uint64_t purged = 0;  // items actually removed
  std::uint64_t freed = 0;   // their bytes, counted as total_size counts them
  std::vector<std::string> errors;
};

std::expected<RecycleBinStats, std::string> collect_stats(const platform::trash::Locations& where);
// Purges every listed item; the items that could not be removed stay listed and count nowhere.
std::expected<RecycleBinEmptyResult, std::string> purge_all(const platform::trash::Locations& where);

Json to_json(const RecycleBinStats& stats);
Json to_json(const RecycleBinEmptyResult& result);

Result recyclebin_stats(dispatch::Call& call);
Result recyclebin_empty(dispatch::Call& call);

}  // namespace kestrav::recycle_bin
