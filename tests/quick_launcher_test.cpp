// The quick launcher's pieces used at start-up: the entry row reader, the stored hotkey and
// what a hotkey press does.

#include <gtest/gtest.h>

#include <fstream>

#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/hotkey.h"
#include "state/app_state.h"
#include "support/fake_app.h"
#include "support/program.h"

using namespace kestrav;
using kestrav::testing::FakeApp;
using kestrav::testing::TempDir;

TEST(LauncherEntryRow, ReadsTypedColumnsAndDropsUnreadableRows) {
  TempDir dir;
  std::string existing = (dir.path() / "present.txt").string();
  std::ofstream(existing) << "x";
  std::string missing = (dir.path() / "gone.txt").string();

  auto opened = db::Connection::open(":memory:");
  ASSERT_TRUE(opened);
  db::Connection conn(opened->get());
  // Columns: id, path, name, entry_type, use_count, last_used, pinned, run_as_admin,
  // schedule_secs, schedule_time, tag, enabled.
  auto stmt = conn.prepare(
      "SELECT * FROM (VALUES "
      "('a', 'https://x.example', 'web', 'url', 3, 100, 1, 0, 60, '', 't', 1), "
      "('b', ?1, 'doc', 'file', 0, 5, 0, 2, 'sixty', 5, NULL, NULL), "
      "('c', ?2, 'old', 'file', 0, 5, 0, 0, 60, '', '', 1), "
      "('d', 'x', NULL, 'command', 0, 5, 0, 0, 0, '', '', 1), "
      "('e', 'x', 'n', 'command', '3', 5, 0, 0, 0, '', '', 1), "
      "('f', 'x', 'n', 'command', 0, 5.5, 0, 0, 0, '', '', 0))");
  ASSERT_TRUE(stmt) << stmt.error().message;
  stmt->bind(1, existing).bind(2, missing);
  std::vector<quick_launcher::LauncherEntry> rows;
  for (;;) {
    auto r = stmt->step();
    ASSERT_TRUE(r);
    if (!*r) break;
    if (auto e = quick_launcher::launcher_entry_from_row(*stmt)) rows.push_back(*e);
  }
  ASSERT_EQ(rows.size(), 3u);  // d (NULL name), e (text count) and f (real time) are dropped

  EXPECT_EQ(rows[0].id, "a");
  EXPECT_TRUE(rows[0].is_valid);
  EXPECT_TRUE(rows[0].pinned);
  EXPECT_EQ(rows[0].use_count, 3);
  EXPECT_EQ(rows[0].schedule_secs, 60);
  EXPECT_EQ(rows[0].tag, "t");

  EXPECT_TRUE(rows[1].is_valid);
  EXPECT_TRUE(rows[1].run_as_admin);
  EXPECT_EQ(rows[1].schedule_secs, 0);   // a text interval reads as none
  EXPECT_EQ(rows[1].schedule_time, "");  // an integer time reads as empty
  EXPECT_EQ(rows[1].tag, "");
  EXPECT_TRUE(rows[1].enabled);

  // A file entry whose path is gone is not valid, so start-up leaves its schedule unarmed.
  EXPECT_EQ(rows[2].id, "c");
  EXPECT_FALSE(rows[2].is_valid);
  EXPECT_TRUE(rows[2].has_schedule());
}

TEST(LauncherHotkey, ReadsTheStoredTextOrTheDefault) {
  TempDir dir;
  auto state = AppState::create((dir.path() / "kestrav.db").string());
  ASSERT_TRUE(state) << state.error().text();
  auto db = state->db;
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "CommandOrControl+Shift+Space");

  auto set = [&](const char* value) {
    auto conn = db->get();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES ('global_hotkey', ?1)");
    ASSERT_TRUE(st);
    st->bind(1, value);
    ASSERT_TRUE(st->run());
  };
  set("");
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "");
  set("  Alt+K ");
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "  Alt+K ");

  auto conn = db->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec("DROP TABLE preferences"));
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "CommandOrControl+Shift+Space");
}

TEST(LauncherHotkey, APressBringsTheWindowForwardAndOpensTheLauncher) {
  using global_hotkey::ShortcutEvent;
  using global_hotkey::ShortcutState;
  auto accelerator = *global_hotkey::parse_accelerator("CommandOrControl+Shift+Space");

  FakeApp app;
  quick_launcher::handle_global_hotkey(app, ShortcutEvent{accelerator, ShortcutState::Released});
  EXPECT_EQ(app.posted_count(), 0u);

  app.main_window()->fail_with("window is gone");  // failures are ignored
  quick_launcher::handle_global_hotkey(app, ShortcutEvent{accelerator, ShortcutState::Pressed});
  EXPECT_TRUE(app.main_window()->calls().empty());  // nothing runs off the main thread
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_EQ(app.main_window()->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].first, "global-hotkey:launcher");
  EXPECT_EQ(app.emitted()[0].second, Json(nullptr));

  FakeApp windowless(false);
  quick_launcher::handle_global_hotkey(windowless, ShortcutEvent{accelerator, ShortcutState::Pressed});
  windowless.run_posted();
  EXPECT_EQ(windowless.emitted().size(), 1u);
}
