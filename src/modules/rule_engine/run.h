#pragma once
// One run of a rule over its whole watch folder, and the flags that keep two runs of one rule
// apart and ask a run to stop.

#include <memory>
#include <string>
#include <string_view>

#include "modules/file_guard/file_guard.h"
#include "modules/rule_engine/actions.h"
#include "modules/rule_engine/registries.h"
#include "modules/rule_engine/types.h"
#include "shell/app.h"
#include "state/db.h"

namespace kestrav::rule_engine {

// The shared flag of a rule id, created cleared on first use.
SharedFlag rule_running_flag(std::string_view id);
SharedFlag rule_stop_flag(std::string_view id);

// Sends "rule_execution" to the page; a failure to emit is ignored.
void emit_rule_execution(shell::App& app, const RuleExecutionEvent& event);

// Tells the page through "rule_waiting" while an action of the rule `id` (named `name`) waits for a
// claim another task holds: the path the action wants and the holder, then null for both when the
// wait is over. `app` must outlive the report.
ClaimWaitReport claim_wait_reporter(shell::App& app, std::string id, std::string name);

// Unix seconds now, 0 before 1970.
std::int64_t event_now();

// Runs the rule once: walks its folder, picks files by pattern and conditions, applies the
// action to each, reports failures and one summary as "rule_execution" events and, with a
// pool, records the run as "scheduled_run" in the activity log. A run of a rule that is already
// running answers at once with the busy report. Never fails; blocks until the run has ended.
RuleRunResult run_rule(const Rule& rule, shell::App& app, const std::shared_ptr<db::Pool>& pool,
                       const file_guard::GuardOptions& guard = {});

}  // namespace kestrav::rule_engine
