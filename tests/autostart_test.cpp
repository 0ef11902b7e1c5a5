// Start at logon (the XDG autostart entry) and the elevated restart through pkexec.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "modules/autostart/autostart.h"
#include "platform/autostart.h"
#include "support/program.h"

namespace fs = std::filesystem;
namespace autostart = kestrav::autostart;
namespace platform = kestrav::platform;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;

namespace {

// Returns the file's raw bytes. A file that cannot be opened gives an empty text, which the last
// test relies on while it waits for a record to appear.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads an Exec value back the way a desktop reads it: string-value escapes first, then the
// quoting of the arguments, then "%%". Answers the arguments, or nothing for a malformed value.
std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
  // Undoes the outer of two escaping layers. A quote inside an argument is written as two
  // backslashes and a quote; this pass leaves one backslash and the quote, and the quoting pass
  // below turns that into the plain quote.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      unescaped.push_back(c);
      continue;
    }
    // A backslash with nothing after it is malformed.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        unescaped.push_back('\\');
        break;
      case 'n':
        unescaped.push_back('\n');
        break;
      case 't':
        unescaped.push_back('\t');
        break;
      case 'r':
        unescaped.push_back('\r');
        break;
      case 's':
        unescaped.push_back(' ');
        break;
      default:
        return std::nullopt;  // not a string-value escape
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // Tells an empty argument from none: a pair of quotes sets the flag without adding a character,
  // so it still yields one empty argument.
  bool in_arg = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == ' ') {
      if (in_arg) args.push_back(cur), cur.clear(), in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      // Runs to the closing quote and keeps spaces as they are. Running out of text first means
      // the quote was left open, which makes the value malformed.
      for (++i;; ++i) {
        if (i >= unescaped.size()) return std::nullopt;
        char q = unescaped[i];
        if (q == '"') break;
        if (q == '\\') {
          if (++i >= unescaped.size()) return std::nullopt;
          q = unescaped[i];
          if (q != '"' && q != '`' && q != '$' && q != '\\') return std::nullopt;
        } else if (q == '`' || q == '$') {
          return std::nullopt;  // must be escaped inside quotes
        }
        cur.push_back(q);
      }
      // The argument is not finished at the closing quote. Characters that follow directly are
      // joined to it, and only a space or the end of the text closes it.
      continue;
    }
    // These characters may appear only inside quotes, so a writer that forgot to quote is caught
    // here instead of being read leniently.
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return std::nullopt;
    cur.push_back(c);
  }
  if (in_arg) args.push_back(cur);
  // Field codes: "%%" is a literal percent sign; any other '%' is a field code we never write.
  for (auto& a : args) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == '%') {
        // "100%%" reads back as "100%", while a single '%', also one at the very end, makes the
        // value malformed.
        if (i + 1 >= a.size() || a[i + 1] != '%') return std::nullopt;
        ++i;
      }
      out.push_back(a[i]);
    }
    a = out;
  }
  return args;
}

std::string exec_line(const std::string& entry) {
  std::istringstream in(entry);
  std::string line;
  while (std::getline(in, line)) {
    // 5 is the length of "Exec=". The first such line counts, and an entry without one gives an
    // empty text.
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return {};
}

// Resolves links so that the result can be compared with the path the program writes for itself.
// It throws when the binary does not exist.
std::string program_path() { return fs::canonical(KESTRAV_BINARY).string(); }

}  // namespace

TEST(Autostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string path, written;
  };
  // The backslash case shows both layers: one backslash becomes two through quoting and four
  // through the string escapes. A newline is written as \n by the string layer alone. An
  // apostrophe needs quotes but no escape, a percent sign is doubled without needing quotes, and
  // an empty path must still be written as an argument.
  const Case cases[] = {
      {"/usr/bin/kestrav", "/usr/bin/kestrav"},
      {"/opt/My Apps/kestrav", R"("/opt/My Apps/kestrav")"},
      {R"(/opt/say "hi"/kestrav)", R"("/opt/say \\"hi\\"/kestrav")"},
      {R"(/opt/back\slash/kestrav)", R"("/opt/back\\\\slash/kestrav")"},
      {"/opt/$HOME/kestrav", R"("/opt/\\$HOME/kestrav")"},
      {"/opt/`id`/kestrav", R"("/opt/\\`id\\`/kestrav")"},
      {"/opt/100%/kestrav", "/opt/100%%/kestrav"},
      {"/opt/it's/kestrav", R"("/opt/it's/kestrav")"},
      {"/opt/a\nb/kestrav", R"("/opt/a\nb/kestrav")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string written = platform::desktop_exec_arg(c.path);
    EXPECT_EQ(written, c.written) << c.path;
    // Besides matching the expected text, the value must read back as exactly one argument equal
    // to the path.
    auto back = parse_exec(written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(*back, std::vector<std::string>{c.path}) << written;
  }
}

TEST(Autostart, PathTextReplacesWhatIsNotUtf8) {
  EXPECT_EQ(autostart::path_text("/opt/\xc3\xa9t\xc3\xa9/k"), "/opt/\xc3\xa9t\xc3\xa9/k");
  // The bytes ef bf bd are U+FFFD, the replacement character, in UTF-8.
  EXPECT_EQ(autostart::path_text("/a\xff/b"), "/a\xef\xbf\xbd/b");
  // A truncated sequence is one replacement; a surrogate's bytes are three.
  EXPECT_EQ(autostart::path_text("/a\xe2\x82"), "/a\xef\xbf\xbd");
  // After ed, UTF-8 allows only 80 to 9f, so a0 breaks the sequence at once. ed is replaced alone,
  // and a0 and 80 are then stray continuation bytes.
  EXPECT_EQ(autostart::path_text("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Autostart, EnableDisableAndStateOverTheBridge) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const fs::path dir = p.root() / "config" / "autostart";
  // Nothing may exist beforehand, so that the later checks prove that enabling creates the folder
  // itself.
  ASSERT_FALSE(fs::exists(dir));

  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(false));
  EXPECT_EQ(p.call("autostart_disable").value, TJson(nullptr));  // nothing to remove is no failure
  // Enabling twice must succeed both times and still leave a single file, which the folder listing
  // below verifies.
  for (int i = 0; i < 2; ++i) {
    auto r = p.call("autostart_enable");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.value, TJson(nullptr));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Kestrav.desktop"});
  std::string entry = read_file(dir / "Kestrav.desktop");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  auto args = parse_exec(exec_line(entry));
  ASSERT_TRUE(args) << entry;
  // One argument, the program's own path, so the entry starts it without extra options.
  EXPECT_EQ(*args, std::vector<std::string>{program_path()});
  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(true));

  // Any readable entry counts, whatever it starts.
  std::ofstream(dir / "Kestrav.desktop") << "[Desktop Entry]\nExec=/elsewhere/kestrav\n";
  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(true));

  // Removal does not depend on the entry's contents: the one deleted here names another program.
  EXPECT_EQ(p.call("autostart_disable").value, TJson(nullptr));
  EXPECT_FALSE(fs::exists(dir / "Kestrav.desktop"));
  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(false));

  // A folder in the entry's place is not an entry.
  fs::create_directory(dir / "Kestrav.desktop");
  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(false));
}

TEST(Autostart, FolderThatCannotBeMadeAnswersTheKeyText) {
  TempDir scratch;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(scratch.path() / "file") << "x";
  ProgramOptions o;
  // The configuration folder is a regular file here, so no autostart folder can be made beneath
  // it, and the system answers error 20.
  o.env["XDG_CONFIG_HOME"] = (scratch.path() / "file").string();
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto r = p.call("autostart_enable");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "Failed to open registry key: Not a directory (os error 20)");
  EXPECT_EQ(p.call("autostart_is_enabled").value, TJson(false));
  // Disabling still succeeds, since there is no entry to remove.
  EXPECT_EQ(p.call("autostart_disable").value, TJson(nullptr));
}

TEST(Autostart, RelativeConfigHomeFallsBackToTheHomeFolder) {
  ProgramOptions o;
  // The XDG base directory rules say that a relative path is to be ignored, which leaves .config
  // in the home folder as the place to write.
  o.env["XDG_CONFIG_HOME"] = "relative/config";
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  ASSERT_EQ(p.call("autostart_enable").status, 200);
  EXPECT_TRUE(fs::is_regular_file(p.root() / "home" / ".config" / "autostart" / "Kestrav.desktop"));
}

TEST(Autostart, EntryThatCannotBeReplacedAnswersTheValueText) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const fs::path dir = p.root() / "config" / "autostart";
  // The autostart folder exists, so enabling gets past that step, but a folder occupies the
  // entry's name. The failure therefore carries the value text instead of the key text.
  fs::create_directories(dir / "Kestrav.desktop" / "inside");
  auto r = p.call("autostart_enable");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "Failed to set registry value: Is a directory (os error 21)");
  // The temporary file is gone again.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Kestrav.desktop"});
}

// ---- elevated restart ----

TEST(RestartElevated, ArgumentVectorCarriesTheDisplayThroughEnv) {
  TempDir home;
  std::ofstream(home.path() / ".Xauthority") << "cookie";
  std::map<std::string, std::string> vars = {{"DISPLAY", ":7"},
                                             {"WAYLAND_DISPLAY", "wayland-0"},
                                             {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                             {"HOME", home.path().string()},
                                             {"LANG", "de_DE.UTF-8"},
                                             {"UNRELATED", "x"}};
  // Reads vars by reference, so the XAUTHORITY set further down is seen by the later calls without
  // making a new lookup.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto argv = autostart::elevated_argv("/opt/My Apps/it's \"here\"/kestrav", env);
  ASSERT_TRUE(argv) << argv.error();
  // pkexec starts programs with a reduced environment, so the display variables travel as
  // arguments of env. XAUTHORITY is not set, and the file in the home folder is used instead.
  // UNRELATED is left out. The path stays one element without quoting, because no shell reads it.
  EXPECT_EQ(*argv, (std::vector<std::string>{"pkexec", "/usr/bin/env", "DISPLAY=:7",
                                             "XAUTHORITY=" + (home.path() / ".Xauthority").string(),
                                             "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000",
                                             "LANG=de_DE.UTF-8", "/opt/My Apps/it's \"here\"/kestrav"}));

  vars["XAUTHORITY"] = "/tmp/cookie=1";
  auto given = autostart::elevated_argv("/k", env);
  ASSERT_TRUE(given);
  // Index 3 follows pkexec, env and DISPLAY. An '=' inside the value does no harm, as env splits
  // at the first one.
  EXPECT_EQ((*given)[3], "XAUTHORITY=/tmp/cookie=1");

  // env would take a path holding '=' for an assignment.
  auto refused = autostart::elevated_argv("/opt/a=b/kestrav", env);
  EXPECT_FALSE(refused);
}

TEST(RestartElevated, StartsThroughTheSpawnerAndReportsItsFailure) {
  std::vector<std::vector<std::string>> ran;
  // Takes the place of the real spawner, so the test sees the arguments without starting anything.
  auto recorder = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
    ran.push_back(argv);
    return {};
  };
  auto no_env = [](std::string_view) { return std::optional<std::string>(); };
  ASSERT_TRUE(autostart::start_elevated(recorder, no_env));
  ASSERT_EQ(ran.size(), 1u);
  auto self = platform::current_exe();
  ASSERT_TRUE(self);
  // With no variables to pass on, the vector shrinks to pkexec, env and the program.
  EXPECT_EQ(ran[0], (std::vector<std::string>{"pkexec", "/usr/bin/env", self->string()}));

  auto failing = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  auto r = autostart::start_elevated(failing, no_env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to elevate: No such file or directory (os error 2)");
}

TEST(RestartElevated, WithoutPkexecTheProgramAnswersAndKeepsServing) {
  TempDir empty_path;
  ProgramOptions o;
  // The search path is an empty folder, so pkexec cannot be found and the start fails with error
  // 2.
  o.env["PATH"] = empty_path.path().string();
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto r = p.call("restart_elevated");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "Failed to elevate: No such file or directory (os error 2)");
  // The program may end only after a successful start. Here it must still run, and the next call
  // shows that it still answers.
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.call("list_active_tasks").value, TJson::array());
}

TEST(RestartElevated, StartedCopyEndsThisOne) {
  // A stand-in pkexec that records its arguments, one a line.
  TempDir bin;
  const fs::path record = bin.path() / "ran.txt";
  const fs::path fake = bin.path() / "pkexec";
  // Writes its arguments to the file named by the environment variable. The search path holds just
  // this folder, so the script should keep to what the shell itself provides.
  std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KESTRAV_TEST_RECORD\"\n";
  fs::permissions(fake, fs::perms::owner_all);
  ProgramOptions o;
  o.env["PATH"] = bin.path().string();
  o.env["KESTRAV_TEST_RECORD"] = record.string();
  o.env["DISPLAY"] = ":42";
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  p.call("restart_elevated");  // may or may not be answered while the program ends
  // A successful start ends the program with code 0, here within 30 seconds.
  EXPECT_EQ(p.wait_exit(30), 0);
  // The started script runs independently of the program, so its record may appear after the exit.
  // Up to 500 waits of 10 ms allow it about 5 seconds.
  for (int i = 0; i < 500 && read_file(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::istringstream in(read_file(record));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u) << read_file(record);
  // The script's "$@" leaves out its own name, so the record begins with env and not with pkexec.
  EXPECT_EQ(lines.front(), "/usr/bin/env");
  EXPECT_EQ(lines[1], "DISPLAY=:42");
  // Searched for instead of indexed, because its position depends on which optional variables come
  // before it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "XDG_RUNTIME_DIR=" + (p.root() / "runtime").string()), lines.end());
  // The program's path has to be last, since env takes the first argument that is not an
  // assignment as the command.
  EXPECT_EQ(lines.back(), program_path());
}
