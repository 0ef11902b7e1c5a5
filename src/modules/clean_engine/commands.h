#pragma once
// The clean engine's commands: zero-byte files and empty folders, scanned and deleted.

#include "dispatch/command.h"

namespace kestrav::clean_engine {

Result clean_scan(dispatch::Call& call);
Result clean_execute(dispatch::Call& call);
Result clean_delete_single(dispatch::Call& call);
Result clean_scan_empty_dirs(dispatch::Call& call);
Result clean_execute_empty_dirs(dispatch::Call& call);
Result clean_delete_empty_dir_single(dispatch::Call& call);

}  // namespace kestrav::clean_engine
