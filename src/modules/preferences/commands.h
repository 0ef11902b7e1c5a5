#pragma once
// The preference commands: the generic pair, the two switches and the four typed choices.

#include <memory>
#include <string>
#include <string_view>

#include "dispatch/command.h"
#include "modules/preferences/choices.h"
#include "state/db.h"

namespace kestrav::preferences {

Result get_preference(dispatch::Call& call);
Result set_preference(dispatch::Call& call);
Result get_delete_to_trash(dispatch::Call& call);
Result set_delete_to_trash(dispatch::Call& call);
Result get_skip_hidden_files(dispatch::Call& call);
Result set_skip_hidden_files(dispatch::Call& call);
Result get_language(dispatch::Call& call);
Result set_language(dispatch::Call& call);
Result get_theme(dispatch::Call& call);
Result set_theme(dispatch::Call& call);
Result get_accent_color(dispatch::Call& call);
Result set_accent_color(dispatch::Call& call);
Result get_last_view(dispatch::Call& call);
Result set_last_view(dispatch::Call& call);

// The blocking jobs behind them, each on a connection of its own from `pool`.

// The stored text of `key`, or `fallback` when it has no row or cannot be read.
Result read_text_job(const std::shared_ptr<db::Pool>& pool, std::string_view key, std::string_view fallback,
                     const FailureTexts& failures);
// Stores `value` under `key`; answers null.
Result write_text_job(const std::shared_ptr<db::Pool>& pool, std::string_view key, std::string_view value,
                      const FailureTexts& failures);
// The switch under `key` as a boolean ("db error: {}" when no connection can be had).
Result read_switch_job(const std::shared_ptr<db::Pool>& pool, std::string_view key);

}  // namespace kestrav::preferences
