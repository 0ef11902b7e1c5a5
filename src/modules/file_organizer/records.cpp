// Readers of the organizer's request records.

#include "modules/file_organizer/types.h"

namespace kestrav::file_organizer {

// Turns the page's JSON into request structs, one reader per record type. Each reader opens a
// json::Record with the type's name and field count, takes the fields one call at a time and hands
// the struct to finish, which gives back the struct or the error. The array form is matched by
// position, so the calls must keep the order of the struct's fields and their number must equal
// the count passed in. The two shared field readers put a nested error into the caller's record,
// so a bad dimension or filter fails the whole request.
json::Read<OrganizeDimension> read_dimension(const Json& value) {
  json::Record r(value, "OrganizeDimension", 2);
  OrganizeDimension d;
  d.dimension_type = r.get<std::string>("dimension_type");
  d.config = r.get_opt<Json>("config");
  return r.finish(std::move(d));
}

json::Read<OrganizeFilter> read_filter(const Json& value) {
  // The 5 is the number of reads below; a new field needs both a read at its place in the struct
  // and a higher count.
  json::Record r(value, "OrganizeFilter", 5);
  OrganizeFilter f;
  f.exclude_dirs = r.get_or<std::vector<std::string>>("exclude_dirs", {});
  f.exclude_extensions = r.get_or<std::vector<std::string>>("exclude_extensions", {});
  f.min_size = r.get_opt<std::uint64_t>("min_size", json::InArray::may_end);
  f.max_size = r.get_opt<std::uint64_t>("max_size", json::InArray::may_end);
  f.include_glob = r.get_opt<std::string>("include_glob", json::InArray::may_end);
  return r.finish(std::move(f));
}

// The result means nothing by itself once the record has failed: errors go into `record`, and the
// caller learns of them through its finish. An empty array is no error and gives an empty list.
std::vector<OrganizeDimension> read_dimensions_field(json::Record& record, std::string_view key) {
  std::vector<OrganizeDimension> out;
  Json list = record.get<Json>(key);
  if (record.failed()) return out;
  if (!list.is_array()) {
    record.fail(json::invalid_type(list, "a sequence"));
    return out;
  }
  out.reserve(list.size());
  for (const auto& item : list) {
    auto d = read_dimension(item);
    if (!d) {
      // The first bad item ends the reading, and the dimensions already read are dropped with it.
      record.fail(d.error());
      return {};
    }
    out.push_back(std::move(*d));
  }
  return out;
}

OrganizeFilter read_filter_field(json::Record& record, std::string_view key) {
  // Absent and present (null included) must be told apart: only absence takes the defaults.
  const Json absent(Json::value_t::discarded);
  Json value = record.get_or<Json>(key, absent);
  // A null is not discarded, so it goes on to read_filter and is judged there like any other
  // value.
  if (record.failed() || value.is_discarded()) return {};
  auto f = read_filter(value);
  if (!f) {
    record.fail(f.error());
    return {};
  }
  // `*f` is an lvalue, so without the move the filter would be copied.
  return std::move(*f);
}

json::Read<OrganizeScanRequest> read_scan_request(const Json& value) {
  json::Record r(value, "OrganizeScanRequest", 4);
  OrganizeScanRequest req;
  req.path = r.get<std::string>("path");
  req.dimensions = read_dimensions_field(r, "dimensions");
  req.recursive = r.get_or<bool>("recursive", true);
  req.filter = read_filter_field(r, "filter");
  return r.finish(std::move(req));
}

json::Read<OrganizeExecuteRequest> read_execute_request(const Json& value) {
  json::Record r(value, "OrganizeExecuteRequest", 12);
  OrganizeExecuteRequest req;
  req.path = r.get<std::string>("path");
  req.target_base = r.get<std::string>("target_base");
  req.dimensions = read_dimensions_field(r, "dimensions");
  req.task_id = r.get<std::string>("task_id");
  req.recursive = r.get_or<bool>("recursive", true);
  req.output_folder_name = r.get_or<std::string>("output_folder_name", "organized");
  req.force_new_with_timestamp = r.get_or<bool>("force_new_with_timestamp", false);
  req.filter_paths = r.get_opt<std::vector<std::string>>("filter_paths", json::InArray::may_end);
  const Json absent(Json::value_t::discarded);
  Json labels = r.get_or<Json>("category_labels", absent);
  // The map is looked into only while the record has no failure; a missing field leaves
  // category_labels empty.
  if (!r.failed() && !labels.is_discarded()) {
    if (!labels.is_object()) {
      r.fail(json::invalid_type(labels, "a map"));
    } else {
      for (const auto& [key, v] : labels.items()) {
        auto text = json::as_string(v);
        if (!text) {
          r.fail(text.error());
          break;
        }
        req.category_labels[key] = std::move(*text);  // a repeated key: the last one holds
      }
    }
  }
  // Read even when the labels failed, since finish settles the outcome at the end.
  req.filter = read_filter_field(r, "filter");
  req.preserve_structure = r.get_or<bool>("preserve_structure", false);
  // Any string is accepted here; the value is not compared with a list of strategies.
  req.conflict_strategy = r.get_or<std::string>("conflict_strategy", "rename");
  return r.finish(std::move(req));
}

}  // namespace kestrav::file_organizer
