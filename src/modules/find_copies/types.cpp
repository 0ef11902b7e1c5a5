/*
 * Turns the JSON of the two requests into structs and the answers back into JSON. Each reader
 * pulls its fields through one json::Record, which carries any failure along until finish produces
 * the return value. The writers leave out keys that would carry no information, so a consumer has
 * to allow for their absence.
 */
#include "modules/find_copies/types.h"

#include "modules/find_copies/messages.h"

namespace kestrav::find_copies {
namespace {

std::string_view match_type_text(MatchType t) {
  switch (t) {
    case MatchType::seed:
      return msg::kMatchSeed;
    case MatchType::identical:
      return msg::kMatchIdentical;
    case MatchType::similar:
      return msg::kMatchSimilar;
  }
  // Reached only by a value outside the enumerators, since the switch covers all three.
  return msg::kMatchIdentical;
}

}  // namespace

json::Read<FindCopiesRequest> read_find_copies_request(const Json& value) {
  json::Record r(value, "FindCopiesRequest", 6);
  FindCopiesRequest out;
  out.seed_path = r.get<std::string>("seed_path");
  out.search_dirs = r.get<std::vector<std::string>>("search_dirs");
  out.recursive = r.get_or<bool>("recursive", true);
  const std::string mode = r.get<std::string>("match_mode");
  // The mode text is judged only if every read so far succeeded, so an earlier failure is not
  // followed by a complaint about the variant.
  if (!r.failed()) {
    if (mode == "exact") {
      out.match_mode = MatchMode::exact;
    } else if (mode == "similar") {
      out.match_mode = MatchMode::similar;
    } else {
      std::string m = "unknown variant `";
      m += mode;
      m += "`, expected `exact` or `similar`";
      r.fail(std::move(m));
    }
  }
  // Optional in both modes: neither its presence for "similar" nor its range is checked here.
  out.similarity_threshold = r.get_opt<double>("similarity_threshold", json::InArray::may_end);
  out.task_id = r.get<std::string>("task_id");
  return r.finish(std::move(out));
}

json::Read<FindCopiesDeleteRequest> read_find_copies_delete_request(const Json& value) {
  json::Record r(value, "FindCopiesDeleteRequest", 5);
  FindCopiesDeleteRequest out;
  out.seed_path = r.get<std::string>("seed_path");
  out.targets = r.get<std::vector<std::string>>("targets");
  out.allowed_paths = r.get<std::vector<std::string>>("allowed_paths");
  out.use_trash = r.get_opt<bool>("use_trash", json::InArray::may_end);
  out.task_id = r.get<std::string>("task_id");
  return r.finish(std::move(out));
}

Json to_json(const FindCopiesEntry& entry) {
  Json j = Json::object();
  j["path"] = entry.path;
  j["size"] = entry.size;
  j["modified"] = entry.modified;
  j["match_type"] = match_type_text(entry.match_type);
  // An identical match holds a filler 0 here, not a measured value, so the key is written for
  // similar matches alone.
  if (entry.match_type == MatchType::similar) j["similarity"] = entry.similarity;
  return j;
}

Json find_copies_result_json(const FindCopiesEntry& seed, const std::vector<Match>& matches) {
  Json entries = Json::array();
  entries.push_back(to_json(seed));
  for (const auto& m : matches) entries.push_back(to_json(m.entry));
  Json j = Json::object();
  // This is the display path from the seed's entry, equal to the path of the first element in
  // entries.
  j["seed_path"] = seed.path;
  j["entries"] = std::move(entries);
  return j;
}

Json to_json(const FindCopiesDeleteResult& result) {
  Json failed = Json::array();
  for (const auto& f : result.failed) {
    Json one = Json::object();
    one["path"] = f.path;
    one["code"] = f.code;
    // The code is always written; the detail key appears only when there is text for it.
    if (!f.detail.empty()) one["detail"] = f.detail;
    failed.push_back(std::move(one));
  }
  Json j = Json::object();
  j["deleted"] = result.deleted;
  j["failed"] = std::move(failed);
  j["freed_bytes"] = result.freed_bytes;
  return j;
}

}  // namespace kestrav::find_copies
