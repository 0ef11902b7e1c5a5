/*
 * Converts the virtual-folder records to JSON and JSON values to request records. Each to_json
 * writes the struct's field names as keys, in declaration order. Each reader wraps the value in a
 * json::Record, takes the fields by key and lets finish produce the result, so a key changed here
 * changes what the front-end must read or send.
 */
#include "modules/virtual_dir/types.h"

namespace kestrav::virtual_dir {

Json to_json(const VirtualDir& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  // A folder without a parent still gets the key, holding null; both branches are Json because the
  // conditional needs one common type.
  j["parent_id"] = d.parent_id ? Json(*d.parent_id) : Json(nullptr);
  j["depth"] = d.depth;
  j["created_at"] = d.created_at;
  return j;
}

// The temporary copy selects the FileRef&& overload, so the caller's record keeps its strings;
// passing r itself would call this function again without end.
Json to_json(const FileRef& r) { return to_json(FileRef(r)); }

Json to_json(FileRef&& r) {
  // Keys appended in their order, without the key search that operator[] makes; listings build
  // thousands of these.
  Json j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  // One slot for each of the seven members below, so appending does not regrow the storage; a new
  // field needs a higher count to keep that.
  members.reserve(7);
  // The strings are moved out, so the caller must not rely on their contents in r afterwards.
  members.emplace_back("id", std::move(r.id));
  members.emplace_back("vdir_id", std::move(r.vdir_id));
  members.emplace_back("real_path", std::move(r.real_path));
  members.emplace_back("name", std::move(r.name));
  members.emplace_back("added_at", r.added_at);
  members.emplace_back("is_valid", r.is_valid);
  members.emplace_back("modified", r.modified);
  return j;
}

Json to_json(const LinkedDir& l) {
  Json j = Json::object();
  j["id"] = l.id;
  j["vdir_id"] = l.vdir_id;
  j["real_dir_path"] = l.real_dir_path;
  j["recursive"] = l.recursive;
  j["filter_glob"] = l.filter_glob;
  j["preserve_structure"] = l.preserve_structure;
  j["added_at"] = l.added_at;
  return j;
}

Json to_json(const BrokenRef& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["vdir_id"] = r.vdir_id;
  j["real_path"] = r.real_path;
  j["name"] = r.name;
  return j;
}

json::Read<VDirCreateRequest> read_create_request(const Json& value) {
  json::Record rec(value, "VDirCreateRequest", 2);
  VDirCreateRequest out;
  out.name = rec.get<std::string>("name");
  out.parent_id = rec.get_opt<std::string>("parent_id");
  return rec.finish(std::move(out));
}

json::Read<VDirDeleteRequest> read_delete_request(const Json& value) {
  json::Record rec(value, "VDirDeleteRequest", 1);
  VDirDeleteRequest out;
  out.id = rec.get<std::string>("id");
  return rec.finish(std::move(out));
}

json::Read<VDirAddFileRequest> read_add_file_request(const Json& value) {
  json::Record rec(value, "VDirAddFileRequest");
  VDirAddFileRequest out;
  out.vdir_id = rec.get<std::string>("vdir_id");
  out.real_path = rec.get<std::string>("real_path");
  return rec.finish(std::move(out));
}

// All five fields go through get, none through get_opt.
json::Read<VDirLinkDirRequest> read_link_dir_request(const Json& value) {
  json::Record rec(value, "VDirLinkDirRequest");
  VDirLinkDirRequest out;
  out.vdir_id = rec.get<std::string>("vdir_id");
  out.real_dir_path = rec.get<std::string>("real_dir_path");
  out.recursive = rec.get<bool>("recursive");
  out.filter_glob = rec.get<std::string>("filter_glob");
  out.preserve_structure = rec.get<bool>("preserve_structure");
  return rec.finish(std::move(out));
}

}  // namespace kestrav::virtual_dir
