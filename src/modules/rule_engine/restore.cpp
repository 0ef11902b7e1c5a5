/*
 * Starts enabled rules and duplicate intercepts again from their database rows. Both functions
 * read the rows in a job given to run_blocking and then start the records one by one from the
 * resulting list. A record that fails to start is reported and the loop goes on with the next.
 */
#include "modules/rule_engine/restore.h"

#include <cstdio>

#include <fmt/format.h>

#include "modules/rule_engine/intercepts.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/rule_record.h"
#include "modules/rule_engine/watchers.h"
#include "runtime/runtime.h"

namespace kestrav::rule_engine {
namespace {

// Yields what could be read: a row that rule_from_row refuses is skipped, and without a connection
// or statement the list is empty.
std::vector<Rule> read_enabled_rules(const std::shared_ptr<db::Pool>& pool) {
  std::vector<Rule> out;
  auto conn = pool->get();
  if (!conn) {
    fmt::print(stderr, fmt::runtime(msg::kRestoreConnectionFailed), conn.error());
    return out;
  }
  // rule_from_row reads by position, so the column order in kRuleColumns must stay in step with
  // it.
  auto stmt = (*conn)->prepare(std::string(kRuleColumns) + std::string(kEnabledRules));
  if (!stmt) {
    fmt::print(stderr, fmt::runtime(msg::kRestorePrepareFailed), stmt.error().text());
    return out;
  }
  for (;;) {
    auto row = stmt->step();
    // A failed step and the end of the rows both end the loop; rules read before that are kept.
    if (!row || !*row) break;
    if (auto rule = rule_from_row(*stmt)) out.push_back(std::move(*rule));
  }
  return out;
}

}  // namespace

void restore_rule_watchers(shell::App& app, std::shared_ptr<db::Pool> db) {
  std::string failure;
  // The job holds its own share of the pool, so the pool lives as long as the job does.
  auto rules = runtime::Runtime::get().run_blocking([db] { return read_enabled_rules(db); }, failure);
  const std::vector<Rule> list = rules ? std::move(*rules) : std::vector<Rule>{};
  for (const auto& rule : list) {
    // Restored schedules get no pool: their runs write no activity-log row.
    if (auto started = start_rule(rule, app, nullptr); !started) {
      fmt::print(stderr, fmt::runtime(msg::kRestoreRuleFailed), rule.id, started.error());
    }
  }
  // Counts the rules read, including those whose start failed.
  fmt::print(stderr, fmt::runtime(msg::kRestoredRules), list.size());
}

void restore_intercepts(shell::App& app, std::shared_ptr<db::Pool> db) {
  std::string failure;
  auto read = runtime::Runtime::get().run_blocking(
      [db] {
        std::vector<DuplicateIntercept> out;
        auto conn = db->get();
        if (!conn) {
          fmt::print(stderr, fmt::runtime(msg::kRestoreInterceptConnectionFailed), conn.error());
          return out;
        }
        (void)ensure_intercept_table(**conn);
        // The condition is appended directly, so kInterceptColumns has to bring the whole SELECT
        // with its FROM part.
        auto st = (*conn)->prepare(std::string(kInterceptColumns) + " WHERE enabled = 1");
        if (!st) return out;
        for (;;) {
          auto row = st->step();
          if (!row || !*row) break;
          if (auto i = intercept_from_row(*st)) out.push_back(std::move(*i));
        }
        return out;
      },
      failure);
  const std::vector<DuplicateIntercept> list = read ? std::move(*read) : std::vector<DuplicateIntercept>{};
  // Every enabled intercept's folder is indexed: each indexing replaces only its own entries.
  for (const auto& i : list) {
    // The folder is indexed before its watcher starts, and this loop does not take the entries
    // back if the start fails.
    index_intercept_folder(i.watch_path, i.id);
    if (auto started = start_intercept(i, app); !started) {
      fmt::print(stderr, fmt::runtime(msg::kRestoreInterceptFailed), i.id, started.error());
    }
  }
  fmt::print(stderr, fmt::runtime(msg::kRestoredIntercepts), list.size());
}

}  // namespace kestrav::rule_engine
