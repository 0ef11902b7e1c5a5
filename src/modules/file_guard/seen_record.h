#pragma once
// What a scan saw of an item, in the form its rows carry to the page and the page sends back
// with an action on the row, so that the action touches only the item the scan listed.
//
//   {"kind": "file", "dev": 2049, "ino": 1311, "btime": 1690000000, "btime_nsec": 5, "size": 5000,
//    "mtime": 1700000000, "mtime_nsec": 12}
//   {"kind": "folder", "dev": 2049, "ino": 1312, "btime": 1690000000, "btime_nsec": 7}
//
// A key left out is not compared; a folder carries its identity alone (what is inside it changes
// its time). The birth time ("btime", "btime_nsec": when the item was made) is written wherever
// the file system reports one: device and inode are handed out again at once after a delete, and
// the birth time tells the item the scan saw from one made afterwards under its numbers. A record
// without it compares by the rest. `null` is a row that recorded nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/file_guard/file_guard.h"
#include "platform/folder_listing.h"

namespace kestrav::file_guard {

// A regular file as a listing or a stat saw it.
SeenItem seen_regular(std::uint64_t dev, std::uint64_t ino, std::uint64_t size, std::int64_t mtime_sec,
                      std::int64_t mtime_nsec, std::optional<platform::BirthTime> btime = std::nullopt);
// A folder by its identity.
SeenItem seen_folder(std::uint64_t dev, std::uint64_t ino, std::optional<platform::BirthTime> btime = std::nullopt);
// An item as a stat saw it: a regular file as seen_regular, a folder as seen_folder, anything
// else by its identity alone (with its birth time).
SeenItem seen_stat(const platform::FileStat& st);
// An entry as a folder listing reported it: a folder by its identity, a file by its identity,
// size and last-write time (the time left out when it lies before 1970, which the listing
// does not tell exactly); anything else by its identity alone.
SeenItem seen_listed(const platform::DirEntry& entry);

Json seen_json(const SeenItem& seen);

// One record (null: nothing recorded). Unknown keys are ignored.
json::Read<SeenItem> read_seen(const Json& value);

// The optional list that a request sends beside its list of `count` paths, one record (or null)
// per path in the same order. Missing or null: nothing recorded for any path. A list of another
// length is refused (`name` names the field in the text), so that no record is applied to
// another path than its own.
json::Read<std::vector<SeenItem>> read_seen_list(const Json& value, std::size_t count, std::string_view name);

}  // namespace kestrav::file_guard
