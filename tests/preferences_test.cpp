// The preference store, its readers and the preference commands.

#include <gtest/gtest.h>

#include "modules/preferences/choices.h"
#include "modules/preferences/commands.h"
#include "modules/preferences/preferences.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/program.h"

namespace db = kestrav::db;
namespace prefs = kestrav::preferences;
using kestrav::AppState;
using kestrav::Json;
using kestrav::testing::Program;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;

namespace {

// Gives each test its own database file in its own temporary folder, so no preference leaks from
// one test to the next. The helpers take a fresh connection from the pool for each call, and a
// test can therefore mix them with direct calls on the same pool.
struct Store {
  Store() : path((dir.path() / "kestrav.db").string()) {
    // The state object is local to the constructor; the shared pool is what the tests keep of it.
    // The check is an EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    auto s = AppState::create(path);
    EXPECT_TRUE(s) << s.error().text();
    pool = s->db;
  }
  // Unwraps the pool's answer without looking at a failure, so it is for a pool that has a
  // connection to give. A test about a pool with none passes that pool to the job functions
  // instead.
  db::PooledConnection conn() { return std::move(*pool->get()); }
  void exec(const std::string& sql) {
    auto c = conn();
    auto r = c->exec(sql);
    // An ASSERT in a helper leaves only the helper: the test that called it is marked failed but
    // runs on.
    ASSERT_TRUE(r) << r.error().message;
  }
  void put(std::string_view key, std::string_view value) {
    auto c = conn();
    ASSERT_TRUE(prefs::write_preference(*c, key, value));
  }
  // An absent row and a failed read both come back as nullopt. A test that has to tell them apart
  // looks at the table itself or at the error of a write.
  std::optional<std::string> get(std::string_view key) {
    auto c = conn();
    return prefs::read_preference(*c, key);
  }

  // Declared first because the path is built from it, and members are initialized in declaration
  // order. They are destroyed in reverse, so this handle on the pool is dropped before the folder.
  TempDir dir;
  std::string path;
  std::shared_ptr<db::Pool> pool;
};

using kestrav::testing::StarvedPool;
using kestrav::testing::error_of;

}  // namespace

TEST(PreferencesStore, ReadPreferenceAnswersNothingForMissingRowsAndFailures) {
  Store s;
  EXPECT_EQ(s.get("theme"), std::nullopt);
  s.put("theme", "light");
  // A second write to the same key has to replace the row. Reading back the new value does not
  // prove that, so the rows are counted further down.
  s.put("theme", "dark-red");
  EXPECT_EQ(s.get("theme"), "dark-red");
  s.put("", "under the empty key");
  EXPECT_EQ(s.get(""), "under the empty key");
  s.put("empty", "");
  // A stored empty text is a value of its own: the answer is an optional holding "", not nullopt.
  EXPECT_EQ(s.get("empty"), "");
  // A value that is not text reads as nothing.
  s.exec("INSERT INTO preferences (key, value) VALUES ('blob', X'0001')");
  EXPECT_EQ(s.get("blob"), std::nullopt);
  EXPECT_EQ(s.conn()->query_int("SELECT COUNT(*) FROM preferences WHERE key = 'theme'").value(), 1);
  // A failing statement is dropped as well.
  s.exec("DROP TABLE preferences");
  EXPECT_EQ(s.get("theme"), std::nullopt);
  auto c = s.conn();
  // Calls the write directly, since put() would fail the test on the error wanted here. The
  // missing table that a read hides as "nothing" is reported by a write.
  auto w = prefs::write_preference(*c, "theme", "dark");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message.find("no such table"), std::string::npos);
}

TEST(PreferencesStore, OnlyTheExactWordFalseTurnsASwitchOff) {
  Store s;
  // No row exists yet, so this is the default: on.
  EXPECT_TRUE(prefs::read_delete_to_trash(s.pool));
  EXPECT_TRUE(prefs::read_skip_hidden_files(s.pool));
  struct Case {
    const char* stored;
    bool reads;
  };
  // The comparison neither trims nor folds case: " false", "false " and "FALSE" all leave the
  // switch on, and so do "0" and the empty text.
  for (const auto& c : {Case{"false", false}, Case{"False", true}, Case{"FALSE", true}, Case{" false", true},
                        Case{"false ", true}, Case{"0", true}, Case{"", true}, Case{"true", true},
                        Case{"no", true}}) {
    s.put(prefs::kDeleteToTrash, c.stored);
    s.put(prefs::kSkipHiddenFiles, c.stored);
    EXPECT_EQ(prefs::read_delete_to_trash(s.pool), c.reads) << '"' << c.stored << '"';
    EXPECT_EQ(prefs::read_skip_hidden_files(s.pool), c.reads) << '"' << c.stored << '"';
    EXPECT_EQ(*prefs::read_switch_job(s.pool, prefs::kDeleteToTrash), Json(c.reads)) << '"' << c.stored << '"';
  }
  // The two keys are read independently.
  s.put(prefs::kDeleteToTrash, "false");
  // The loop gave both keys the same value, which would not show a reader using the wrong key.
  // Opposite values do.
  s.put(prefs::kSkipHiddenFiles, "true");
  EXPECT_FALSE(prefs::read_delete_to_trash(s.pool));
  EXPECT_TRUE(prefs::read_skip_hidden_files(s.pool));
  // A failed read counts as on.
  s.exec("DROP TABLE preferences");
  // The row held "false" just before the table went, so true can only come from the fallback.
  EXPECT_TRUE(prefs::read_delete_to_trash(s.pool));
  EXPECT_EQ(*prefs::read_switch_job(s.pool, prefs::kDeleteToTrash), Json(true));
}

TEST(PreferencesStore, ANoConnectionIsOnForTheReadersAndAnErrorForTheCommands) {
  Store s;
  // With "false" stored, a reader that did reach the database would answer off.
  s.put(prefs::kDeleteToTrash, "false");
  StarvedPool starved(s.path);
  EXPECT_TRUE(prefs::read_delete_to_trash(starved.pool));
  EXPECT_TRUE(prefs::read_skip_hidden_files(starved.pool));

  auto named_get = prefs::read_text_job(starved.pool, "k", "", prefs::kNamedFailures);
  EXPECT_TRUE(error_of(named_get).starts_with("db error: timed out waiting for connection")) << error_of(named_get);
  auto named_set = prefs::write_text_job(starved.pool, "k", "v", prefs::kNamedFailures);
  EXPECT_TRUE(error_of(named_set).starts_with("db error: timed out waiting for connection")) << error_of(named_set);
  // The job treats the two failures differently: without a connection it is an error, while a
  // statement that fails on a working connection reads as on.
  auto sw = prefs::read_switch_job(starved.pool, prefs::kDeleteToTrash);
  EXPECT_TRUE(error_of(sw).starts_with("db error: timed out waiting for connection")) << error_of(sw);
  auto plain_get = prefs::read_text_job(starved.pool, "theme", "dark", prefs::kPlainFailures);
  EXPECT_TRUE(error_of(plain_get).starts_with(": timed out waiting for connection")) << error_of(plain_get);
  auto plain_set = prefs::write_text_job(starved.pool, "theme", "light", prefs::kPlainFailures);
  EXPECT_TRUE(error_of(plain_set).starts_with(": timed out waiting for connection")) << error_of(plain_set);
  // Read through the first pool, which still has connections to the same file: the refused write
  // left no row.
  EXPECT_EQ(s.get("k"), std::nullopt);
}

TEST(PreferencesStore, AFailedWriteIsReportedInTheFamilysFormAndKeepsTheRow) {
  Store s;
  s.put("theme", "light");
  // Created after the first row is in, because it aborts every later insert. The connection itself
  // works, so the failure comes from the write, and the named form says "save error" where a
  // missing connection gives "db error".
  s.exec("CREATE TRIGGER refuse BEFORE INSERT ON preferences BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  EXPECT_EQ(error_of(prefs::write_text_job(s.pool, "theme", "dark", prefs::kNamedFailures)),
            "save error: disk says no");
  EXPECT_EQ(error_of(prefs::write_text_job(s.pool, "theme", "dark", prefs::kPlainFailures)), ": disk says no");
  EXPECT_EQ(s.get("theme"), "light");
}

TEST(PreferencesStore, GettersApplyTheirDefaultOnlyWhenNothingIsStored) {
  Store s;
  EXPECT_EQ(*prefs::read_text_job(s.pool, "theme", "", prefs::kNamedFailures), Json(""));
  // The default belongs to the call, not to the key: the same absent row answers "" above and
  // "dark" here.
  EXPECT_EQ(*prefs::read_text_job(s.pool, "theme", "dark", prefs::kPlainFailures), Json("dark"));
  // What another path stored comes back unchecked.
  s.put("theme", "blue");
  EXPECT_EQ(*prefs::read_text_job(s.pool, "theme", "dark", prefs::kPlainFailures), Json("blue"));
  s.exec("DROP TABLE preferences");
  // A failed statement counts as nothing stored and gets the default; only a missing connection
  // makes this job fail.
  EXPECT_EQ(*prefs::read_text_job(s.pool, "last_view", "launcher", prefs::kNamedFailures), Json("launcher"));
}

TEST(PreferencesChoices, AcceptExactlyTheListedValues) {
  for (const auto* choice : {&prefs::kLanguageChoice, &prefs::kThemeChoice, &prefs::kAccentChoice,
                             &prefs::kLastViewChoice}) {
    // An accepted value gives nullopt; a refused one gives the message to show.
    for (auto v : choice->accepted) EXPECT_EQ(prefs::refuse_choice(*choice, v), std::nullopt) << v;
  }
  struct Case {
    const prefs::Choice* choice;
    const char* value;
    const char* text;
  };
  // The refused value is repeated unchanged, so "indigo " keeps its space before the colon. The
  // last-view message names the value only, while the others also list what is accepted.
  for (const auto& c : {
           Case{&prefs::kThemeChoice, "DARK", ": DARK: dark, dark-blue, dark-purple, dark-green, dark-red, light"},
           Case{&prefs::kThemeChoice, "blue", ": blue: dark, dark-blue, dark-purple, dark-green, dark-red, light"},
           Case{&prefs::kLanguageChoice, "en-US", ": en-US: zh-CN, en, ja, de, fr, pt, es"},
           Case{&prefs::kLanguageChoice, "", ": : zh-CN, en, ja, de, fr, pt, es"},
           Case{&prefs::kAccentChoice, "", ": : indigo, blue, purple, green, orange"},
           Case{&prefs::kAccentChoice, "indigo ", ": indigo : indigo, blue, purple, green, orange"},
           Case{&prefs::kLastViewChoice, " launcher", "unsupported view:  launcher"},
           Case{&prefs::kLastViewChoice, "Launcher", "unsupported view: Launcher"},
           Case{&prefs::kLastViewChoice, "", "unsupported view: "},
       }) {
    EXPECT_EQ(prefs::refuse_choice(*c.choice, c.value), std::optional<std::string>(c.text)) << c.value;
  }
}

// Over the bridge, on a fresh database.
TEST(PreferencesCommands, FreshDefaultsAndTheSettersChecks) {
  // One program serves the whole test, so each step builds on what the earlier ones stored.
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  struct Get {
    const char* command;
    TJson answer;
  };
  for (const auto& g : {Get{"get_theme", "dark"}, Get{"get_accent_color", "indigo"}, Get{"get_last_view", "launcher"},
                        Get{"get_language", ""}, Get{"get_delete_to_trash", true},
                        Get{"get_skip_hidden_files", true}}) {
    auto r = p.call(g.command);
    EXPECT_EQ(r.status, 200) << g.command << ": " << r.raw;
    EXPECT_EQ(r.value, g.answer) << g.command;
  }
  // The default in get_theme's answer is not written to the store: the generic getter finds no row
  // and answers "".
  EXPECT_EQ(p.call("get_preference", R"({"key":"theme"})").value, TJson(""));

  auto dark = p.call("set_theme", R"({"theme":"DARK"})");
  EXPECT_EQ(dark.status, 400);
  EXPECT_EQ(dark.error(), ": DARK: dark, dark-blue, dark-purple, dark-green, dark-red, light");
  EXPECT_EQ(p.call("get_theme").value, TJson("dark"));
  // get_theme would say "dark" with or without a row, so this is the check that the refused value
  // was not stored.
  EXPECT_EQ(p.call("get_preference", R"({"key":"theme"})").value, TJson(""));
  EXPECT_EQ(p.call("set_theme", R"({"theme":"light"})").value, TJson(nullptr));
  EXPECT_EQ(p.call("get_theme").value, TJson("light"));

  // The text "true" is not converted to a boolean; the call is refused before anything is stored,
  // as the empty answer below shows.
  auto skip = p.call("set_skip_hidden_files", R"({"skip":"true"})");
  EXPECT_EQ(skip.status, 400);
  EXPECT_EQ(skip.error(),
            "invalid args `skip` for command `set_skip_hidden_files`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(p.call("get_preference", R"({"key":"skip_hidden_files"})").value, TJson(""));
  EXPECT_EQ(p.call("set_skip_hidden_files", R"({"skip":false})").value, TJson(nullptr));
  EXPECT_EQ(p.call("get_skip_hidden_files").value, TJson(false));
  // The boolean is kept as text, in the one spelling that the reader takes as off.
  EXPECT_EQ(p.call("get_preference", R"({"key":"skip_hidden_files"})").value, TJson("false"));

  EXPECT_EQ(p.call("set_delete_to_trash", "{}").error(),
            "invalid args `enabled` for command `set_delete_to_trash`: command set_delete_to_trash missing required key "
            "enabled");
  EXPECT_EQ(p.call("set_delete_to_trash", R"({"enabled":false})").value, TJson(nullptr));
  EXPECT_EQ(p.call("get_delete_to_trash").value, TJson(false));
  // The generic setter stores anything; only the exact word reads as off.
  EXPECT_EQ(p.call("set_preference", R"({"key":"delete_to_trash","value":"FALSE"})").value, TJson(nullptr));
  // The switch was off a moment ago, so on here shows that "FALSE" replaced the stored "false".
  EXPECT_EQ(p.call("get_delete_to_trash").value, TJson(true));

  EXPECT_EQ(p.call("set_language", R"({"lang":"en-US"})").error(), ": en-US: zh-CN, en, ja, de, fr, pt, es");
  EXPECT_EQ(p.call("set_language", R"({"lang":"fr"})").status, 200);
  EXPECT_EQ(p.call("get_language").value, TJson("fr"));
  EXPECT_EQ(p.call("set_last_view", R"({"view":"nowhere"})").error(), "unsupported view: nowhere");
  EXPECT_EQ(p.call("set_last_view", R"({"view":"activitylog"})").status, 200);
  EXPECT_EQ(p.call("get_last_view").value, TJson("activitylog"));
  EXPECT_EQ(p.call("set_accent_color", R"({"accent":5})").error(),
            "invalid args `accent` for command `set_accent_color`: invalid type: integer `5`, expected a string");

  // set_preference takes any key, the empty one included, and the typed getter answers it as stored.
  EXPECT_EQ(p.call("set_preference", R"({"key":"","value":"x"})").value, TJson(nullptr));
  EXPECT_EQ(p.call("get_preference", R"({"key":""})").value, TJson("x"));
  EXPECT_EQ(p.call("set_preference", R"({"key":"theme","value":"blue"})").status, 200);
  // set_theme would refuse "blue", but the check sits in that setter alone: the getter passes on
  // whatever the generic one stored.
  EXPECT_EQ(p.call("get_theme").value, TJson("blue"));
  EXPECT_EQ(p.call("set_preference", R"({"key":"k"})").error(),
            "invalid args `value` for command `set_preference`: command set_preference missing required key value");
}
