#pragma once
// The recycle bin, as the freedesktop.org Trash specification (version 1.0) lays it out, so that
// desktop file managers and `gio` see what we trash and we see what they trash.
//
// A trash folder holds `files/` (the trashed items under unique names) and `info/` (one
// `NAME.trashinfo` per item, giving its original path and deletion time). Items from the file
// system of the home trash ($XDG_DATA_HOME/Trash) go there; items from other file systems go
// to `$topdir/.Trash/$uid` (when `$topdir/.Trash` is a real folder with the sticky bit) or else
// to `$topdir/.Trash-$uid`, `$topdir` being the top folder of the item's mount.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/anchored_entry.h"

namespace kestrav::platform::trash {

struct Locations {
  // The folder that holds the home trash ("Trash" below it).
  std::filesystem::path data_home;
  // The user whose per-volume trash folders are used.
  std::uint32_t uid = 0;
  // Where to look for per-volume trash folders when listing, measuring or emptying; nothing
  // means the top folder of every mounted file system.
  std::optional<std::vector<std::filesystem::path>> topdirs;
};

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; the effective user;
// every mounted volume, or only those named in $KESTRAV_TRASH_VOLUMES (top folders separated by
// ':'; set and empty: none) when that is set.
Locations default_locations();

struct TrashedItem {
  std::filesystem::path trash_dir;  // holds files/ and info/
  std::string name;                 // the item's name under files/
};

// Moves an existing item (a file, a folder with its content, or a link itself) at an absolute
// path to the trash of its file system. Nothing is copied: an item is only ever renamed into a
// trash folder on its own file system, and a failure leaves it where it was. The failure is a
// description for the caller's error text.
// The path is anchored first (no link on the way to the item, AnchoredEntry).
std::expected<TrashedItem, std::string> move_to_trash(const std::filesystem::path& item,
                                                      const Locations& where = default_locations());
// The same for an item already anchored: it is renamed out of the very folder that was checked.
std::expected<TrashedItem, std::string> move_to_trash(const AnchoredEntry& item,
                                                      const Locations& where = default_locations());

// Takes an item this program just trashed out of the trash again: it gets `original` back (which
// must be free: nothing is replaced) and its info file goes. A failure leaves it in the trash.
std::expected<void, std::string> put_back(const TrashedItem& item, const std::filesystem::path& original);

// A trash folder and the folder its relative `Path` entries start from.
struct TrashDir {
  std::filesystem::path path;
  std::filesystem::path base;
};

// The trash folders that exist: the home trash first, then the per-volume ones. A trash folder
// whose `files/` or `info/` is a link or not the user's own is not among them (see
// refused_trash_dirs): nothing is listed from it, counted or removed in it.
std::vector<TrashDir> trash_dirs(const Locations& where = default_locations());

// The trash folders left alone for that reason, one description each ("{folder}: {why}").
std::vector<std::string> refused_trash_dirs(const Locations& where = default_locations());

struct TrashEntry {
  std::filesystem::path trash_dir;
  std::string name;  // under files/
  // The trash folder's files/ and info/ as they were opened (without following links, checked to
  // be the user's own folders) when the item was listed: a purge acts through these.
  std::shared_ptr<const File> files_folder;
  std::shared_ptr<const File> info_folder;
  // The decoded original path; nothing when the item has no readable info file.
  std::optional<std::filesystem::path> original_path;
  std::string deletion_date;  // as written, local time "YYYY-MM-DDThh:mm:ss"
  bool is_folder = false;
  std::uint64_t size = 0;  // bytes of content, with every file below a folder
  bool size_exact = true;
};

// Every item in every trash folder, including items whose info file is missing.
std::vector<TrashEntry> list_trash(const Locations& where = default_locations());

struct TrashSummary {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  bool exact = true;  // false when some item could not be measured completely
};
TrashSummary measure_trash(const Locations& where = default_locations());

// Like list_trash, but fails with a description when the `files/` folder of a trash folder
// exists and cannot be read to its end.
std::expected<std::vector<TrashEntry>, std::string> read_trash(const Locations& where = default_locations());

// Deletes the info files whose item is gone; answers one "{path}: {message}" per failure.
std::vector<std::string> remove_orphan_info(const Locations& where = default_locations());

// Deletes one trashed item for good (the item first, then its info file), through the folders
// it was listed from; answers the bytes freed, or a description of the failure.
std::expected<std::uint64_t, std::string> purge_entry(const TrashEntry& entry);

struct PurgeReport {
  std::uint64_t purged = 0;
  std::uint64_t freed = 0;
  std::vector<std::string> errors;  // "{path}: {message}"
};
// Deletes every trashed item, and info files left without an item.
PurgeReport empty_trash(const Locations& where = default_locations());

// The `Path` value of an info file: every byte but the unreserved characters of RFC 3986 and '/'
// percent-encoded.
std::string encode_trash_path(std::string_view path);
// The reverse; nothing for a malformed escape.
std::optional<std::string> decode_trash_path(std::string_view value);

}  // namespace kestrav::platform::trash
