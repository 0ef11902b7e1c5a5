#pragma once
// The disk guard's duplicate and cold-file commands.

#include "dispatch/command.h"

namespace kestrav::disk_guard {

Result diskguard_scan_duplicates(dispatch::Call& call);
Result diskguard_delete_duplicates(dispatch::Call& call);
// One copy of a duplicate group, kept only when no other member still holds its bytes.
Result diskguard_delete_duplicate(dispatch::Call& call);
Result diskguard_scan_cold(dispatch::Call& call);
Result diskguard_migrate_cold(dispatch::Call& call);

}  // namespace kestrav::disk_guard
