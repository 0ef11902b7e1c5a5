/*
 * Reads the stored launcher hotkey and reacts to its press. A failure at any stage of the read
 * ends in the default text.
 */
#include "modules/quick_launcher/hotkey.h"

namespace kestrav::quick_launcher {

std::string read_global_hotkey(const std::shared_ptr<db::Pool>& db) {
  std::string fallback(kDefaultHotkey);
  if (!db) return fallback;
  auto conn = db->get();
  if (!conn) return fallback;
  auto stmt = (*conn)->prepare("SELECT value FROM preferences WHERE key = ?1");
  if (!stmt) return fallback;
  stmt->bind(1, kHotkeyPreference);
  auto row = stmt->step();
  if (!row || !*row) return fallback;
  return stmt->column_text(0);
}

void handle_global_hotkey(shell::App& app, const global_hotkey::ShortcutEvent& event) {
  if (event.state != global_hotkey::ShortcutState::Pressed) return;
  // The closure holds the app by reference and may run later, so the app must outlive the main
  // thread's queue.
  app.post_main([&app] {
    if (auto* window = app.window("main")) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->set_focus();
    }
    app.emit(kHotkeyEvent, Json(nullptr));
  });
}

}  // namespace kestrav::quick_launcher
