#pragma once
// The disk guard's duplicate and cold-file commands.

#include "dispatch/command.h"

namespace kestrav::disk_guard {

Result diskguard_scan_duplicates(dispatch::Call& call);
Result diskguard_delete_duplicates(dispatch::Call& call);
Result diskguard_scan_cold(dispatch::Call& call);
Result diskguard_migrate_cold(dispatch::Call& call);

}  // namespace kestrav::disk_guard
