#include "modules/rule_engine/restore.h"

namespace kestrav::rule_engine {

// The rule engine fills these in; until then start-up restores nothing.
void restore_rule_watchers(shell::App&, std::shared_ptr<db::Pool>) {}
void restore_intercepts(shell::App&, std::shared_ptr<db::Pool>) {}

}  // namespace kestrav::rule_engine
