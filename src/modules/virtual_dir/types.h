/*
 * Plain value structs, joined to JSON by free functions: to_json for the records going out, the
 * read functions for the requests coming in. Ids tie the records together: a reference or a link
 * names its folder in vdir_id, a folder its parent in parent_id.
 */
#pragma once
// The records of the virtual folders as the front-end sees them, and the request records.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "json/read.h"

namespace kestrav::virtual_dir {

struct VirtualDir {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::int64_t depth = 0;
  std::int64_t created_at = 0;
};

struct FileRef {
  std::string id;
  std::string vdir_id;
  std::string real_path;
  std::string name;
  std::int64_t added_at = 0;
  // Not part of the stored row: read_live_state fills this and modified from one metadata read,
  // and until then they hold false and 0.
  bool is_valid = false;
  std::int64_t modified = 0;
};

struct LinkedDir {
  std::string id;
  std::string vdir_id;
  std::string real_dir_path;
  // When set, the walk goes down at most kLinkedMaxDepth (10) levels of sub-folders.
  bool recursive = false;
  std::string filter_glob;
  bool preserve_structure = false;
  std::int64_t added_at = 0;
};

// A reference whose file cannot be found.
struct BrokenRef {
  std::string id;
  std::string vdir_id;
  std::string real_path;
  std::string name;
};

Json to_json(const VirtualDir& d);
Json to_json(const FileRef& r);
// Moves the strings out of r, for a record that is not needed afterwards.
Json to_json(FileRef&& r);
Json to_json(const LinkedDir& l);
Json to_json(const BrokenRef& r);

struct VDirCreateRequest {
  std::string name;
  std::optional<std::string> parent_id;
};
struct VDirDeleteRequest {
  std::string id;
};
struct VDirAddFileRequest {
  std::string vdir_id;
  std::string real_path;
};
struct VDirLinkDirRequest {
  std::string vdir_id;
  std::string real_dir_path;
  bool recursive = false;
  std::string filter_glob;
  bool preserve_structure = false;
};

json::Read<VDirCreateRequest> read_create_request(const Json& value);
json::Read<VDirDeleteRequest> read_delete_request(const Json& value);
json::Read<VDirAddFileRequest> read_add_file_request(const Json& value);
json::Read<VDirLinkDirRequest> read_link_dir_request(const Json& value);

}  // namespace kestrav::virtual_dir
