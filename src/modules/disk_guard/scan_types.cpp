/*
 * Turns the JSON arguments of the duplicate, cold-file and migration commands into request
 * structs, and their results back into JSON. A reader opens a json::Record on the value, takes the
 * fields by key and ends in finish, which gets the filled struct. Nested lists are first taken as
 * plain Json and then read element by element, with a failure inside them passed on to the outer
 * record. The writers build objects key by key, except for the duplicate scan's answer, which can
 * also be written straight as text.
 */
#include "modules/disk_guard/scan_types.h"

#include "json/raw.h"

namespace kestrav::disk_guard {
namespace {

// A list whose every element is read by `reader`; the first failure is the answer.
template <class T, class Reader>
json::Read<std::vector<T>> read_list(const Json& v, Reader reader) {
  // Anything but an array is an error here, so a caller with an optional list has to deal with its
  // absence before calling.
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = reader(item);
    // One bad element rejects the whole list; the elements read before it are dropped with `out`.
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

json::Read<DupScanRequest> read_dup_scan_request(const Json& v) {
  json::Record r(v, "DupScanRequest", 6);
  DupScanRequest q;
  // The path goes through get, without a fallback, while the filters and the task id below have
  // defaults, so a request can name the path alone.
  q.path = r.get<std::string>("path");
  q.paths = r.get_or<Strings>("paths", {});
  q.exclude_dirs = r.get_or<Strings>("exclude_dirs", {});
  q.exclude_extensions = r.get_or<Strings>("exclude_extensions", {});
  q.include_subdirs = r.get_or<bool>("include_subdirs", true);
  q.task_id = r.get_or<std::string>("task_id", "");
  return r.finish(std::move(q));
}

json::Read<DuplicateGroup> read_duplicate_group(const Json& v) {
  json::Record r(v, "DuplicateGroup", 3);
  DuplicateGroup g;
  g.hash = r.get<std::string>("hash");
  g.size = r.get<std::uint64_t>("size");
  // Held as plain Json because the elements need their own reader; they are looked at only when
  // hash, size and files were taken without a failure.
  Json files = r.get<Json>("files");
  if (!r.failed()) {
    auto list = read_list<file_guard::FileInfo>(files, file_guard::read_file_info);
    if (!list)
      r.fail(list.error());
    else
      g.files = std::move(*list);
  }
  return r.finish(std::move(g));
}

json::Read<DeleteDupRequest> read_delete_dup_request(const Json& v) {
  json::Record r(v, "DeleteDupRequest", 2);
  DeleteDupRequest q;
  Json groups = r.get<Json>("groups");
  if (!r.failed()) {
    // Each group goes through read_duplicate_group, so a single malformed file record deep in one
    // group fails the whole delete request.
    auto list = read_list<DuplicateGroup>(groups, read_duplicate_group);
    if (!list)
      r.fail(list.error());
    else
      q.groups = std::move(*list);
  }
  q.task_id = r.get<std::string>("task_id");
  return r.finish(std::move(q));
}

json::Read<DeleteCopyRequest> read_delete_copy_request(const Json& v) {
  json::Record r(v, "DeleteCopyRequest", 3);
  DeleteCopyRequest q;
  Json group = r.get<Json>("group");
  if (!r.failed()) {
    // The group is read by the same function as in the bulk deletion, so both requests accept the
    // same form of group.
    auto read = read_duplicate_group(group);
    if (!read)
      r.fail(read.error());
    else
      q.group = std::move(*read);
  }
  q.path = r.get<std::string>("path");
  q.task_id = r.get<std::string>("task_id");
  return r.finish(std::move(q));
}

json::Read<ColdScanRequest> read_cold_scan_request(const Json& v) {
  json::Record r(v, "ColdScanRequest", 5);
  ColdScanRequest q;
  q.path = r.get<std::string>("path");
  // The threshold has no default: a request has to state its number of days, unlike the filters
  // below.
  q.days_threshold = r.get<std::uint64_t>("days_threshold");
  q.exclude_dirs = r.get_or<Strings>("exclude_dirs", {});
  q.exclude_extensions = r.get_or<Strings>("exclude_extensions", {});
  q.include_subdirs = r.get_or<bool>("include_subdirs", true);
  return r.finish(std::move(q));
}

json::Read<MigrateRequest> read_migrate_request(const Json& v) {
  json::Record r(v, "MigrateRequest", 3);
  MigrateRequest q;
  q.files = r.get<Strings>("files");
  q.archive_path = r.get<std::string>("archive_path");
  q.task_id = r.get<std::string>("task_id");
  // Taken with get_value and judged by read_seen_list, as the list may be left out of a request.
  const Json seen = r.get_value("seen");
  if (!r.failed()) {
    // The number of files is passed along because records pair with files by position; `files`
    // must therefore be read before this step.
    auto list = file_guard::read_seen_list(seen, q.files.size(), "seen");
    if (!list) r.fail(list.error());
    else q.seen = std::move(*list);
  }
  return r.finish(std::move(q));
}

Json to_json(const DuplicateGroup& g) {
  Json o = Json::object();
  o["hash"] = g.hash;
  o["size"] = g.size;
  o["files"] = file_guard::files_json(g.files);
  return o;
}

Json to_json(const DupScanResult& r) {
  Json groups = Json::array();
  for (const auto& g : r.groups) groups.push_back(to_json(g));
  Json o = Json::object();
  o["groups"] = std::move(groups);
  o["total_wasted"] = r.total_wasted;
  o["cancelled"] = r.cancelled;
  return o;
}

// Keys, their order and the null for a missing extension have to agree with the to_json functions
// for the result, the group and the file, so a field added there must be added here too.
Json scan_answer(const DupScanResult& r) {
  // An estimate of the text's length: 64 bytes for the frame, 128 per group, and 128 plus path and
  // name per file. One group of two files with 20-byte paths and 5-byte names gives 64 + 128 + 2 *
  // 153 = 498. Escaped characters can make the real text longer.
  std::size_t bytes = 64;
  for (const auto& g : r.groups) {
    bytes += 128;
    for (const auto& f : g.files) bytes += 128 + f.path.size() + f.name.size();
  }
  json::TextWriter w(bytes);
  w.raw("{\"groups\":[");
  bool first_group = true;
  for (const auto& g : r.groups) {
    // The comma is written in front of every group but the first, so an empty list still closes as
    // a valid empty array.
    w.raw(first_group ? "{\"hash\":" : ",{\"hash\":")
        .string(g.hash)
        .raw(",\"size\":")
        .number(g.size)
        .raw(",\"files\":[");
    first_group = false;
    bool first_file = true;
    for (const auto& f : g.files) {
      w.raw(first_file ? "{\"path\":" : ",{\"path\":").string(f.path).raw(",\"name\":").string(f.name);
      first_file = false;
      w.raw(",\"size\":").number(f.size).raw(",\"extension\":");
      // The key stays in the record even without an extension; only its value becomes null.
      if (f.extension)
        w.string(*f.extension);
      else
        w.null();
      w.raw(",\"modified\":").number(f.modified).raw(",\"accessed\":").number(f.accessed).raw("}");
    }
    w.raw("]}");
  }
  w.raw("],\"total_wasted\":").number(r.total_wasted).raw(",\"cancelled\":").boolean(r.cancelled).raw("}");
  return std::move(w).finish();
}

Json to_json(const DeleteDupResult& r) {
  Json o = Json::object();
  o["deleted"] = r.deleted;
  o["freed_bytes"] = r.freed_bytes;
  o["errors"] = r.errors;
  // Adds the row outcome to the same object, after the three keys above, rather than under a key
  // of its own.
  clean_engine::write_row_outcome(o, r.rows);
  return o;
}

Json to_json(const ColdScanResult& r) {
  Json files = Json::array();
  for (const auto& f : r.files) {
    Json e = Json::object();
    // The file record is nested under "info", not merged into the row, so the age and the seen
    // record stand beside it.
    e["info"] = file_guard::to_json(f.info);
    e["days_since_access"] = f.days_since_access;
    e["seen"] = file_guard::seen_json(f.seen);
    files.push_back(std::move(e));
  }
  Json o = Json::object();
  o["files"] = std::move(files);
  o["total_size"] = r.total_size;
  return o;
}

Json to_json(const MigrateResult& r) {
  Json o = Json::object();
  o["migrated"] = r.migrated;
  o["skipped"] = r.skipped;
  o["errors"] = r.errors;
  // This local is the list of files with their reasons; the count of the same name was stored
  // above under "skipped".
  Json skipped = Json::array();
  for (const auto& f : r.skipped_files) skipped.push_back(Json{{"path", f.path}, {"reason", f.reason}});
  o["skipped_files"] = std::move(skipped);
  return o;
}

}  // namespace kestrav::disk_guard
