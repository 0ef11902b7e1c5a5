#pragma once
// The rule commands the page calls.

#include "dispatch/command.h"

namespace kestrav::rule_engine {

Result rule_list(dispatch::Call& call);
Result rule_run_now(dispatch::Call& call);
Result rule_stop_run(dispatch::Call& call);
Result rule_is_running(dispatch::Call& call);
Result rule_preview(dispatch::Call& call);
Result rule_create(dispatch::Call& call);
Result rule_update(dispatch::Call& call);
Result rule_toggle(dispatch::Call& call);
Result rule_delete(dispatch::Call& call);
Result rule_batch(dispatch::Call& call);
Result rule_get_active_watchers(dispatch::Call& call);
// The ids of the active rules whose watched folder is gone (not watching until it is back).
Result rule_get_gone_watchers(dispatch::Call& call);
Result intercept_create(dispatch::Call& call);
Result intercept_list(dispatch::Call& call);
Result intercept_toggle(dispatch::Call& call);
Result intercept_delete(dispatch::Call& call);

}  // namespace kestrav::rule_engine
