#pragma once
// The log-folder commands: the path the set-up step published in VMR_LOG_DIR, and opening that
// folder in the file manager.

#include "dispatch/command.h"
#include "platform/process.h"

namespace kestrav::log_dir {

inline constexpr const char* kLogDirVariable = "VMR_LOG_DIR";

// Commands.
Result get_log_dir_path(dispatch::Call& call);
Result open_log_dir(dispatch::Call& call);

// The work of the commands, with the program starter given.
Result log_dir_path();
Result open_log_dir_with(const platform::Spawner& spawner);

// Replaces the starter open_log_dir uses (tests record what would have run); an empty one
// restores the system's.
void set_log_dir_spawner(platform::Spawner spawner);

}  // namespace kestrav::log_dir
