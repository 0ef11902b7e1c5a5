#pragma once
// The organizer's commands.

#include "dispatch/command.h"

namespace kestrav::file_organizer {

Result organize_scan(dispatch::Call& call);

}  // namespace kestrav::file_organizer
