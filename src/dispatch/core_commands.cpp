/*
 * Runs the window and task commands on a Call. The window handlers first ask the call for its
 * window and the task handlers for the application state, so a call that lacks them ends in an
 * error text before anything is changed.
 */
#include "dispatch/core_commands.h"

namespace kestrav::dispatch::core {
namespace {

constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// Success carries no data, so it is answered as JSON null.
Result answer(const shell::Status& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}

}  // namespace

Result window_minimize(Call& call) {
  auto* w = call.window();
  if (!w) return std::unexpected(std::string(kNotAWebviewWindow));
  return answer(w->minimize());
}

Result window_maximize(Call& call) {
  auto* w = call.window();
  if (!w) return std::unexpected(std::string(kNotAWebviewWindow));
  auto maximized = w->is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  // A toggle: a window that is already maximized is restored.
  return answer(*maximized ? w->unmaximize() : w->maximize());
}

Result window_close(Call& call) {
  auto* w = call.window();
  if (!w) return std::unexpected(std::string(kNotAWebviewWindow));
  return answer(w->close());
}

Result cancel_task(Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto id = call.arg<std::string>("taskId");
  if (!id) return std::unexpected(id.error());
  return Json((*state)->tasks->cancel(*id));
}

Result list_active_tasks(Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  // Starts as an array so that an empty registry answers [] and not null.
  Json out = Json::array();
  for (auto& id : (*state)->tasks->list()) out.push_back(id);
  return out;
}

}  // namespace kestrav::dispatch::core
