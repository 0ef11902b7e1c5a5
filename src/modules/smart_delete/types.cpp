/*
 * Turns smart delete's JSON requests into structs and its results back into JSON. A reader pulls
 * its fields through one json::Record, which holds a failure until finish answers either the
 * filled struct or the error, so the field reads need no checks of their own. The deletion request
 * goes deeper: its "seen" list passes through two helpers, and it can be read only after `files`,
 * whose length it must match. The writers build their objects key by key from structs that are
 * already filled.
 */
#include "modules/smart_delete/types.h"

namespace kestrav::smart_delete {

json::Read<SimilarScanRequest> read_similar_scan_request(const Json& value) {
  json::Record r(value, "SimilarScanRequest", 3);
  SimilarScanRequest out;
  out.path = r.get<std::string>("path");
  out.threshold = r.get<double>("threshold");
  out.recursive = r.get_or<bool>("recursive", true);
  return r.finish(std::move(out));
}

json::Read<DeltaStoreRequest> read_delta_store_request(const Json& value) {
  json::Record r(value, "DeltaStoreRequest", 3);
  DeltaStoreRequest out;
  out.base_path = r.get<std::string>("base_path");
  out.similar_path = r.get<std::string>("similar_path");
  out.delta_dir = r.get<std::string>("delta_dir");
  return r.finish(std::move(out));
}

json::Read<DeltaRestoreRequest> read_delta_restore_request(const Json& value) {
  json::Record r(value, "DeltaRestoreRequest", 3);
  DeltaRestoreRequest out;
  out.base_path = r.get<std::string>("base_path");
  out.delta_path = r.get<std::string>("delta_path");
  out.output_path = r.get<std::string>("output_path");
  return r.finish(std::move(out));
}

namespace {

// A null row gives a default SeenRow, so a caller can leave out what was seen of one file and
// still keep the list aligned.
json::Read<SeenRow> read_seen_row(const Json& value) {
  SeenRow row;
  if (value.is_null()) return row;
  json::Record r(value, "SeenRow");
  const Json seen = r.get_value("seen");
  row.base_path = r.get_opt<std::string>("base_path");
  const Json base_seen = r.get_value("base_seen");
  // The record's own failures are answered before the two nested values are parsed, so a bad
  // "base_path" is reported ahead of a bad "seen".
  if (r.failed()) return r.finish(std::move(row));
  auto file = file_guard::read_seen(seen);
  if (!file) return std::unexpected(file.error());
  auto base = file_guard::read_seen(base_seen);
  if (!base) return std::unexpected(base.error());
  row.seen = std::move(*file);
  row.base_seen = std::move(*base);
  return row;
}

// One row per file, or none at all; a list of another length is refused.
json::Read<std::vector<SeenRow>> read_seen_rows(const Json& value, std::size_t count) {
  // Sized up front, so a null list still gives one default row per file: three files without
  // "seen" get three empty rows, and index i stays valid for both vectors.
  std::vector<SeenRow> rows(count);
  if (value.is_null()) return rows;
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  // Rows are matched to files by position alone, so a shorter or longer list is refused whole. Two
  // rows for three files give "invalid length 2, expected `seen` with 3 elements".
  if (value.size() != count) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected `seen` with " +
                           std::to_string(count) + " elements");
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto row = read_seen_row(value[i]);
    if (!row) return std::unexpected(row.error());
    rows[i] = std::move(*row);
  }
  return rows;
}

}  // namespace

json::Read<SmartDeleteRequest> read_smart_delete_request(const Json& value) {
  json::Record r(value, "SmartDeleteRequest", 3);
  SmartDeleteRequest out;
  out.files = r.get<std::vector<std::string>>("files");
  out.task_id = r.get<std::string>("task_id");
  out.use_trash = r.get_or<bool>("use_trash", true);
  const Json seen = r.get_value("seen");
  // The row count comes from `files`, which is meaningful only if the reads above succeeded. An
  // error in the rows is handed to the record, so finish reports it like a failed field.
  if (!r.failed()) {
    if (auto rows = read_seen_rows(seen, out.files.size())) {
      out.seen = std::move(*rows);
    } else {
      r.fail(rows.error());
    }
  }
  return r.finish(std::move(out));
}

Json groups_json(const std::vector<SimilarGroup>& groups) {
  Json list = Json::array();
  for (const auto& g : groups) {
    Json members = Json::array();
    for (const auto& m : g.similar_files) {
      Json one = Json::object();
      one["info"] = file_guard::to_json(m.info);
      one["similarity_score"] = m.similarity_score;
      // The key is written even without a delta, as an explicit null.
      one["delta_path"] = m.delta_path ? Json(*m.delta_path) : Json(nullptr);
      one["seen"] = file_guard::seen_json(m.seen);
      members.push_back(std::move(one));
    }
    Json group = Json::object();
    group["base_file"] = file_guard::to_json(g.base_file);
    group["similar_files"] = std::move(members);
    // For groups from run_similar_scan this is the highest member score: members at 0.92 and 0.97
    // give 0.97.
    group["similarity"] = g.similarity;
    group["base_seen"] = file_guard::seen_json(g.base_seen);
    list.push_back(std::move(group));
  }
  // The list is wrapped in an object, so a scan without groups answers {"groups": []}.
  Json out = Json::object();
  out["groups"] = std::move(list);
  return out;
}

Json to_json(const DeltaStoreResult& result) {
  Json j = Json::object();
  j["delta_path"] = result.delta_path;
  j["original_size"] = result.original_size;
  j["delta_size"] = result.delta_size;
  return j;
}

// Unlike the scan's groups, the deltas are answered as a bare array, which is [] when there are
// none.
Json to_json(const std::vector<DeltaInfo>& deltas) {
  Json list = Json::array();
  for (const auto& d : deltas) {
    Json j = Json::object();
    j["delta_path"] = d.delta_path;
    j["original_name"] = d.original_name;
    j["delta_size"] = d.delta_size;
    j["created_at"] = d.created_at;
    j["base_path"] = d.base_path;
    list.push_back(std::move(j));
  }
  return list;
}

Json to_json(const SmartDeleteResult& result) {
  Json j = Json::object();
  j["deleted"] = result.deleted;
  j["freed_bytes"] = result.freed_bytes;
  j["errors"] = result.errors;
  return j;
}

}  // namespace kestrav::smart_delete
