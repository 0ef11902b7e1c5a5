#pragma once
// The shell's own operations that the page calls as `POST /shell/<facility>/<operation>`:
// window control, zoom, dialogs, the system opener and application information. Each call is
// checked against the built-in permission tables first; the answer comes like a command's.

#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/process.h"
#include "shell/app.h"

namespace kestrav::shell {

// Runs one operation for the page in window `window_label`; `done` is called exactly once,
// possibly later and on another thread.
void run_shell_operation(App& app, std::string_view facility, std::string_view operation, const Json& args,
                         std::string_view window_label, ShellAnswer done);

// The refusal text for an open-with-system target, or empty when it may be opened: a web
// address, a mail or telephone link, and no control character anywhere in it.
std::string open_target_refusal(std::string_view target);

// Opens `target` with the desktop's default application (xdg-open, one argument, no shell).
std::expected<void, std::string> open_with_system(std::string_view target, const platform::Spawner& spawner);

// The event the page follows to re-read the window's state.
inline constexpr std::string_view kWindowResizedEvent = "window-resized";

}  // namespace kestrav::shell
