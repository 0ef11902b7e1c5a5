/*
 * Turns what a stat or a folder listing reports about an item into a SeenItem, and carries that
 * record to JSON and back. seen_stat and seen_listed choose by kind and hand folders to
 * seen_folder, so both sources fill a folder's record alike. seen_json leaves out each optional
 * value that is empty, and read_seen takes the same keys back as optional ones, so an absent value
 * stays absent on the round trip. read_seen_list applies read_seen to a list that must match a
 * request's paths by position.
 */
#include "modules/file_guard/seen_record.h"

#include <fmt/format.h>

namespace kestrav::file_guard {
namespace {

constexpr std::string_view kFile = "file";
constexpr std::string_view kFolder = "folder";

}  // namespace

SeenItem seen_regular(std::uint64_t dev, std::uint64_t ino, std::uint64_t size, std::int64_t mtime_sec,
                      std::int64_t mtime_nsec, std::optional<platform::BirthTime> btime) {
  SeenItem seen;
  seen.kind = platform::FileKind::regular;
  seen.dev = dev;
  seen.ino = ino;
  seen.size = size;
  seen.mtime_sec = mtime_sec;
  seen.mtime_nsec = mtime_nsec;
  seen.btime = btime;
  return seen;
}

SeenItem seen_folder(std::uint64_t dev, std::uint64_t ino, std::optional<platform::BirthTime> btime) {
  SeenItem seen;
  seen.kind = platform::FileKind::directory;
  seen.dev = dev;
  seen.ino = ino;
  seen.btime = btime;
  return seen;
}

SeenItem seen_stat(const platform::FileStat& st) {
  if (st.kind == platform::FileKind::regular) {
    return seen_regular(st.dev, st.ino, st.size, st.mtime_sec, st.mtime_nsec, st.btime);
  }
  if (st.kind == platform::FileKind::directory) return seen_folder(st.dev, st.ino, st.btime);
  // Neither file nor folder: `kind` keeps its default, and size and time stay empty because they
  // are not filled here.
  SeenItem seen;
  seen.dev = st.dev;
  seen.ino = st.ino;
  seen.btime = st.btime;
  return seen;
}

SeenItem seen_listed(const platform::DirEntry& entry) {
  if (entry.kind == platform::EntryKind::folder) return seen_folder(entry.dev, entry.ino, entry.btime);
  SeenItem seen;
  seen.dev = entry.dev;
  seen.ino = entry.ino;
  seen.btime = entry.btime;
  if (entry.kind != platform::EntryKind::file) return seen;
  seen.kind = platform::FileKind::regular;
  seen.size = entry.size;
  // Seconds and nanoseconds are set together or not at all, so seen_json writes either both time
  // keys or neither.
  if (entry.modified > 0) {
    seen.mtime_sec = entry.modified;
    seen.mtime_nsec = entry.modified_nsec;
  }
  return seen;
}

Json seen_json(const SeenItem& seen) {
  Json out = Json::object();
  if (seen.kind == platform::FileKind::regular) out["kind"] = kFile;
  if (seen.kind == platform::FileKind::directory) out["kind"] = kFolder;
  if (seen.dev) out["dev"] = *seen.dev;
  if (seen.ino) out["ino"] = *seen.ino;
  if (seen.btime) {
    out["btime"] = seen.btime->sec;
    out["btime_nsec"] = seen.btime->nsec;
  }
  if (seen.size) out["size"] = *seen.size;
  if (seen.mtime_sec) out["mtime"] = *seen.mtime_sec;
  if (seen.mtime_nsec) out["mtime_nsec"] = *seen.mtime_nsec;
  return out;
}

json::Read<SeenItem> read_seen(const Json& value) {
  SeenItem seen;
  if (value.is_null()) return seen;
  json::Record r(value, "Seen");
  const auto kind = r.get_opt<std::string>("kind");
  seen.dev = r.get_opt<std::uint64_t>("dev");
  seen.ino = r.get_opt<std::uint64_t>("ino");
  seen.size = r.get_opt<std::uint64_t>("size");
  seen.mtime_sec = r.get_opt<std::int64_t>("mtime");
  seen.mtime_nsec = r.get_opt<std::int64_t>("mtime_nsec");
  // The birth time counts only whole: its seconds and its nanoseconds (below one second).
  const auto btime = r.get_opt<std::int64_t>("btime");
  const auto btime_nsec = r.get_opt<std::uint32_t>("btime_nsec");
  // One half without the other is refused, and so is a nanosecond count of 1000000000, which would
  // be a whole further second; 999999999 is the highest accepted.
  if (btime.has_value() != btime_nsec.has_value() || (btime_nsec && *btime_nsec >= 1'000'000'000u)) {
    r.fail("`btime` and `btime_nsec` go together, the nanoseconds below one second");
  } else if (btime) {
    seen.btime = platform::BirthTime{*btime, *btime_nsec};
  }
  // A record without `kind` is accepted and keeps the default kind; only a text other than the two
  // known ones fails.
  if (kind) {
    if (*kind == kFile) {
      seen.kind = platform::FileKind::regular;
    } else if (*kind == kFolder) {
      seen.kind = platform::FileKind::directory;
    } else {
      r.fail(fmt::format("unknown variant `{}`, expected `{}` or `{}`", *kind, kFile, kFolder));
    }
  }
  return r.finish(std::move(seen));
}

json::Read<std::vector<SeenItem>> read_seen_list(const Json& value, std::size_t count, std::string_view name) {
  // Sized before the null check, so that a missing list still yields `count` empty records and a
  // caller can index it by path.
  std::vector<SeenItem> out(count);
  if (value.is_null()) return out;
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  if (value.size() != count) {
    return std::unexpected(fmt::format("invalid length {}, expected `{}` with {} elements", value.size(), name, count));
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto one = read_seen(value[i]);
    // The first unreadable record refuses the whole list; no partly filled list is returned.
    if (!one) return std::unexpected(one.error());
    out[i] = std::move(*one);
  }
  return out;
}

}  // namespace kestrav::file_guard
