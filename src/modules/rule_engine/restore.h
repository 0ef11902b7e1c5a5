#pragma once
// What the set-up step starts of the rule engine: the restore of the enabled rules' watchers
// and schedules, and of the enabled duplicate intercepts. Each runs as a task on the runtime,
// reports its own failures to the error stream and never answers the caller.

#include <memory>

#include "shell/app.h"
#include "state/db.h"

namespace kestrav::rule_engine {

void restore_rule_watchers(shell::App& app, std::shared_ptr<db::Pool> db);
void restore_intercepts(shell::App& app, std::shared_ptr<db::Pool> db);

}  // namespace kestrav::rule_engine
