#pragma once
// The launcher's global hotkey: the stored accelerator and what a press does.

#include <memory>
#include <string>
#include <string_view>

#include "modules/global_hotkey/shortcuts.h"
#include "shell/app.h"
#include "state/db.h"

namespace kestrav::quick_launcher {

inline constexpr std::string_view kHotkeyPreference = "global_hotkey";
inline constexpr std::string_view kDefaultHotkey = "CommandOrControl+Shift+Space";
inline constexpr std::string_view kHotkeyEvent = "global-hotkey:launcher";

// The stored text of the preference global_hotkey as it is (an empty text included), or the
// default when there is no row or the database cannot be read.
std::string read_global_hotkey(const std::shared_ptr<db::Pool>& db);

// On a press: shows, restores and focuses the window "main" (each failure ignored), then emits
// "global-hotkey:launcher" with null, also when there is no such window. A release does
// nothing. Never blocks: the work runs on the main thread.
void handle_global_hotkey(shell::App& app, const global_hotkey::ShortcutEvent& event);

}  // namespace kestrav::quick_launcher
