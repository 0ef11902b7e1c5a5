/*
 * Declares twelve handlers of one shape: each takes the dispatch call, reads any arguments from
 * it, and answers with JSON or an error text, so a dispatcher can invoke them all alike.
 */
#pragma once
// The quick launcher's command handlers.

#include "dispatch/command.h"

namespace kestrav::quick_launcher {

Result launcher_get_top(dispatch::Call& call);
Result launcher_add(dispatch::Call& call);
Result launcher_remove(dispatch::Call& call);
Result launcher_reorder(dispatch::Call& call);
Result launcher_launch(dispatch::Call& call);
Result launcher_update(dispatch::Call& call);
Result launcher_toggle(dispatch::Call& call);
Result launcher_pin(dispatch::Call& call);
Result launcher_export(dispatch::Call& call);
Result launcher_import(dispatch::Call& call);
Result launcher_get_hotkey(dispatch::Call& call);
Result launcher_set_hotkey(dispatch::Call& call);

}  // namespace kestrav::quick_launcher
