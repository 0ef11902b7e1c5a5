#pragma once
// The records of find copies: the two requests, the answer entries and the stored matches that
// a later deletion is checked against.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "platform/file_ops.h"

namespace kestrav::find_copies {

inline constexpr std::size_t kMaxSearchDirs = 50;
inline constexpr std::uint64_t kMaxSeedSize = 2'147'483'648;

enum class MatchMode { exact, similar };
enum class MatchType { seed, identical, similar };

struct FindCopiesRequest {
  std::string seed_path;
  std::vector<std::string> search_dirs;
  bool recursive = true;
  MatchMode match_mode = MatchMode::exact;
  std::optional<double> similarity_threshold;
  std::string task_id;
};

struct FindCopiesEntry {
  std::string path;  // display text of the resolved path
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  MatchType match_type = MatchType::identical;
  double similarity = 0;  // written for MatchType::similar only
};

// A matched file as the scan found it, with what identifies it on disk.
struct Match {
  FindCopiesEntry entry;
  std::string resolved;  // the resolved path (bytes)
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  std::optional<platform::BirthTime> btime{};
};

struct FindCopiesDeleteRequest {
  std::string seed_path;
  std::vector<std::string> targets;
  std::vector<std::string> allowed_paths;
  std::optional<bool> use_trash;  // read and not consulted
  std::string task_id;            // read and not used
};

struct FindCopiesFailure {
  std::string path;
  std::string code;
  std::string detail;  // what the code leaves out (the guarded delete's text after its code), or empty
};

struct FindCopiesDeleteResult {
  std::vector<std::string> deleted;
  std::vector<FindCopiesFailure> failed;
  std::uint64_t freed_bytes = 0;
};

json::Read<FindCopiesRequest> read_find_copies_request(const Json& value);
json::Read<FindCopiesDeleteRequest> read_find_copies_delete_request(const Json& value);

Json to_json(const FindCopiesEntry& entry);
// {"seed_path", "entries"}: the seed's entry first, then the matches in the given order.
Json find_copies_result_json(const FindCopiesEntry& seed, const std::vector<Match>& matches);
Json to_json(const FindCopiesDeleteResult& result);

}  // namespace kestrav::find_copies
