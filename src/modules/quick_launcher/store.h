#pragma once
// The launcher's database work: each function is one command's blocking job, run with a
// connection of its own from the pool.

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/quick_launcher/types.h"
#include "state/db.h"

namespace kestrav::quick_launcher {

// The fields of an add request; an update request carries the id as well.
struct EntryFields {
  std::string path;
  std::string name;
  std::string entry_type;
  bool run_as_admin = false;
  std::int64_t schedule_secs = 0;
  std::string schedule_time;
  std::string tag;
};

struct UpdateRequest {
  std::string id;
  EntryFields fields;
};

struct PinRequest {
  std::string id;
  bool pinned = false;
};

json::Read<EntryFields> read_add_request(const Json& value);
json::Read<UpdateRequest> read_update_request(const Json& value);
json::Read<std::string> read_launch_request(const Json& value);
json::Read<PinRequest> read_pin_request(const Json& value);

// Every entry in display order (pinned first, then by position, then by use count), each
// enabled entry with a time text carrying its next run.
std::expected<std::vector<LauncherEntry>, std::string> list_entries(const std::shared_ptr<db::Pool>& pool);

// Stores a new entry (refused when its name is taken or the table is full) and answers it.
// Concurrent adds are serialised, so that both rules hold for them.
std::expected<LauncherEntry, std::string> add_entry(const std::shared_ptr<db::Pool>& pool, const EntryFields& fields);

std::expected<void, std::string> delete_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id);

std::expected<void, std::string> reorder_entries(const std::shared_ptr<db::Pool>& pool,
                                                 const std::vector<std::string>& ids);

// Starts the entry, then counts the use and logs it; a failed start changes nothing.
std::expected<void, std::string> launch_stored_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id);

// Rewrites the entry and answers its stored enabled flag.
std::expected<bool, std::string> update_entry(const std::shared_ptr<db::Pool>& pool, const UpdateRequest& request);

// Stores the flag and answers the entry as it now reads.
std::expected<LauncherEntry, std::string> toggle_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id,
                                                       bool enabled);

std::expected<void, std::string> pin_entry(const std::shared_ptr<db::Pool>& pool, const PinRequest& request);

}  // namespace kestrav::quick_launcher
