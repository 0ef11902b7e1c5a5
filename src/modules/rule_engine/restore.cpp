#include "modules/rule_engine/restore.h"

#include <cstdio>

#include <fmt/format.h>

#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/rule_record.h"
#include "modules/rule_engine/watchers.h"
#include "runtime/runtime.h"

namespace kestrav::rule_engine {
namespace {

std::vector<Rule> read_enabled_rules(const std::shared_ptr<db::Pool>& pool) {
  std::vector<Rule> out;
  auto conn = pool->get();
  if (!conn) {
    fmt::print(stderr, fmt::runtime(msg::kRestoreConnectionFailed), conn.error());
    return out;
  }
  auto stmt = (*conn)->prepare(std::string(kRuleColumns) + std::string(kEnabledRules));
  if (!stmt) {
    fmt::print(stderr, fmt::runtime(msg::kRestorePrepareFailed), stmt.error().text());
    return out;
  }
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto rule = rule_from_row(*stmt)) out.push_back(std::move(*rule));
  }
  return out;
}

}  // namespace

void restore_rule_watchers(shell::App& app, std::shared_ptr<db::Pool> db) {
  std::string failure;
  auto rules = runtime::Runtime::get().run_blocking([db] { return read_enabled_rules(db); }, failure);
  const std::vector<Rule> list = rules ? std::move(*rules) : std::vector<Rule>{};
  for (const auto& rule : list) {
    // Restored schedules get no pool: their runs write no activity-log row.
    if (auto started = start_rule(rule, app, nullptr); !started) {
      fmt::print(stderr, fmt::runtime(msg::kRestoreRuleFailed), rule.id, started.error());
    }
  }
  fmt::print(stderr, fmt::runtime(msg::kRestoredRules), list.size());
}

// Filled in by the duplicate intercepts; until then start-up restores none.
void restore_intercepts(shell::App&, std::shared_ptr<db::Pool>) {}

}  // namespace kestrav::rule_engine
