// The rule commands. Each job takes its own pooled connection; a job that does not complete
// answers "任务执行失败: {}" (the table row's join text) and writes no activity-log row.

#include "modules/rule_engine/commands.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "ids/uuid.h"
#include "modules/activity_log/activity_log.h"
#include "modules/rule_engine/intercepts.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/preview.h"
#include "modules/rule_engine/rule_record.h"
#include "modules/rule_engine/run.h"
#include "modules/rule_engine/validation.h"
#include "modules/rule_engine/watchers.h"

namespace kestrav::rule_engine {
namespace {

// The text of a by-id lookup that found no row.
constexpr std::string_view kNoRow = "Query returned no rows";

// Looks up one rule by id and hands back every failure as plain text, so the caller picks the
// message: rule_run_now puts this text into its own, rule_toggle answers with the id instead, and
// rule_batch passes over the id. The statement has to be stepped onto a row before rule_from_row
// reads its columns.
std::expected<Rule, std::string> read_rule(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(std::string(kRuleColumns) + std::string(kRuleById));
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string(kNoRow));
  return rule_from_row(*stmt);
}

// The most rules the table may hold when rule_create adds one. The test there is `>=` before the
// insert: with 499 rows a new rule still goes in as the 500th, with 500 it is refused.
constexpr std::size_t kRuleCap = 500;

// Nineteen columns but eighteen parameters, because `enabled` is the literal 1: a new rule starts
// switched on. ?1 is the id and ?2 to ?18 are filled by bind_fields starting at 2, so a column
// added or moved here must be added or moved there and in kUpdateRule too.
constexpr std::string_view kInsertRule =
    "INSERT INTO rules (id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled, created_at, "
    "schedule_secs, schedule_time, tag, recursive, preserve_structure, exclude_dirs, conditions, condition_logic, "
    "skip_duplicates, preserve_timestamps)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
// Leaves out `enabled` and `created_at`, so an edit cannot change either. The sixteen fields take
// ?1 to ?16 in the order bind_fields gives them, and the id comes last as ?17.
constexpr std::string_view kUpdateRule =
    "UPDATE rules SET name=?1, watch_path=?2, pattern=?3, pattern_type=?4, action_type=?5, target_path=?6, "
    "schedule_secs=?7, schedule_time=?8, tag=?9, recursive=?10, preserve_structure=?11, exclude_dirs=?12, "
    "conditions=?13, condition_logic=?14, skip_duplicates=?15, preserve_timestamps=?16 WHERE id=?17";

// Binds the 16 editable fields from parameter `first` on, in their declared order, with the
// creation time (when given) between the texts and the interval.
void bind_fields(db::Statement& st, int first, const RuleCreateRequest& q, std::optional<std::int64_t> created_at) {
  // The running index keeps both statements in step. For the insert `first` is 2: the name is ?2,
  // the target ?7, the creation time ?8, the interval ?9 and the last switch ?18. For the update
  // `first` is 1 and there is no creation time, so the interval follows the target as ?7 and the
  // last switch is ?16.
  int i = first;
  auto next = [&](const auto& v) { st.bind(i++, v); };
  next(q.name);
  next(q.watch_path);
  next(q.pattern);
  next(q.pattern_type);
  next(q.action_type);
  next(q.target_path);
  if (created_at) next(*created_at);
  // An interval above the signed range is stored with the same 64 bits.
  next(static_cast<std::int64_t>(q.schedule_secs));
  next(q.schedule_time);
  next(q.tag);
  // Switches are bound as the integers 1 and 0, since SQLite has no boolean column type of its
  // own.
  next(q.recursive ? 1 : 0);
  next(q.preserve_structure ? 1 : 0);
  next(q.exclude_dirs);
  next(q.conditions);
  next(q.condition_logic);
  next(q.skip_duplicates ? 1 : 0);
  next(q.preserve_timestamps ? 1 : 0);
}

// Writes the activity row of a change that went through, with no error text. Call it after the
// statement has run: the failing paths return earlier and so leave no row.
void log_success(const std::shared_ptr<db::Pool>& pool, std::string_view action, std::string detail) {
  activity_log::log_operation(pool, msg::kModule, action, std::move(detail), true, std::nullopt);
}

// The rule's name, or the id when it cannot be read.
std::string name_or_id(db::Connection& conn, const std::string& id) {
  // Gives a label for the log and cannot fail: a failed prepare or step, a missing row and a name
  // that is not text all fall back to the id. The column type is checked first because SQLite
  // would convert a number to text when asked for text.
  auto st = conn.prepare("SELECT name FROM rules WHERE id = ?1");
  if (!st) return id;
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return id;
  return st->column_text(0);
}

// `form` is a message chosen at run time, so fmt cannot check it while compiling; it has to be a
// valid format string that needs no more than the one argument, or fmt throws.
std::string fail_text(std::string_view form, std::string_view detail) {
  return fmt::format(fmt::runtime(form), detail);
}

}  // namespace

// Answers all rules, newest first, from a blocking job. The job captures the shared pointer to the
// pool by value, which keeps the pool alive for as long as the job needs it.
Result rule_list(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  return call.blocking([pool]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fmt::format(fmt::runtime(msg::kConnectionFailed), conn.error()));
    auto stmt = (*conn)->prepare(std::string(kRuleColumns) + std::string(kAllRulesNewestFirst));
    if (!stmt) return std::unexpected(fmt::format(fmt::runtime(msg::kPrepareFailed), stmt.error().text()));
    Json out = Json::array();
    // `first` tells a query that fails at once from one that breaks off later. A failure on the
    // first step is answered as an error; if three rows were read and the fourth step fails, the
    // loop ends and those three are the answer.
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        if (first) return std::unexpected(fmt::format(fmt::runtime(msg::kQueryRulesFailed), row.error().text()));
        break;
      }
      if (!*row) break;
      // A row that cannot be read is left out.
      if (auto rule = rule_from_row(*stmt)) out.push_back(to_json(*rule));
    }
    return out;
  });
}

// Runs the stored rule inside the blocking job and answers null once the run has returned. Errors
// on single files do not fail the command: they go into the activity row, as its counts, its
// success mark and its error text.
Result rule_run_now(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  shell::App& app = call.app();
  return call.blocking([pool, &app, id = std::move(*id)]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fmt::format(fmt::runtime(msg::kConnectionFailed), conn.error()));
    auto rule = read_rule(**conn, id);
    if (!rule) return std::unexpected(fmt::format(fmt::runtime(msg::kRuleNotFound), rule.error()));
    // A disabled rule runs all the same; a busy one answers its busy report and counts 0/0.
    RuleRunResult result = run_rule(*rule, app, nullptr);
    // A stopped run only changes the wording of the detail. Success is judged by the error count
    // alone, so a run stopped after 12 files with 0 errors is logged as a success with no error
    // text.
    const auto& form = result.stopped ? msg::kRunDetailStopped : msg::kRunDetail;
    std::optional<std::string> error;
    if (result.errors != 0) error = fmt::format(fmt::runtime(msg::kErrorCount), result.errors);
    activity_log::log_operation(pool, msg::kModule, msg::kActionRunRule,
                                fmt::format(fmt::runtime(form), rule->name, result.processed, result.errors),
                                result.errors == 0, std::move(error));
    return Json(nullptr);
  });
}

// Raises the rule's stop flag and answers straight away, without waiting for a run to end. It
// needs neither the database nor a blocking job.
Result rule_stop_run(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  rule_stop_flag(*id)->store(true);
  return Json(nullptr);
}

// A snapshot of the running flag: a run may start or end before the caller reads the answer.
// rule_update and rule_delete test the same flag to refuse a busy rule.
Result rule_is_running(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return Json(rule_running_flag(*id)->load());
}

// Works on the request as sent, not on a stored rule, so a rule can be previewed before it is
// saved. No connection is taken here.
Result rule_preview(dispatch::Call& call) {
  auto request = call.record<RuleCreateRequest>("request", read_rule_create_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([request = std::move(*request)]() -> Result { return preview_rule(request); });
}

// Stores a new rule, then starts it. The checks on the request alone come first and cost no
// connection; the cycle and cap checks need the table and run in the job, ahead of the insert. The
// start waits until the job has returned a good result.
Result rule_create(dispatch::Call& call) {
  auto request = call.record<RuleCreateRequest>("request", read_rule_create_request);
  if (!request) return std::unexpected(request.error());
  const RuleCreateRequest q = std::move(*request);
  if (auto valid = validate_rule_request(q.pattern, q.pattern_type, q.action_type, q.watch_path, q.target_path);
      !valid) {
    return std::unexpected(valid.error());
  }
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  // Carries the stored rule out of the job, whose own answer is just JSON. It is filled after the
  // insert has succeeded, so it may be read only once `result` has been checked.
  auto created = std::make_shared<Rule>();
  auto result = call.blocking([pool, q, created]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    if (auto cycle = check_rule_cycle(**conn, q.watch_path, q.target_path); !cycle) {
      return std::unexpected(cycle.error());
    }
    // The cap stops the create only when the count was read and has reached it; a count that fails
    // does not refuse the rule.
    if (auto count = (*conn)->query_int("SELECT COUNT(*) FROM rules");
        count && *count >= static_cast<std::int64_t>(kRuleCap)) {
      return std::unexpected(std::string(msg::kMaxRules));
    }
    // The id and the creation time are made once and used for both the row and the answer, so the
    // two agree. The `true` here must match the literal 1 for `enabled` in kInsertRule.
    Rule rule = rule_of(ids::new_uuid_v4(), q, true, db::unix_now());
    auto st = (*conn)->prepare(kInsertRule);
    if (!st) return std::unexpected(fail_text(msg::kCreateFailed, st.error().text()));
    st->bind(1, rule.id);
    bind_fields(*st, 2, q, rule.created_at);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kCreateFailed, ran.error().text()));
    log_success(pool, msg::kActionCreate,
                fmt::format(fmt::runtime(msg::kChangeDetail), q.name, q.pattern, q.action_type));
    *created = rule;
    return to_json(rule);
  });
  if (!result) return result;
  // The row is already stored at this point, so an error from the start is answered while the rule
  // stays in the table.
  if (auto started = start_rule(*created, call.app(), pool); !started) return std::unexpected(started.error());
  return result;
}

// Replaces a rule's editable fields and restarts it with them. A busy rule is refused before
// anything else is looked at. In the job the order is cycle check, stored values, update, stop;
// the new start follows outside the job and only for a rule that is switched on.
Result rule_update(dispatch::Call& call) {
  auto request = call.record<RuleUpdateRequest>("request", read_rule_update_request);
  if (!request) return std::unexpected(request.error());
  const RuleUpdateRequest u = std::move(*request);
  if (rule_running_flag(u.id)->load()) return std::unexpected(std::string(msg::kRuleBusy));
  const RuleCreateRequest& q = u.fields;
  if (auto valid = validate_rule_request(q.pattern, q.pattern_type, q.action_type, q.watch_path, q.target_path);
      !valid) {
    return std::unexpected(valid.error());
  }
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  auto updated = std::make_shared<Rule>();
  auto result = call.blocking([pool, u, updated]() -> Result {
    const RuleCreateRequest& q = u.fields;
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    if (auto cycle = check_rule_cycle(**conn, q.watch_path, q.target_path); !cycle) {
      return std::unexpected(cycle.error());
    }
    // The stored switch and creation time, which the update keeps and answers.
    bool enabled = false;
    // Stays 0 when the stored creation time is not an integer; unlike the switch, that does not
    // make the rule count as not found.
    std::int64_t created_at = 0;
    {
      // This read also proves that the rule exists: in SQLite an UPDATE that matches no row still
      // succeeds, so an unknown id would otherwise be answered as updated. The inner block ends
      // this statement's lifetime before the UPDATE is prepared.
      auto st = (*conn)->prepare("SELECT enabled, created_at FROM rules WHERE id = ?1");
      if (!st) return std::unexpected(fail_text(msg::kRuleNotFound, u.id));
      st->bind(1, u.id);
      auto row = st->step();
      if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) {
        return std::unexpected(fail_text(msg::kRuleNotFound, u.id));
      }
      enabled = st->column_int64(0) != 0;
      if (st->column_type(1) == SQLITE_INTEGER) created_at = st->column_int64(1);
    }
    auto st = (*conn)->prepare(kUpdateRule);
    if (!st) return std::unexpected(fail_text(msg::kUpdateFailed, st.error().text()));
    bind_fields(*st, 1, q, std::nullopt);
    // bind_fields has used ?1 to ?16, so the id is ?17. A field added to the list moves this
    // number as well.
    st->bind(17, u.id);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kUpdateFailed, ran.error().text()));
    // Stopped only after the new fields are stored: when an earlier step fails, the rule goes on
    // working with its old settings.
    stop_rule(u.id);
    log_success(pool, msg::kActionUpdate,
                fmt::format(fmt::runtime(msg::kChangeDetail), q.name, q.pattern, q.action_type));
    *updated = rule_of(u.id, q, enabled, created_at);
    return to_json(*updated);
  });
  if (!result) return result;
  // A rule that is switched off stays stopped after the edit; its new fields take effect when
  // rule_toggle or a batch enable reads the row and starts it.
  if (updated->enabled) {
    if (auto started = start_rule(*updated, call.app(), pool); !started) return std::unexpected(started.error());
  }
  return result;
}

// Switches a rule on or off. Switching off is finished inside the job: row, stop, log. Switching
// on only writes the row and reads the rule back there; the log entry and the start follow after
// the job.
Result rule_toggle(dispatch::Call& call) {
  auto request = call.record<RuleToggleRequest>("request", read_rule_toggle_request);
  if (!request) return std::unexpected(request.error());
  const RuleToggleRequest t = std::move(*request);
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  // The pointer itself is set from the beginning; what counts is the optional inside. It stays
  // empty when the rule was switched off, and then there is nothing to start.
  auto enabled_rule = std::make_shared<std::optional<Rule>>();
  auto result = call.blocking([pool, t, enabled_rule]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    auto st = (*conn)->prepare("UPDATE rules SET enabled = ?1 WHERE id = ?2");
    if (!st) return std::unexpected(fail_text(msg::kToggleFailed, st.error().text()));
    st->bind(1, t.enabled ? 1 : 0).bind(2, t.id);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kToggleFailed, ran.error().text()));
    if (t.enabled) {
      // The rule is read after the update, so it carries the new switch. The read also catches an
      // unknown id, which the UPDATE alone would have let through without an error.
      auto rule = read_rule(**conn, t.id);
      if (!rule) return std::unexpected(fail_text(msg::kRuleNotFound, t.id));
      *enabled_rule = std::move(*rule);
      return Json(nullptr);
    }
    stop_rule(t.id);
    log_success(pool, msg::kActionToggle,
                fmt::format(fmt::runtime(msg::kToggleDetail), name_or_id(**conn, t.id), false));
    return Json(nullptr);
  });
  if (!result) return result;
  // Tests the optional, not the shared pointer, hence the double dereference on the next line.
  if (*enabled_rule) {
    const Rule& rule = **enabled_rule;
    log_success(pool, msg::kActionToggle, fmt::format(fmt::runtime(msg::kToggleDetail), rule.name, true));
    if (auto started = start_rule(rule, call.app(), pool); !started) return std::unexpected(started.error());
  }
  return Json(nullptr);
}

// Deletes a rule unless it is running. The row goes first and the rule is stopped after that, so a
// failed DELETE leaves both the row and its watcher as they were.
Result rule_delete(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (rule_running_flag(*id)->load()) return std::unexpected(std::string(msg::kRuleBusy));
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  return call.blocking([pool, id = std::move(*id)]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    // Has to be read before the DELETE, since the log entry at the end names the rule and the row
    // is gone by then.
    const std::string name = name_or_id(**conn, id);
    auto st = (*conn)->prepare("DELETE FROM rules WHERE id = ?1");
    if (!st) return std::unexpected(fail_text(msg::kDeleteFailed, st.error().text()));
    st->bind(1, id);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kDeleteFailed, ran.error().text()));
    stop_rule(id);
    // Drops the rule's entries from both flag registries so that deleted ids do not pile up there.
    // Each registry is locked for its own erase and unlocked before the next, so the two mutexes
    // are not held together here.
    for (auto* r : {&RULE_RUNNING_FLAGS(), &RULE_STOP_FLAGS()}) {
      std::lock_guard lock(r->mu);
      r->entries.erase(id);
    }
    log_success(pool, msg::kActionDelete, fmt::format(fmt::runtime(msg::kDeleteDetail), name));
    return Json(nullptr);
  });
}

// Applies one action to several ids, in the order given. Each statement stands on its own: an
// error ends the batch, and the ids before it keep their change. The action's name is tested per
// id, so an empty list answers null whatever the action is.
Result rule_batch(dispatch::Call& call) {
  auto request = call.record<RuleBatchRequest>("request", read_rule_batch_request);
  if (!request) return std::unexpected(request.error());
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  shell::App& app = call.app();
  auto to_start = std::make_shared<std::vector<Rule>>();
  auto result = call.blocking([pool, &app, b = std::move(*request), to_start]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    // Runs a statement whose single parameter is the id and returns the bare database text, so
    // each action can wrap it in its own message.
    auto run_statement = [&](std::string_view sql, const std::string& id) -> std::expected<void, std::string> {
      auto st = (*conn)->prepare(sql);
      if (!st) return std::unexpected(st.error().text());
      st->bind(1, id);
      if (auto ran = st->run(); !ran) return std::unexpected(ran.error().text());
      return {};
    };
    for (const auto& id : b.ids) {
      if (b.action == "run") {
        // The runs follow one another on this thread. An id whose rule cannot be read is passed
        // over and a run's result is dropped, so neither ends the batch.
        if (auto rule = read_rule(**conn, id)) (void)run_rule(*rule, app, nullptr);
      } else if (b.action == "enable") {
        if (auto ran = run_statement("UPDATE rules SET enabled = 1 WHERE id = ?1", id); !ran) {
          return std::unexpected(fail_text(msg::kBatchEnableFailed, ran.error()));
        }
        // An id without a readable row is not an error here; it just adds nothing to start.
        if (auto rule = read_rule(**conn, id)) {
          rule->enabled = true;
          to_start->push_back(std::move(*rule));
        }
      } else if (b.action == "disable") {
        if (auto ran = run_statement("UPDATE rules SET enabled = 0 WHERE id = ?1", id); !ran) {
          return std::unexpected(fail_text(msg::kBatchDisableFailed, ran.error()));
        }
        // As in rule_toggle, the switch is stored before the rule is stopped, so a failed update
        // leaves it working.
        stop_rule(id);
      } else if (b.action == "delete") {
        if (auto ran = run_statement("DELETE FROM rules WHERE id = ?1", id); !ran) {
          return std::unexpected(fail_text(msg::kDeleteFailed, ran.error()));
        }
        stop_rule(id);
      } else {
        return std::unexpected(fail_text(msg::kBatchUnsupported, b.action));
      }
    }
    return Json(nullptr);
  });
  if (!result) return result;
  // Started after the job has finished with the database. A start that fails is ignored, so that
  // it does not keep the rules after it from starting.
  for (const auto& rule : *to_start) (void)start_rule(rule, app, nullptr);
  return Json(nullptr);
}

// Asks the watchers, not the table, so the answer is what is being watched now and not which rules
// are switched on.
Result rule_get_active_watchers(dispatch::Call&) {
  auto ids = active_rule_ids();
  if (!ids) return std::unexpected(ids.error());
  Json out = Json::array();
  for (auto& id : *ids) out.push_back(std::move(id));
  return out;
}

// The counterpart of rule_get_active_watchers; its source reports no failure, so this command has
// no error to answer.
Result rule_get_gone_watchers(dispatch::Call&) {
  Json out = Json::array();
  for (auto& id : gone_rule_ids()) out.push_back(std::move(id));
  return out;
}

// ---- duplicate intercepts ----

namespace {

// `move_target` may be left out of the request; the other two fields are read as required ones.
struct InterceptCreateRequest {
  std::string watch_path;
  std::string strategy;
  std::optional<std::string> move_target;
};

// The fields are read one after another with no check between them; the outcome of the whole
// record comes from finish, which is why it must be the last call.
json::Read<InterceptCreateRequest> read_intercept_create(const Json& value) {
  json::Record r(value, "DuplicateInterceptCreateRequest");
  InterceptCreateRequest q;
  q.watch_path = r.get<std::string>("watch_path");
  q.strategy = r.get<std::string>("strategy");
  q.move_target = r.get_opt<std::string>("move_target");
  return r.finish(std::move(q));
}

// Fills the same struct as a rule's toggle, but names the intercept's record type to the reader.
json::Read<RuleToggleRequest> read_intercept_toggle(const Json& value) {
  json::Record r(value, "DuplicateInterceptToggleRequest");
  RuleToggleRequest q;
  q.id = r.get<std::string>("id");
  q.enabled = r.get<bool>("enabled");
  return r.finish(std::move(q));
}

}  // namespace

// Stores an intercept and starts it, all in one blocking job. The table is made on demand, so it
// has to be ensured before the insert is prepared. The folder is indexed before the start, as
// intercept_toggle does too.
Result intercept_create(dispatch::Call& call) {
  auto request = call.record<InterceptCreateRequest>("request", read_intercept_create);
  if (!request) return std::unexpected(request.error());
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  shell::App& app = call.app();
  return call.blocking([pool, &app, q = std::move(*request)]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    if (auto made = ensure_intercept_table(**conn); !made) {
      return std::unexpected(fail_text(msg::kInterceptTableFailed, made.error().text()));
    }
    // Initialised by position, so the values must follow the struct's field order. The `true`
    // matches the literal 1 for `enabled` in the INSERT below.
    DuplicateIntercept i{ids::new_uuid_v4(), q.watch_path, q.strategy, q.move_target, true, db::unix_now()};
    auto st = (*conn)->prepare(
        "INSERT INTO duplicate_intercepts (id, watch_path, strategy, move_target, enabled, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 1, ?5)");
    if (!st) return std::unexpected(fail_text(msg::kInterceptCreateFailed, st.error().text()));
    st->bind(1, i.id).bind(2, i.watch_path).bind(3, i.strategy).bind(4, i.move_target).bind(5, i.created_at);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kInterceptCreateFailed, ran.error().text()));
    index_intercept_folder(i.watch_path, i.id);
    if (auto started = start_intercept(i, app); !started) return std::unexpected(started.error());
    return to_json(i);
  });
}

Result intercept_list(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  return call.blocking([pool]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    (void)ensure_intercept_table(**conn);
    // The result of making the table is dropped above because a missing table shows up here:
    // SQLite refuses to prepare a SELECT on it, and that error is answered.
    auto st = (*conn)->prepare(std::string(kInterceptColumns) + " ORDER BY created_at DESC");
    if (!st) return std::unexpected(fail_text(msg::kPrepareFailed, st.error().text()));
    Json out = Json::array();
    // A failed step ends the list just as the last row does, on the first step too, and the rows
    // read so far are answered. A row that cannot be turned into an intercept is left out.
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (auto i = intercept_from_row(*st)) out.push_back(to_json(*i));
    }
    return out;
  });
}

// Stores the switch, then makes the running state follow it. Switching off needs no more than the
// id; switching on needs the whole row, for the folder to index and the intercept to start.
Result intercept_toggle(dispatch::Call& call) {
  auto request = call.record<RuleToggleRequest>("request", read_intercept_toggle);
  if (!request) return std::unexpected(request.error());
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  shell::App& app = call.app();
  return call.blocking([pool, &app, t = std::move(*request)]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    auto st = (*conn)->prepare("UPDATE duplicate_intercepts SET enabled = ?1 WHERE id = ?2");
    if (!st) return std::unexpected(fail_text(msg::kInterceptToggleFailed, st.error().text()));
    st->bind(1, t.enabled ? 1 : 0).bind(2, t.id);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kInterceptToggleFailed, ran.error().text()));
    if (!t.enabled) {
      stop_intercept(t.id);
      return Json(nullptr);
    }
    auto one = (*conn)->prepare(std::string(kInterceptColumns) + " WHERE id = ?1");
    if (!one) return std::unexpected(fail_text(msg::kInterceptNotFound, t.id));
    one->bind(1, t.id);
    auto row = one->step();
    std::optional<DuplicateIntercept> i;
    if (row && *row) i = intercept_from_row(*one);
    // Reached with nothing for a failed step, a missing row or an unreadable one, and all three
    // get the same answer. This is also where an unknown id is noticed, since the UPDATE succeeds
    // without matching a row.
    if (!i) return std::unexpected(fail_text(msg::kInterceptNotFound, t.id));
    index_intercept_folder(i->watch_path, i->id);
    if (auto started = start_intercept(*i, app); !started) return std::unexpected(started.error());
    return Json(nullptr);
  });
}

// The row is deleted before the intercept is stopped, so a failed DELETE leaves it running. An id
// without a row is no error in SQLite: the stop is still called and the answer is null.
Result intercept_delete(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  return call.blocking([pool, id = std::move(*id)]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fail_text(msg::kConnectionFailed, conn.error()));
    auto st = (*conn)->prepare("DELETE FROM duplicate_intercepts WHERE id = ?1");
    if (!st) return std::unexpected(fail_text(msg::kInterceptDeleteFailed, st.error().text()));
    st->bind(1, id);
    if (auto ran = st->run(); !ran) return std::unexpected(fail_text(msg::kInterceptDeleteFailed, ran.error().text()));
    stop_intercept(id);
    return Json(nullptr);
  });
}

}  // namespace kestrav::rule_engine
