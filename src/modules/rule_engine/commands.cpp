// The rule commands. Each job takes its own pooled connection; a job that does not complete
// answers "任务执行失败: {}" (the table row's join text) and writes no activity-log row.

#include "modules/rule_engine/commands.h"

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/preview.h"
#include "modules/rule_engine/rule_record.h"
#include "modules/rule_engine/run.h"

namespace kestrav::rule_engine {
namespace {

// The text of a by-id lookup that found no row.
constexpr std::string_view kNoRow = "Query returned no rows";

std::expected<Rule, std::string> read_rule(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(std::string(kRuleColumns) + std::string(kRuleById));
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string(kNoRow));
  return rule_from_row(*stmt);
}

}  // namespace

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
    const auto& form = result.stopped ? msg::kRunDetailStopped : msg::kRunDetail;
    std::optional<std::string> error;
    if (result.errors != 0) error = fmt::format(fmt::runtime(msg::kErrorCount), result.errors);
    activity_log::log_operation(pool, msg::kModule, msg::kActionRunRule,
                                fmt::format(fmt::runtime(form), rule->name, result.processed, result.errors),
                                result.errors == 0, std::move(error));
    return Json(nullptr);
  });
}

Result rule_stop_run(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  rule_stop_flag(*id)->store(true);
  return Json(nullptr);
}

Result rule_is_running(dispatch::Call& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return Json(rule_running_flag(*id)->load());
}

Result rule_preview(dispatch::Call& call) {
  auto request = call.record<RuleCreateRequest>("request", read_rule_create_request);
  if (!request) return std::unexpected(request.error());
  return call.blocking([request = std::move(*request)]() -> Result { return preview_rule(request); });
}

}  // namespace kestrav::rule_engine
