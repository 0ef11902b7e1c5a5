#pragma once
// Find copies of one file (exact or similar) in up to 50 folders, and delete chosen copies.

#include "dispatch/command.h"

namespace kestrav::find_copies {

Result diskguard_find_copies_of_file(dispatch::Call& call);
Result diskguard_find_copies_delete(dispatch::Call& call);

}  // namespace kestrav::find_copies
