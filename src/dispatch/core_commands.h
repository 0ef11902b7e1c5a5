#pragma once
// Handlers of the core's own commands: the window commands and the task registry's commands.

#include "dispatch/command.h"

namespace kestrav::dispatch::core {

Result window_minimize(Call& call);
Result window_maximize(Call& call);
Result window_close(Call& call);
Result cancel_task(Call& call);
Result list_active_tasks(Call& call);

}  // namespace kestrav::dispatch::core
