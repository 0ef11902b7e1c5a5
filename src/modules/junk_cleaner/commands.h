#pragma once
// The junk cleaner's commands.

#include "dispatch/command.h"

namespace kestrav::junk_cleaner {

Result junk_scan(dispatch::Call& call);
Result junk_clean(dispatch::Call& call);

}  // namespace kestrav::junk_cleaner
