/*
 * Each handler takes its arguments from the dispatched call and returns either a JSON answer or
 * the text of an error.
 */
#pragma once
// The organizer's commands.

#include "dispatch/command.h"

namespace kestrav::file_organizer {

Result organize_scan(dispatch::Call& call);
Result organize_execute(dispatch::Call& call);
Result organize_undo(dispatch::Call& call);
Result check_path_exists(dispatch::Call& call);
Result check_path_info(dispatch::Call& call);
Result read_text_file(dispatch::Call& call);
Result write_text_file(dispatch::Call& call);

}  // namespace kestrav::file_organizer
