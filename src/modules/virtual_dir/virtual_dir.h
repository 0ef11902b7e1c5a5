#pragma once
// Virtual folders: a tree of folders kept in the database, holding references to real files and
// links to real folders whose files become references whenever the folder is listed; and the
// plain commands on real files that the virtual-folder view offers.
//
// Every job below blocks (database and file system); the command handlers run them on the
// blocking pool. Jobs answer the command's JSON value or its error text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dispatch/command.h"
#include "modules/file_guard/file_guard.h"
#include "modules/virtual_dir/types.h"
#include "platform/process.h"
#include "state/db.h"

namespace kestrav::virtual_dir {

using PoolPtr = std::shared_ptr<db::Pool>;

// ---- Path texts ------------------------------------------------------------------------------
// Both '/' and '\' separate components; "." components and repeated separators are ignored.

// The display name of a path: its last component, or the whole text when it has none (a root,
// an empty text, a path ending in "..").
std::string last_component_or_whole(std::string_view path);
// The last component, or the empty text when there is none.
std::string last_component(std::string_view path);
// The path without its last component; nothing for a root or an empty text. A bare name's
// parent is the empty text.
std::optional<std::string> parent_text(std::string_view path);
// Every '\' turned into '/'.
std::string slash_form(std::string_view path);

// The last-write time in Unix seconds (links followed); 0 when it cannot be read or lies
// before 1970.
std::int64_t file_modified_secs(const std::string& path);
// Whether the path's metadata can be read, links followed.
bool path_is_readable(const std::string& path);
// Fills the reference's `is_valid` and `modified` from one read of its path's metadata (links
// followed): `modified` as file_modified_secs gives it, 0 when the path cannot be read. One read
// for both, so the two always agree.
void read_live_state(FileRef& ref);
// The current time in Unix seconds; 0 when the clock reads a time before 1970.
std::int64_t unix_now();

// ---- Folder tree -----------------------------------------------------------------------------

Result create_dir(const PoolPtr& pool, const VDirCreateRequest& request);
Result rename_dir(const PoolPtr& pool, const std::string& id, const std::string& name);
// The number of folders deleted, the requested one included.
std::expected<std::size_t, std::string> delete_dir(const PoolPtr& pool, const std::string& id);

// The folder and every folder below it, breadth-first; an id met a second time (a parent loop
// brought in by an import) is not walked again. Never fails.
std::vector<std::string> collect_descendant_vdirs(db::Connection& conn, const std::string& start);

// ---- File references -------------------------------------------------------------------------

// A row of (id, vdir_id, real_path, name, added_at); nothing when a column has another type.
std::optional<FileRef> file_ref_from_row(const db::Statement& row);
// The same without `is_valid` and `modified` (read_live_state or read_live_states fill them).
std::optional<FileRef> stored_ref_from_row(const db::Statement& row);
// read_live_state for every reference; a long list is read by several threads at once.
void read_live_states(std::vector<FileRef>& refs);

// read_live_state for every reference of a long list on a few threads of its own, while the
// caller goes on (a short list is read by wait()). Until wait() returns, the caller may read the
// references' stored fields but must not change the list.
class LiveStateReader {
 public:
  explicit LiveStateReader(std::vector<FileRef>& refs);
  ~LiveStateReader() { wait(); }
  LiveStateReader(const LiveStateReader&) = delete;
  LiveStateReader& operator=(const LiveStateReader&) = delete;
  void wait();

 private:
  std::vector<FileRef>& refs_;
  std::vector<std::jthread> workers_;
  bool done_ = false;
};

Result add_file(const PoolPtr& pool, const VDirAddFileRequest& request);
Result remove_file(const PoolPtr& pool, const std::string& ref_id);

// ---- Search and validation -------------------------------------------------------------------

inline constexpr std::size_t kSearchLimit = 500;
Result search_refs(const PoolPtr& pool, const std::string& query, const std::optional<std::string>& parent_id);
Result validate_refs(const PoolPtr& pool, const std::optional<std::string>& parent_id);

// ---- Listing ---------------------------------------------------------------------------------

Result list_dir(const PoolPtr& pool, const std::optional<std::string>& parent_id);

// ---- Linked real folders ---------------------------------------------------------------------

inline constexpr unsigned kLinkedMaxDepth = 10;

bool name_matches_filter_glob(std::string_view name, std::string_view filter);
// The slash form of the folder with one '/' appended unless it ends with one.
std::string folder_prefix(std::string_view real_dir_path);
bool is_inside_linked_folder(std::string_view ref_path, std::string_view prefix, bool recursive);

// A file found below a linked folder: its path, and the folder names between the linked
// folder and the file.
struct LinkedFile {
  std::string path;
  std::vector<std::string> relative_dirs;
};
// The files below `folder` whose names pass the filter, down to kLinkedMaxDepth levels of
// sub-folders when recursive. A folder already on the current path (a link back to an
// ancestor) is not entered again.
std::vector<LinkedFile> collect_linked_files(const std::string& folder, bool recursive, std::string_view filter);
// The same files one by one, as the walk meets them: the path as text and, with `with_dirs`,
// the folder names (else an empty list). The views live until `on_file` returns.
void for_each_linked_file(
    const std::string& folder, bool recursive, std::string_view filter, bool with_dirs,
    const std::function<void(std::string_view path, const std::vector<std::string>& dirs)>& on_file);
class KnownPaths;
// Adds the link's missing references (and mirrored folders). Every failure is ignored. Files for
// the link's own folder are looked up in `own_paths` when given (a caller that has just read that
// folder's references), else in the folder's stored paths. Answers how many references it tried
// to add to the link's own folder.
std::size_t expand_linked_dir(db::Connection& conn, const LinkedDir& link, KnownPaths* own_paths = nullptr);
// Creates the link table and adds its late column; the creation's failure, if any.
std::expected<void, db::DbError> ensure_link_table(db::Connection& conn);

Result link_dir(const PoolPtr& pool, const VDirLinkDirRequest& request);
Result unlink_dir(const PoolPtr& pool, const std::string& link_id);

// ---- Real files ------------------------------------------------------------------------------

inline constexpr unsigned kListMaxDepth = 20;
inline constexpr std::size_t kMd5BufferSize = 64 * 1024;

// Runs a program and waits for it (at most a few seconds); its exit status, or the text of why
// it could not be started or did not end in time.
using Runner = std::function<std::expected<int, std::string>(const std::vector<std::string>& argv)>;

// The programs the open, reveal and properties commands start.
struct Openers {
  platform::Spawner spawn;  // not waited for (xdg-open, the properties call)
  Runner run;               // waited for (the reveal call, whose result picks the fallback)
};
// The system's openers, or the ones tests installed.
Openers current_openers();
// Replaces the openers (tests record what would have run); empty members restore the system's.
void set_openers(Openers openers);

// The absolute local path as a file:// URI, every byte outside the unreserved set and '/'
// percent-encoded.
std::string file_uri(std::string_view absolute_path);

Result list_files_in_dir(const std::string& path);
Result open_path(const std::string& path, const Openers& openers);
Result reveal_in_explorer(const std::string& path, const Openers& openers);
Result show_file_properties(const std::string& path, const Openers& openers);
Result compute_file_md5(const std::string& path);

// A path the user typed or picked is reached through the links its folders hold when the command
// starts. `scanned`: the path is one a scan reported (its real path), acted on only as the scan
// saw it: a folder on it that is a link now was swapped in after the scan and refuses the delete,
// and so does an item that is not the one `seen` (the scan row's record, when it sent one) says.
Result delete_path(const std::string& path, bool to_trash, bool scanned = false, const file_guard::SeenItem& seen = {});
Result delete_file_permanently(const std::string& path, bool scanned = false);
Result rename_real_file(const PoolPtr& pool, const std::string& ref_id, const std::string& new_name);

// ---- Commands --------------------------------------------------------------------------------

Result vdir_create(dispatch::Call& call);
Result vdir_rename(dispatch::Call& call);
Result vdir_delete(dispatch::Call& call);
Result vdir_add_file(dispatch::Call& call);
Result vdir_remove_file(dispatch::Call& call);
Result vdir_search(dispatch::Call& call);
Result vdir_validate_refs(dispatch::Call& call);
Result vdir_list(dispatch::Call& call);
Result vdir_link_dir(dispatch::Call& call);
Result vdir_unlink_dir(dispatch::Call& call);

Result list_files_in_dir_command(dispatch::Call& call);
Result open_path_command(dispatch::Call& call);
Result reveal_in_explorer_command(dispatch::Call& call);
Result show_file_properties_command(dispatch::Call& call);
Result compute_file_md5_command(dispatch::Call& call);
Result delete_path_command(dispatch::Call& call);
Result delete_file_permanently_command(dispatch::Call& call);
Result rename_real_file_command(dispatch::Call& call);

}  // namespace kestrav::virtual_dir
