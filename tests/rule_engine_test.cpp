// The rule engine: name patterns and conditions, actions on one file, whole runs with their
// events and flags, the preview, and the rule commands over the bridge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "async_task/claim_registry.h"
#include "modules/encryptor/folder.h"
#include "modules/file_guard/file_guard.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "modules/rule_engine/actions.h"
#include "modules/rule_engine/glob.h"
#include "modules/rule_engine/patterns.h"
#include "modules/rule_engine/preview.h"
#include "modules/rule_engine/rule_record.h"
#include "modules/rule_engine/run.h"
#include "modules/rule_engine/validation.h"
#include "modules/rule_engine/watchers.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/folder_watcher.h"
#include "state/app_state.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"
#include "support/program.h"
#include "text/trim.h"

namespace fs = std::filesystem;
namespace fg = kestrav::file_guard;
namespace re = kestrav::rule_engine;
using kestrav::Json;
using kestrav::testing::FakeApp;
using kestrav::testing::GrowingFile;
using kestrav::testing::Mount;
using kestrav::testing::Program;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::TJson;
using kestrav::testing::write_file;

namespace {

fg::GuardOptions fast() {
  fg::GuardOptions o;
  o.stable.timeout = std::chrono::milliseconds(5000);
  o.stable.interval = std::chrono::milliseconds(2);
  return o;
}

// Fast guard options that, at the first pause of a stability wait, put `folder` aside (as
// `folder.away`) and a link to `outside` in its place; `swapped` tells that it happened.
fg::GuardOptions swap_for_link_at_first_pause(const fs::path& folder, const fs::path& outside, bool& swapped) {
  fg::GuardOptions o = fast();
  o.stable.sleep = [folder, outside, &swapped](std::chrono::milliseconds) {
    if (swapped) return;
    fs::rename(folder, fs::path(folder.native() + ".away"));
    fs::create_directory_symlink(outside, folder);
    swapped = true;
  };
  return o;
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

re::Rule copy_rule(const fs::path& watch, const fs::path& target, std::string pattern = "*.txt") {
  re::Rule r;
  r.id = "r-" + std::to_string(::getpid()) + "-" + watch.filename().string();
  r.name = "r";
  r.watch_path = watch.string();
  r.pattern = std::move(pattern);
  r.pattern_type = "glob";
  r.action_type = "copy";
  r.target_path = target.string();
  return r;
}

// The "rule_execution" payloads a fake app received.
std::string fmt_name(int i) {
  std::string n = std::to_string(i);
  return "a" + std::string(3 - n.size(), '0') + n + ".bin";
}

std::vector<Json> rule_events(const FakeApp& app) {
  std::vector<Json> out;
  for (const auto& [name, payload] : app.emitted()) {
    if (name == "rule_execution") out.push_back(payload);
  }
  return out;
}

}  // namespace

// ---- text trimming ---------------------------------------------------------------------------

TEST(RuleText, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(kestrav::text::trim_unicode_space("\u3000\u00a0 a b\t\u2028"), "a b");
  EXPECT_EQ(kestrav::text::trim_unicode_space("\u200bx"), "\u200bx");  // zero-width space is no White_Space
  EXPECT_EQ(kestrav::text::trim_unicode_space(" \xff "), "\xff");
}

// ---- glob patterns ---------------------------------------------------------------------------

TEST(Glob, CompileErrorsNameTheFaultAndItsPosition) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"a***", "Pattern syntax error near position 3: wildcards are either regular `*` or recursive `**`"},
      {"a**", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"**a", "Pattern syntax error near position 2: recursive wildcards must form a single path component"},
      {"[abc", "Pattern syntax error near position 0: invalid range pattern"},
      {"x[!]", "Pattern syntax error near position 1: invalid range pattern"},
  };
  for (const auto& c : cases) {
    auto g = re::GlobPattern::compile(c.pattern);
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error(), c.error) << c.pattern;
  }
  for (const char* ok : {"**/x", "a/**", "[]]", "**", "a\\**\\b", "[!]]"})
    EXPECT_TRUE(re::GlobPattern::compile(ok)) << ok;
}

TEST(Glob, MatchesWholeNamesByCodePoint) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.pdf", "a.PDF", false},
      {"**/*.txt", "a.txt", true},
      {"**/*.txt", "d/e/a.txt", true},
      {"**", "abc", true},
      {"?", "é", true},
      {"??", "é", false},
      {"a?b", "a/b", true},
      {"*", ".hidden", true},
      {"?x", ".x", true},
      {"[]]", "]", true},
      {"[!a]", "b", true},
      {"[!a]", "a", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[é]", "é", true},
      {"*a*b*c*", "xaybzc", true},
      {"*a*b*c*", "xaybz", false},
  };
  for (const auto& c : cases) {
    auto g = re::GlobPattern::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Glob, ManyStarsStayFastOnALongMiss) {
  auto g = re::GlobPattern::compile("*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->matches(std::string(200, 'a')));
}

// ---- name patterns ---------------------------------------------------------------------------

TEST(NamePatterns, PiecesTrimSkipAndMatchInOrder) {
  struct Case {
    const char* pattern;
    const char* type;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {" *.pdf | *.docx ", "glob", "a.docx", true},
      {" *.pdf | *.docx ", "glob", "a.PDF", false},
      {"*.txt||", "glob", "a.txt", true},
      {" | |", "glob", "a.txt", false},
      {"\u3000*.txt\u00a0", "glob", "a.txt", true},
      {"a***|*.txt", "glob", "a.txt", true},
      {"report", "regex", "annual_report_2024.xlsx", true},
      {"^report$", "regex", "annual_report_2024.xlsx", false},
      {"(|report", "regex", "annual_report_2024.xlsx", true},
      {"(?i)PDF$", "regex", "a.pdf", true},
      {"PDF$", "regex", "a.pdf", false},
      {"*.txt", "Glob", "a.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(re::pattern_matches(c.name, c.pattern, c.type), c.match) << c.pattern << " vs " << c.name;
  }
}

// ---- conditions ------------------------------------------------------------------------------

TEST(Conditions, UnreadableTextsMeanNoConditions) {
  for (const char* text : {"", "not json", "{}", R"([{"kind":"size","op":"gt","value":5}])",
                           R"([{"kind":"size","op":"gt","kind":"size"}])", R"([{"kind":"size"}])", R"([["size"]])",
                           R"([["a","b","c","d","e"]])", R"([{"kind":"size","op":"gt","value":null}])"}) {
    EXPECT_TRUE(re::parse_conditions(text).empty()) << text;
  }
  auto both = re::parse_conditions(R"( [ ["size","gt"], {"kind":"filename","op":"contains","value":"x","extra":1} ] )");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].kind, "size");
  EXPECT_EQ(both[0].value, "");
  EXPECT_EQ(both[1].value, "x");
}

TEST(Conditions, SizeNameAndTimeTests) {
  ScratchDir dir;
  const fs::path f = dir / "report_150.bin";
  write_file(f, std::string(150, 'x'));
  const fs::path empty = dir / "empty.bin";
  write_file(empty, "");
  struct Case {
    re::FileCondition c;
    const fs::path* path;
    bool holds;
  };
  const Case cases[] = {
      {{"size", "between", "100", ""}, &f, true},
      {{"size", "between", "200", "100"}, &f, false},
      {{"size", "between", "100", "150"}, &f, true},
      {{"size", "gt", "", ""}, &f, true},
      {{"size", "gt", "", ""}, &empty, false},
      {{"size", "lt", "", ""}, &f, false},
      {{"size", "gt", " 100", ""}, &f, true},  // a blank before the digits reads 0
      {{"size", "gt", "+149", ""}, &f, true},
      {{"size", "gt", "18446744073709551616", ""}, &f, true},  // too large reads 0
      {{"size", "eq", "150", ""}, &f, false},
      {{"filename", "contains", "", ""}, &f, true},
      {{"filename", "starts_with", "report", ""}, &f, true},
      {{"filename", "ends_with", ".BIN", ""}, &f, false},
      {{"filename", "regex", "_\\d+\\.", ""}, &f, true},
      {{"filename", "regex", "(", ""}, &f, false},
      {{"Size", "gt", "1", ""}, &f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(re::evaluate_condition(c.c, *c.path), c.holds) << c.c.kind << " " << c.c.op << " '" << c.c.value << "'";
  }
  EXPECT_FALSE(re::evaluate_condition({"size", "gt", "", ""}, dir / "missing"));
}

TEST(Conditions, TimeWindowsCountBackFromNow) {
  ScratchDir dir;
  const fs::path f = dir / "f";
  write_file(f, "x");
  const std::int64_t now = now_s();
  set_times(f, now - 86'400 + 2, now);
  EXPECT_TRUE(re::evaluate_condition({"time_modified", "last_24h", "", ""}, f));
  set_times(f, now - 86'401, now);
  EXPECT_FALSE(re::evaluate_condition({"time_modified", "last_24h", "", ""}, f));
  EXPECT_TRUE(re::evaluate_condition({"time_modified", "last_7d", "", ""}, f));
  set_times(f, now + 10'000, now - 700'000);
  EXPECT_TRUE(re::evaluate_condition({"time_modified", "last_24h", "", ""}, f));  // the future is in every window
  EXPECT_FALSE(re::evaluate_condition({"time_accessed", "last_7d", "", ""}, f));
  EXPECT_TRUE(re::evaluate_condition({"time_accessed", "last_30d", "", ""}, f));
  set_times(f, 1000, 1000);
  EXPECT_TRUE(re::evaluate_condition({"time_modified", "custom", "999", "1000"}, f));
  EXPECT_FALSE(re::evaluate_condition({"time_modified", "custom", "1001", ""}, f));
  EXPECT_TRUE(re::evaluate_condition({"time_modified", "custom", "", ""}, f));
  // The birth time, where the file system keeps one: the file was made just now.
  struct statx sx {};
  if (::statx(AT_FDCWD, f.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    EXPECT_TRUE(re::evaluate_condition({"time_created", "last_24h", "", ""}, f));
    EXPECT_TRUE(re::evaluate_condition({"time_created", "custom", "", ""}, f));
  }
}

TEST(Conditions, LogicCombinesExactlyOrElseAll) {
  ScratchDir dir;
  const fs::path f = dir / "f";
  write_file(f, "xyz");
  const std::vector<re::FileCondition> pair = {{"nonsense", "gt", "", ""}, {"size", "gt", "1", ""}};
  EXPECT_TRUE(re::conditions_pass(pair, "or", f));
  EXPECT_FALSE(re::conditions_pass(pair, "and", f));
  EXPECT_FALSE(re::conditions_pass(pair, "OR", f));
  EXPECT_TRUE(re::conditions_pass({}, "and", f));
}

// ---- content head hash -----------------------------------------------------------------------

TEST(HeadHash, CoversTheFirst64MiBOnly) {
  ScratchDir dir;
  std::string big(64 * 1024 * 1024, 'a');
  write_file(dir / "a", big + "tail one");
  write_file(dir / "b", big + "other tail");
  write_file(dir / "e", "");
  auto a = kestrav::fs_noatime::hash_file_head(dir / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, kestrav::fs_noatime::hash_file_head(dir / "b"));
  EXPECT_EQ(kestrav::fs_noatime::hash_file_head(dir / "e"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(kestrav::fs_noatime::hash_file_head(dir / "missing"));
}

// ---- actions on one file ---------------------------------------------------------------------

TEST(RuleAction, CopySkipsIdenticalAndReplacesADifferentFileInPlace) {
  ScratchDir in, out;
  write_file(in / "a.txt", "new");
  set_times(in / "a.txt", 1'000'000, 1'000'000);
  write_file(out / "a.txt", "old");
  set_times(out / "a.txt", 2'000'000, 2'000'000);
  auto skipped = re::execute_rule_action(in / "a.txt", out.path().string(), "copy", std::nullopt, false, fast());
  EXPECT_EQ(skipped.kind, re::ActionOutcome::Kind::Skipped);
  EXPECT_EQ(skipped.text, "SKIPPED_IDENTICAL");
  EXPECT_EQ(read_file(out / "a.txt"), "old");

  write_file(in / "a.txt", "a newer, longer text");
  auto done = re::execute_rule_action(in / "a.txt", out.path().string(), "copy", std::nullopt, true, fast());
  EXPECT_EQ(done.kind, re::ActionOutcome::Kind::Done) << done.text;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(out / "a.txt"), "a newer, longer text");
  EXPECT_EQ(fs::last_write_time(out / "a.txt"), fs::last_write_time(in / "a.txt"));
}

TEST(RuleAction, FailedReplacementKeepsTheOldFileWhole) {
  auto small = Mount::tmpfs("1m");
  if (!small) GTEST_SKIP() << "no tmpfs mount here";
  ScratchDir in;
  write_file(in / "a.txt", std::string(3 * 1024 * 1024, 'n'));
  write_file(small->path() / "a.txt", "old version");
  auto failed = re::execute_rule_action(in / "a.txt", small->path().string(), "copy", std::nullopt, false, fast());
  EXPECT_EQ(failed.kind, re::ActionOutcome::Kind::Failed);
  EXPECT_TRUE(failed.text.starts_with("WRITE_FAILED: ")) << failed.text;
  EXPECT_EQ(names_in(small->path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(small->path() / "a.txt"), "old version");
}

TEST(RuleAction, MoveKeepsAnIdenticalSourceAndNumbersADifferentOne) {
  ScratchDir in, out;
  write_file(in / "a.txt", "same");
  set_times(in / "a.txt", 1'000'000, 1'000'000);
  write_file(out / "a.txt", "same");
  auto skipped = re::execute_rule_action(in / "a.txt", out.path().string(), "move", std::nullopt, false, fast());
  EXPECT_EQ(skipped.kind, re::ActionOutcome::Kind::Skipped);
  EXPECT_TRUE(fs::exists(in / "a.txt"));

  write_file(in / "a.txt", "different");
  auto moved = re::execute_rule_action(in / "a.txt", out.path().string(), "move", std::nullopt, false, fast());
  EXPECT_EQ(moved.kind, re::ActionOutcome::Kind::Done) << moved.text;
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.txt", "a_1.txt"}));
  EXPECT_EQ(read_file(out / "a_1.txt"), "different");
  EXPECT_FALSE(fs::exists(in / "a.txt"));
}

// The watched file's folder replaced by a link to an outside folder that holds a file of the
// same name: neither the move nor the delete reaches the outside file.
TEST(RuleAction, MoveAndDeleteNeverActThroughASwappedInLink) {
  for (const char* action : {"move", "delete"}) {
    SCOPED_TRACE(action);
    ScratchDir in, outside, out;
    fs::create_directories(in / "sub");
    write_file(in / "sub" / "a.txt", "watched");
    write_file(outside / "a.txt", "outside");
    fs::rename(in / "sub", in / "sub.away");
    fs::create_directory_symlink(outside.path(), in / "sub");
    auto r = re::execute_rule_action(in / "sub" / "a.txt", out.path().string(), action, std::nullopt, false, fast());
    EXPECT_EQ(r.kind, re::ActionOutcome::Kind::Failed);
    EXPECT_TRUE(r.text.starts_with("PATH_CHANGED: ")) << r.text;
    EXPECT_NE(r.text.find((in / "sub" / "a.txt").string()), std::string::npos) << r.text;
    EXPECT_EQ(read_file(outside / "a.txt"), "outside");
    EXPECT_EQ(read_file(in / "sub.away" / "a.txt"), "watched");
    EXPECT_TRUE(names_in(out.path()).empty());
  }

  // Swapped while the move waits for the file to settle: the move takes the file it checked,
  // from the folder it went to, and the outside file stays.
  ScratchDir in, outside, out;
  fs::create_directories(in / "sub");
  write_file(in / "sub" / "a.txt", "watched");
  write_file(outside / "a.txt", "outside");
  bool swapped = false;
  const fg::GuardOptions swap_during_wait = swap_for_link_at_first_pause(in / "sub", outside.path(), swapped);
  auto moved =
      re::execute_rule_action(in / "sub" / "a.txt", out.path().string(), "move", std::nullopt, false, swap_during_wait);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(moved.kind, re::ActionOutcome::Kind::Done) << moved.text;
  EXPECT_EQ(read_file(out / "a.txt"), "watched");
  EXPECT_EQ(read_file(outside / "a.txt"), "outside");
  EXPECT_FALSE(fs::exists(in / "sub.away" / "a.txt"));
}

TEST(RuleAction, VanishedFoldersAndUnknownActions) {
  ScratchDir in, out;
  const fs::path gone = in / "gone.txt";
  for (const char* action : {"move", "delete"}) {
    auto r = re::execute_rule_action(gone, out.path().string(), action, std::nullopt, false, fast());
    EXPECT_EQ(r.kind, re::ActionOutcome::Kind::Skipped) << action;
    EXPECT_EQ(r.text, "SKIPPED_IDENTICAL");
  }
  auto copy = re::execute_rule_action(gone, out.path().string(), "copy", std::nullopt, false, fast());
  EXPECT_EQ(copy.kind, re::ActionOutcome::Kind::Failed);
  EXPECT_EQ(copy.text, "FILE_NOT_FOUND: " + gone.string());

  fs::create_directory(in / "sub");
  auto folder = re::execute_rule_action(in / "sub", "", "delete", std::nullopt, false, fast());
  EXPECT_EQ(folder.text, "SAFETY_BLOCK: refusing to delete directory: " + (in / "sub").string());
  EXPECT_TRUE(fs::exists(in / "sub"));

  write_file(in / "x.txt", "x");
  auto upper = re::execute_rule_action(in / "x.txt", out.path().string(), "Copy", std::nullopt, false, fast());
  EXPECT_EQ(upper.text, "UNSUPPORTED_ACTION_TYPE: Copy");
}

TEST(RuleAction, BaseFolderRecreatesTheSubFolderBelowTheTarget) {
  ScratchDir in, out;
  fs::create_directories(in / "a" / "b");
  write_file(in / "a" / "b" / "x.txt", "deep");
  write_file(in / "y.txt", "top");
  EXPECT_EQ(
      re::execute_rule_action(in / "a" / "b" / "x.txt", out.path().string(), "copy", in.path(), false, fast()).kind,
      re::ActionOutcome::Kind::Done);
  EXPECT_EQ(re::execute_rule_action(in / "y.txt", out.path().string(), "copy", in.path(), false, fast()).kind,
            re::ActionOutcome::Kind::Done);
  EXPECT_EQ(read_file(out / "a/b/x.txt"), "deep");
  EXPECT_EQ(read_file(out / "y.txt"), "top");
  // A delete never creates folders.
  EXPECT_EQ(re::execute_rule_action(in / "a" / "b" / "x.txt", "", "delete", in.path(), false, fast()).kind,
            re::ActionOutcome::Kind::Done);
  EXPECT_FALSE(fs::exists(in / "a" / "b" / "x.txt"));
}

TEST(RuleAction, DeleteKeepsProtectedFilesAndLinks) {
  ScratchDir in;
  write_file(in / "keep.tmp", "k");
  write_file(in / "real", "r");
  fs::create_symlink(in / "real", in / "link.tmp");
  fg::insert_protected_path(fg::normalize_protected_path((in / "keep.tmp").string()));
  auto kept = re::execute_rule_action(in / "keep.tmp", "", "delete", std::nullopt, false, fast());
  fg::remove_protected_path(fg::normalize_protected_path((in / "keep.tmp").string()));
  EXPECT_EQ(kept.text, "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (in / "keep.tmp").string());
  EXPECT_TRUE(fs::exists(in / "keep.tmp"));
  auto link = re::execute_rule_action(in / "link.tmp", "", "delete", std::nullopt, false, fast());
  EXPECT_EQ(link.kind, re::ActionOutcome::Kind::Failed);
  EXPECT_TRUE(link.text.starts_with("SYMLINK_REFUSED: ")) << link.text;
  EXPECT_TRUE(fs::exists(in / "real"));
}

// ---- runs ------------------------------------------------------------------------------------

TEST(RuleRun, SummariesCountProcessedSkippedAndErrors) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path());
  auto last_summary = [&] { return rule_events(app).back()["error"].get<std::string>(); };

  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(last_summary(), "NO_MATCHING_FILES");  // an empty folder

  write_file(in / "a.txt", "a");
  write_file(in / "b.txt", "b");
  write_file(in / "c.log", "c");
  auto r = re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(r.processed, 2u);
  EXPECT_EQ(last_summary(), "SUMMARY:2:0:0");
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(last_summary(), "SUMMARY:0:2:0");  // two skipped, one not matched

  rule.pattern = "*.none";
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(last_summary(), "SUMMARY:0:0:0");

  // A failed file: one per-file event, then a failing summary. The copy must replace an older
  // file of its name that is protected.
  rule.pattern = "*.txt|*.log";
  write_file(out / "c.log", "an older c");
  set_times(out / "c.log", 1000, 1000);
  const std::string key = fg::normalize_protected_path((out / "c.log").string());
  ASSERT_TRUE(fg::insert_protected_path(key));
  write_file(in / "d.txt", "d");
  auto before = rule_events(app).size();
  r = re::run_rule(rule, app, nullptr, fast());
  fg::remove_protected_path(key);
  auto events = rule_events(app);
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before]["file_name"], "c.log");
  EXPECT_FALSE(events[before]["success"].get<bool>());
  EXPECT_EQ(events.back()["error"], "SUMMARY:1:2:1");
  EXPECT_FALSE(events.back()["success"].get<bool>());
  EXPECT_EQ(events.back()["file_name"], "");
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(read_file(out / "c.log"), "an older c");

  // A folder that stands where the copy must go is no file to replace: the copy takes a free name.
  fs::create_directory(out / "e.log");
  write_file(in / "e.log", "e");
  r = re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(r.errors, 0u);
  EXPECT_EQ(read_file(out / "e_1.log"), "e");
}

TEST(RuleRun, AllSkippedAsDuplicatesIsNoMatchingFiles) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path());
  rule.skip_duplicates = true;
  for (const char* n : {"a.txt", "b.txt"}) {
    write_file(in / n, n);
    write_file(out / n, n);
  }
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(rule_events(app).back()["error"], "NO_MATCHING_FILES");
  write_file(in / "c.log", "c");
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:0:2:0");
}

TEST(RuleRun, UnreadableFolderAndSingleFileWatchPaths) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in / "missing", out.path());
  auto r = re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(r.errors, 1u);
  ASSERT_EQ(rule_events(app).size(), 1u);
  EXPECT_EQ(rule_events(app)[0]["error"], "WATCH_DIR_NOT_READABLE: " + (in / "missing").string());

  // A single file: only the name pattern applies, whatever the conditions say.
  write_file(in / "one.txt", "1");
  rule.watch_path = (in / "one.txt").string();
  rule.conditions = R"([{"kind":"size","op":"gt","value":"1000"}])";
  r = re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(r.processed, 1u);
  EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:1:0:0");
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(rule_events(app).back()["error"], "NO_MATCHING_FILES");
  rule.pattern = "*.log";
  re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(rule_events(app).back()["error"], "NO_MATCHING_FILES");
}

TEST(RuleRun, RecursiveWalkExcludesDepthAndFolderLinks) {
  ScratchDir in, out, other;
  FakeApp app;
  fs::create_directories(in / "sub" / "node_modules");
  fs::create_directories(in / "my_node_modules");
  write_file(in / "a.txt", "a");
  write_file(in / "sub" / "b.txt", "b");
  write_file(in / "sub" / "node_modules" / "n.txt", "n");
  write_file(in / "my_node_modules" / "m.txt", "m");
  write_file(other / "g.txt", "g");
  fs::create_directory_symlink(in.path(), in / "loop");
  fs::create_directory_symlink(in.path() / "sub", in / "sub" / "up");  // back to its own folder
  fs::create_directory_symlink(other.path(), in / "ext");
  fs::path deep = in.path();
  for (int i = 0; i < 21; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(deep / "too_deep.txt", "x");
  write_file(deep.parent_path() / "deep_enough.txt", "x");
  // The program's own temporaries and an erase's hidden name are passed over.
  write_file(in / ".a.txt.4242-1.part", "half");
  write_file(in / "sub" / ".kestrav-erase.4242-2.part", "plain");

  auto rule = copy_rule(in.path(), out.path());
  rule.recursive = true;
  rule.preserve_structure = true;
  rule.exclude_dirs = " node_modules ,, ";
  auto r = re::run_rule(rule, app, nullptr, fast());
  EXPECT_EQ(r.processed, 4u);
  EXPECT_EQ(read_file(out / "a.txt"), "a");
  EXPECT_EQ(read_file(out / "sub" / "b.txt"), "b");
  EXPECT_EQ(read_file(out / "ext" / "g.txt"), "g");
  EXPECT_TRUE(fs::exists(out / fs::relative(deep.parent_path(), in.path()) / "deep_enough.txt"));
  EXPECT_FALSE(fs::exists(out / "sub" / "node_modules"));
  EXPECT_FALSE(fs::exists(out / "my_node_modules"));  // the entry also ends that path
  EXPECT_FALSE(fs::exists(out / "loop"));
  EXPECT_FALSE(fs::exists(out / ".a.txt.4242-1.part"));
  EXPECT_FALSE(fs::exists(out / "sub" / ".kestrav-erase.4242-2.part"));
}

namespace {

// A watched folder with a link `linked` in it to a project elsewhere, a link `inner` to one of its
// own sub-folders, and files of each kind in all three places.
struct LinkedProject {
  ScratchDir in, out, elsewhere;
  fs::path app = elsewhere / "Projects" / "app";
  LinkedProject() {
    fs::create_directories(app / "node_modules" / "lodash");
    write_file(app / "node_modules" / "lodash" / "index.js", "lodash");
    write_file(app / "build.log", "log");
    fs::create_directories(in / "sub");
    write_file(in / "a.js", "a");
    write_file(in / "a.log", "a");
    write_file(in / "sub" / "b.js", "b");
    fs::create_directory_symlink(app, in / "linked");
    fs::create_directory_symlink(in / "sub", in / "inner");
  }
  re::Rule rule(const std::string& action, const std::string& pattern) const {
    auto r = copy_rule(in.path(), out.path(), pattern);
    r.action_type = action;
    r.recursive = true;
    r.preserve_structure = true;
    return r;
  }
  std::string outside_text() const {
    return "outside the watched folder, reached through the link " + (in / "linked").string();
  }
};

// The per-file reports of a run that are not failures: the files it passed over, with why.
std::vector<std::pair<std::string, std::string>> passed_over(const FakeApp& app) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : rule_events(app)) {
    if (e["success"] == true && e["file_name"] != "") out.emplace_back(e["file_name"], e["error"]);
  }
  return out;
}

}  // namespace

// A rule that removes acts only on files whose real path lies inside its folder: what a link in it
// to a folder elsewhere leads to stays, and the run says so for each such file; a link to one of
// the folder's own sub-folders is followed as before. A copy still reads through every link.
TEST(RuleRun, AMoveOrDeleteActsOnlyInsideTheWatchedFolderAndACopyFollowsLinks) {
  using Reports = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string action, pattern, summary;
    std::vector<std::string> passed_over;  // by their paths below the watched folder
  };
  // A delete meets b.js a second time through `inner`, already gone: skipped. The files passed
  // over are not the rule's: they count in none of the summary's numbers.
  for (const Case& c :
       {Case{"delete", "*.js", "SUMMARY:2:1:0", {"linked/node_modules/lodash/index.js"}},
        Case{"move", "*.log", "SUMMARY:1:0:0", {"linked/build.log"}}, Case{"copy", "*.js", "SUMMARY:4:0:0", {}}}) {
    SCOPED_TRACE(c.action);
    LinkedProject l;
    FakeApp app;
    auto r = re::run_rule(l.rule(c.action, c.pattern), app, nullptr, fast());
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(rule_events(app).back()["error"], c.summary);
    Reports expected;
    for (const auto& path : c.passed_over) expected.emplace_back(path, l.outside_text());
    EXPECT_EQ(passed_over(app), expected);
    EXPECT_EQ(read_file(l.app / "node_modules" / "lodash" / "index.js"), "lodash");
    EXPECT_EQ(read_file(l.app / "build.log"), "log");
    EXPECT_TRUE(fs::is_symlink(l.in / "linked"));
    if (c.action == "delete") {
      EXPECT_FALSE(fs::exists(l.in / "a.js"));
      EXPECT_FALSE(fs::exists(l.in / "sub" / "b.js"));
    } else if (c.action == "move") {
      EXPECT_EQ(read_file(l.out / "a.log"), "a");
      EXPECT_FALSE(fs::exists(l.out / "linked"));
    } else {
      EXPECT_EQ(read_file(l.out / "linked" / "node_modules" / "lodash" / "index.js"), "lodash");
      EXPECT_EQ(read_file(l.out / "inner" / "b.js"), "b");
    }
  }
}

namespace {

// `from` bound at `onto` (a folder or a file) for the life of the object; a test that cannot
// mount (not root, no mount namespace rights) is skipped.
struct BindMount {
  fs::path onto;
  bool mounted = false;
  BindMount(const fs::path& from, fs::path at) : onto(std::move(at)) {
    if (::geteuid() != 0) return;
    mounted = kestrav::testing::run_command({"mount", "--bind", from.string(), onto.string()}).status == 0;
  }
  ~BindMount() {
    if (mounted) (void)kestrav::testing::run_command({"umount", "-l", onto.string()});
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
};

// A watched folder holding a bind mount `bound` of a folder elsewhere and a bind-mounted file
// `single.log` (a file of elsewhere), beside files of its own. The mounts go before the folders.
struct BoundFolder {
  ScratchDir in, out, elsewhere;
  std::optional<BindMount> folder, file;
  BoundFolder() {
    fs::create_directories(elsewhere / "tree" / "deep");
    write_file(elsewhere / "tree" / "keep.log", "keep");
    write_file(elsewhere / "tree" / "deep" / "keep2.log", "keep2");
    write_file(elsewhere / "one.log", "one");
    fs::create_directories(in / "bound");
    fs::create_directories(in / "sub");
    write_file(in / "single.log", "placeholder");
    write_file(in / "a.log", "a");
    write_file(in / "sub" / "b.log", "b");
    folder.emplace(elsewhere / "tree", in / "bound");
    file.emplace(elsewhere / "one.log", in / "single.log");
  }
  bool mounted() const { return folder->mounted && file->mounted; }
  re::Rule rule(const std::string& action) const {
    auto r = copy_rule(in.path(), out.path(), "*.log");
    r.action_type = action;
    r.recursive = true;
    r.preserve_structure = true;
    return r;
  }
  std::string through(const std::string& mount_point) const {
    return "outside the watched folder, reached through the mount " + (in / mount_point).string();
  }
  void expect_elsewhere_whole() const {
    EXPECT_EQ(read_file(elsewhere / "tree" / "keep.log"), "keep");
    EXPECT_EQ(read_file(elsewhere / "tree" / "deep" / "keep2.log"), "keep2");
    EXPECT_EQ(read_file(elsewhere / "one.log"), "one");
  }
};

}  // namespace

// A mount inside the watched folder leads elsewhere as surely as a link: a delete or a move passes
// over every file on another mount (a bind-mounted folder found by the walk, a bind-mounted file
// found by the action itself), says so for each, and counts them nowhere; its own files are acted
// on. A copy still reads there.
TEST(RuleRun, AMoveOrDeleteLeavesWhatAMountInsideTheWatchedFolderHolds) {
  using Reports = std::vector<std::pair<std::string, std::string>>;
  for (const char* action : {"delete", "move", "copy"}) {
    SCOPED_TRACE(action);
    BoundFolder b;
    if (!b.mounted()) GTEST_SKIP() << "bind mounts need root here; mount inside the watched folder not tested";
    FakeApp app;
    auto r = re::run_rule(b.rule(action), app, nullptr, fast());
    EXPECT_EQ(r.errors, 0u);
    b.expect_elsewhere_whole();
    if (std::string(action) == "copy") {
      EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:5:0:0");
      EXPECT_EQ(read_file(b.out / "bound" / "deep" / "keep2.log"), "keep2");
      EXPECT_EQ(read_file(b.out / "single.log"), "one");
      continue;
    }
    EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:2:0:0");
    EXPECT_EQ(passed_over(app), (Reports{{"bound/deep/keep2.log", b.through("bound")},
                                         {"bound/keep.log", b.through("bound")},
                                         {"single.log", b.through("single.log")}}));
    EXPECT_FALSE(fs::exists(b.in / "a.log"));
    EXPECT_FALSE(fs::exists(b.in / "sub" / "b.log"));
    if (std::string(action) == "move") {
      EXPECT_EQ(read_file(b.out / "a.log"), "a");
      EXPECT_EQ(read_file(b.out / "sub" / "b.log"), "b");
      EXPECT_FALSE(fs::exists(b.out / "bound"));
      EXPECT_FALSE(fs::exists(b.out / "single.log"));
    }
  }
}

// The action itself keeps to the watched folder's mount, as a watcher's event under a mount point
// reaches it without a walk: passed over with the mount's text, never a failure; a copy reads.
TEST(RuleAction, AMoveOrDeleteGivenItsWatchedFolderLeavesAnotherMountAlone) {
  BoundFolder b;
  if (!b.mounted()) GTEST_SKIP() << "bind mounts need root here; mount inside the watched folder not tested";
  const re::RuleTarget target(b.out.path());
  for (const char* action : {"delete", "move"}) {
    SCOPED_TRACE(action);
    for (const auto& [file, mount_point] :
         {std::pair{b.in / "bound" / "deep" / "keep2.log", "bound"}, std::pair{b.in / "single.log", "single.log"}}) {
      auto r = re::execute_rule_action(file, target, action, b.in.path(), false, fast(), std::nullopt, {}, b.in.path());
      EXPECT_EQ(r.kind, re::ActionOutcome::Kind::Outside) << r.text;
      EXPECT_EQ(r.text, b.through(mount_point));
    }
  }
  b.expect_elsewhere_whole();
  EXPECT_FALSE(fs::exists(b.out / "bound"));
  auto copied = re::execute_rule_action(b.in / "single.log", target, "copy", std::nullopt, false, fast(), std::nullopt,
                                        {}, b.in.path());
  EXPECT_EQ(copied.kind, re::ActionOutcome::Kind::Done) << copied.text;
  EXPECT_EQ(read_file(b.out / "single.log"), "one");
  auto own = re::execute_rule_action(b.in / "a.log", target, "delete", b.in.path(), false, fast(), std::nullopt, {},
                                     b.in.path());
  EXPECT_EQ(own.kind, re::ActionOutcome::Kind::Done) << own.text;
}

// The preview of a rule that removes names what a mount holds as left alone, with the mount point.
TEST(RulePreview, NamesTheFilesAMountInsideTheWatchedFolderHoldsAsPassedOver) {
  BoundFolder b;
  if (!b.mounted()) GTEST_SKIP() << "bind mounts need root here; mount inside the watched folder not tested";
  re::RuleCreateRequest q;
  q.watch_path = b.in.path().string();
  q.pattern = "*.log";
  q.pattern_type = "glob";
  q.recursive = true;
  auto rows = [&](const std::string& action) {
    q.action_type = action;
    auto r = re::preview_rule(q);
    EXPECT_TRUE(r) << r.error();
    std::map<std::string, std::string> out;
    for (const auto& f : *r)
      out[f["relative_path"]] = f["passed_over"].is_null() ? "" : f["passed_over"].get<std::string>();
    return out;
  };
  const std::map<std::string, std::string> removing{{"a.log", ""},
                                                    {"bound/deep/keep2.log", b.through("bound")},
                                                    {"bound/keep.log", b.through("bound")},
                                                    {"single.log", b.through("single.log")},
                                                    {"sub/b.log", ""}};
  EXPECT_EQ(rows("delete"), removing);
  EXPECT_EQ(rows("move"), removing);
  for (const auto& [path, why] : rows("copy")) EXPECT_EQ(why, "") << path;
}

// A folder of the watched tree swapped for a link after the walk never lets a move reach the file
// the link leads to: the move takes the file it checked, or refuses it.
TEST(RuleRun, AFolderSwappedForALinkAfterTheWalkLeadsNoMoveOutside) {
  ScratchDir in, out, outside;
  FakeApp app;
  fs::create_directories(in / "deep");
  write_file(in / "deep" / "g.txt", "watched");
  write_file(outside / "g.txt", "outside");
  auto rule = copy_rule(in.path(), out.path());
  rule.action_type = "move";
  rule.recursive = true;
  rule.preserve_structure = true;
  bool swapped = false;
  const fg::GuardOptions swap_after_walk = swap_for_link_at_first_pause(in / "deep", outside.path(), swapped);
  auto r = re::run_rule(rule, app, nullptr, swap_after_walk);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(read_file(outside / "g.txt"), "outside");
  if (r.processed == 1) {
    EXPECT_EQ(read_file(out / "deep" / "g.txt"), "watched");  // the file it had checked
  } else {
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(read_file(in / "deep.away" / "g.txt"), "watched");
    EXPECT_FALSE(fs::exists(out / "deep" / "g.txt"));
  }
}

TEST(RuleRun, ABusyRuleReportsAndAStopEndsBetweenFiles) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path());
  for (int i = 0; i < 5; ++i) write_file(in / ("f" + std::to_string(i) + ".txt"), "x");
  // A stop asked before the run has no effect on it.
  re::rule_stop_flag(rule.id)->store(true);

  std::promise<void> first_copy;
  bool signalled = false;
  fg::GuardOptions slow = fast();
  slow.after_chunk = [&](std::uint64_t) {
    if (!signalled) {
      signalled = true;
      first_copy.set_value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  auto run = std::async(std::launch::async, [&] { return re::run_rule(rule, app, nullptr, slow); });
  first_copy.get_future().wait();
  EXPECT_TRUE(re::rule_running_flag(rule.id)->load());
  FakeApp other;
  auto busy = re::run_rule(rule, other, nullptr, fast());
  EXPECT_EQ(busy.processed + busy.errors, 0u);
  ASSERT_EQ(rule_events(other).size(), 1u);
  EXPECT_EQ(rule_events(other)[0]["error"], "SKIPPED_BUSY");
  EXPECT_TRUE(rule_events(other)[0]["success"].get<bool>());
  re::rule_stop_flag(rule.id)->store(true);
  auto result = run.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_GE(result.processed, 1u);
  EXPECT_LT(result.processed, 5u);
  EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:" + std::to_string(result.processed) + ":0:0:STOPPED");
  EXPECT_FALSE(re::rule_running_flag(rule.id)->load());
}

TEST(RuleRun, TheStabilityWaitsOfARunOverlapAndTheActionsKeepTheirOrder) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path());
  rule.action_type = "move";
  for (int i = 0; i < 20; ++i) write_file(in / fmt::format("f{:02}.txt", i), "x");
  write_file(in / "grow.txt", "g");
  write_file(in / "other.log", "o");
  int pauses = 0;
  fg::GuardOptions o;
  o.stable.timeout = std::chrono::milliseconds(300);
  o.stable.sleep = [&](std::chrono::milliseconds) {
    ++pauses;
    // Someone keeps writing one of the files.
    std::ofstream(in / "grow.txt", std::ios::app) << "more";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto r = re::run_rule(rule, app, nullptr, o);
  EXPECT_EQ(r.processed, 20u);
  EXPECT_EQ(r.errors, 1u);
  auto events = rule_events(app);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["file_name"], "grow.txt");
  EXPECT_EQ(events[0]["error"],
            "FILE_STILL_WRITING: file size still changing after 0.3s: " + (in / "grow.txt").string());
  EXPECT_EQ(events[1]["error"], "SUMMARY:20:0:1");
  EXPECT_EQ(names_in(in.path()), (std::vector<std::string>{"grow.txt", "other.log"}));
  EXPECT_EQ(names_in(out.path()).size(), 20u);

  // Twenty quiet files cost one file's wait: two pauses, not forty.
  for (int i = 0; i < 20; ++i) fs::rename(out / fmt::format("f{:02}.txt", i), in / fmt::format("f{:02}.txt", i));
  fs::remove(in / "grow.txt");
  pauses = 0;
  o.stable.sleep = [&](std::chrono::milliseconds) { ++pauses; };
  r = re::run_rule(rule, app, nullptr, o);
  EXPECT_EQ(r.processed, 20u);
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(names_in(in.path()), (std::vector<std::string>{"other.log"}));
}

// A stop during the copy of a large file ends the run there, as a stop between files: the file
// stays, no copy or temporary is left, and the run reports itself stopped.
TEST(RuleRun, AStopDuringALargeCopyEndsTheRunAndLeavesTheFile) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path(), "*.bin");
  const std::string body = kestrav::testing::pattern_bytes(3 * fg::kCopyBufferSize, 9);
  write_file(in / "large.bin", body);
  fg::GuardOptions o = fast();
  o.after_chunk = [&](std::uint64_t) { re::rule_stop_flag(rule.id)->store(true); };
  auto r = re::run_rule(rule, app, nullptr, o);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.processed + r.errors, 0u);
  EXPECT_EQ(read_file(in / "large.bin"), body);
  EXPECT_TRUE(names_in(out.path()).empty());
  auto events = rule_events(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], "SUMMARY:0:0:0:STOPPED");
}

TEST(RuleRun, AStopEndsTheWaitForAGrowingFileAndLeavesIt) {
  for (const std::string action : {"move", "copy"}) {
    SCOPED_TRACE(action);
    ScratchDir in, out;
    FakeApp app;
    auto rule = copy_rule(in.path(), out.path());
    rule.action_type = action;
    for (int i = 0; i < 6; ++i) write_file(in / fmt::format("f{}.txt", i), "x");
    write_file(in / "grow.txt", "g");
    int pauses = 0;
    fg::GuardOptions o;
    o.stable.sleep = [&](std::chrono::milliseconds) {
      std::ofstream(in / "grow.txt", std::ios::app) << "more";
      // The quiet files are through after the first wait's two pauses: by now the run waits
      // for the growing file, until its 30 s deadline unless the stop ends the wait.
      if (++pauses == 6) re::rule_stop_flag(rule.id)->store(true);
    };
    auto r = re::run_rule(rule, app, nullptr, o);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(pauses, 6);
    EXPECT_TRUE(fs::exists(in / "grow.txt"));
    EXPECT_FALSE(fs::exists(out / "grow.txt"));
    // What came before the growing file in the walk was done; nothing after it.
    EXPECT_EQ(names_in(out.path()).size(), r.processed);
    auto events = rule_events(app);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["error"], "SUMMARY:" + std::to_string(r.processed) + ":0:0:STOPPED");
    EXPECT_FALSE(re::rule_running_flag(rule.id)->load());
  }

  // A rule that watches the growing file itself.
  ScratchDir in, out;
  FakeApp app;
  write_file(in / "grow.txt", "g");
  auto rule = copy_rule(in / "grow.txt", out.path());
  int pauses = 0;
  fg::GuardOptions o;
  o.stable.sleep = [&](std::chrono::milliseconds) {
    std::ofstream(in / "grow.txt", std::ios::app) << "more";
    if (++pauses == 3) re::rule_stop_flag(rule.id)->store(true);
  };
  auto r = re::run_rule(rule, app, nullptr, o);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(r.processed + r.errors, 0u);
  EXPECT_TRUE(fs::is_empty(out.path()));
  ASSERT_EQ(rule_events(app).size(), 1u);
  EXPECT_EQ(rule_events(app)[0]["error"], "SUMMARY:0:0:0:STOPPED");
}

// ---- preview ---------------------------------------------------------------------------------

TEST(RulePreview, PicksByPatternAndConditionsAmongTheFirst500) {
  ScratchDir in;
  write_file(in / "a.docx", "1234");
  write_file(in / "a.PDF", "1");
  write_file(in / "b.pdf", "12");
  set_times(in / "b.pdf", -5, -5);
  re::RuleCreateRequest q;
  q.watch_path = in.path().string();
  q.pattern = " *.pdf | *.docx ";
  q.pattern_type = "glob";
  auto r = re::preview_rule(q);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const Json& first = (*r)[0];
  EXPECT_EQ(first.dump(), Json({{"file_link", false},
                                {"link", nullptr},
                                {"modified", first["modified"]},
                                {"mount", nullptr},
                                {"name", "a.docx"},
                                {"passed_over", nullptr},
                                {"path", (in / "a.docx").string()},
                                {"relative_path", "a.docx"},
                                {"size", 4}})
                              .dump());
  EXPECT_EQ((*r)[1]["name"], "b.pdf");
  EXPECT_EQ((*r)[1]["modified"], 0);

  q.conditions = R"([{"kind":"size","op":"gt","value":"3"}])";
  EXPECT_EQ(re::preview_rule(q)->size(), 1u);
  q.watch_path = (in / "b.pdf").string();  // a single file: its conditions apply too
  EXPECT_EQ(re::preview_rule(q)->size(), 0u);
  q.watch_path = (in / "missing").string();
  EXPECT_EQ(re::preview_rule(q).error(), "PATH_NOT_FOUND: " + (in / "missing").string());
  q.watch_path = in.path().string();
  q.pattern_type = "regex";
  q.pattern = "(";
  EXPECT_EQ(re::preview_rule(q)->size(), 0u);
}

TEST(RulePreview, ExaminesOnly500CandidatesAndExcludesByNameOnly) {
  ScratchDir in;
  fs::create_directories(in / "x" / "cache");
  fs::create_directories(in / "x" / "mycache");
  write_file(in / "x" / "cache" / "c.txt", "c");
  write_file(in / "x" / "mycache" / "m.txt", "m");
  fs::create_directory_symlink(in.path(), in / "x" / "loop");
  re::RuleCreateRequest q;
  q.watch_path = in.path().string();
  q.pattern = "*.txt";
  q.pattern_type = "glob";
  q.recursive = true;
  q.exclude_dirs = "cache, x/mycache";
  auto r = re::preview_rule(q);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["path"], (in / "x" / "mycache" / "m.txt").string());

  // 600 files sorted before the .txt ones: the matches lie past the limit.
  for (int i = 0; i < 600; ++i) write_file(in / fmt_name(i), "");
  q.recursive = false;
  q.pattern = "*";
  EXPECT_EQ(re::preview_rule(q)->size(), 500u);
  q.pattern = "*.txt";
  write_file(in / "zz.txt", "");
  EXPECT_EQ(re::preview_rule(q)->size(), 0u);
}

TEST(RulePreview, FileLinksCountAsFilesAndNamesKeepTheirBytes) {
  ScratchDir in, other;
  write_file(other / "t.txt", "1234");
  fs::create_symlink(other / "t.txt", in / "link.txt");
  fs::create_symlink(other / "gone.txt", in / "broken.txt");
  ASSERT_EQ(::mkfifo((in / "pipe.txt").c_str(), 0600), 0);
  write_file(in / "\xff.txt", "12");
  re::RuleCreateRequest q;
  q.watch_path = in.path().string();
  q.pattern = "*.txt";
  q.pattern_type = "glob";
  auto r = re::preview_rule(q);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["name"], "link.txt");
  EXPECT_EQ((*r)[0]["size"], 4);  // the link's target
  EXPECT_EQ((*r)[0]["file_link"], true);  // what a move moves, and a delete refuses
  EXPECT_EQ((*r)[1]["file_link"], false);
  EXPECT_EQ((*r)[1]["name"], "\uFFFD.txt");
  EXPECT_EQ((*r)[1]["path"], in.path().string() + "/\uFFFD.txt");
  EXPECT_EQ((*r)[1]["size"], 2);  // read through the name's own bytes
}

// The preview lists each file by its path below the watched folder with the link it was reached
// through, and, for a rule that removes, says which files it would pass over and why.
TEST(RulePreview, ListsSubPathsTheirLinksAndWhatARemovingRulePassesOver) {
  LinkedProject l;
  re::RuleCreateRequest q;
  q.watch_path = l.in.path().string();
  q.pattern = "*.js";
  q.pattern_type = "glob";
  q.recursive = true;
  struct Row {
    std::string link, passed_over;
    bool operator==(const Row&) const = default;
  };
  auto rows = [&](const std::string& action) {
    q.action_type = action;
    auto r = re::preview_rule(q);
    EXPECT_TRUE(r) << r.error();
    std::map<std::string, Row> out;
    for (const auto& f : *r) {
      EXPECT_EQ(f["path"], (l.in / f["relative_path"].get<std::string>()).string());
      out[f["relative_path"]] = {f["link"].is_null() ? "" : f["link"].get<std::string>(),
                                 f["passed_over"].is_null() ? "" : f["passed_over"].get<std::string>()};
    }
    return out;
  };
  const std::string linked = (l.in / "linked").string(), inner = (l.in / "inner").string();
  for (const char* action : {"delete", "move"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(rows(action), (std::map<std::string, Row>{{"a.js", {}},
                                                         {"inner/b.js", {inner, ""}},
                                                         {"linked/node_modules/lodash/index.js", {linked, l.outside_text()}},
                                                         {"sub/b.js", {}}}));
  }
  EXPECT_EQ(rows("copy")["linked/node_modules/lodash/index.js"], (Row{linked, ""}));

  // A watched file is listed by its own name.
  q.watch_path = (l.in / "a.js").string();
  auto one = re::preview_rule(q);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["relative_path"], "a.js");
}

// ---- request record --------------------------------------------------------------------------

TEST(RuleRequest, ObjectAndArrayFormsWithTheirRefusals) {
  auto ok = re::read_rule_create_request(Json::parse(
      R"({"name":"r","watch_path":"F","pattern":"*","pattern_type":"glob","action_type":"copy","enabled":false})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->condition_logic, "and");
  auto arr = re::read_rule_create_request(Json::parse(R"(["r","F","*","glob","delete","",5])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->schedule_secs, 5u);
  struct Case {
    const char* json;
    const char* error;
  };
  const Case refused[] = {
      {R"({"name":"r","watch_path":"F","pattern":"*","pattern_type":"glob"})", "missing field `action_type`"},
      {R"({"name":"r","watch_path":"F","pattern":"*","pattern_type":"glob","action_type":"copy","tag":null})",
       "invalid type: null, expected a string"},
      {R"({"name":"r","watch_path":"F","pattern":"*","pattern_type":"glob","action_type":"copy","schedule_secs":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["r","F","*","glob"])", "invalid length 4, expected struct RuleCreateRequest with 16 elements"},
  };
  for (const auto& c : refused) {
    auto r = re::read_rule_create_request(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// ---- over the bridge -------------------------------------------------------------------------

namespace {

// Collects the "rule_execution" payloads of a running program's event stream in the background.
class EventStream {
 public:
  EventStream(int port, std::string key, std::string event = "rule_execution") : state_(std::make_shared<State>()) {
    std::promise<void> subscribed;
    auto ready = subscribed.get_future();
    // The reader thread is never joined (a stream ends only with the program), so what it fills
    // is shared with it rather than a part of this object.
    std::thread([state = state_, port, key = std::move(key), event, p = std::move(subscribed)]() mutable {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      std::string buffer;
      bool signalled = false;
      client.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t len) {
        if (!signalled) {
          signalled = true;
          p.set_value();
        }
        buffer.append(data, len);
        for (auto pos = buffer.find("\n\n"); pos != std::string::npos; pos = buffer.find("\n\n")) {
          std::string frame = buffer.substr(0, pos);
          buffer.erase(0, pos + 2);
          const std::string head = "event: " + event + "\ndata: ";
          if (frame.starts_with(head)) {
            std::lock_guard l(state->mu);
            state->events.push_back(TJson::parse(frame.substr(head.size())));
          }
        }
        return !state->done.load();
      });
      if (!signalled) p.set_value();
    }).detach();
    ready.wait_for(std::chrono::seconds(10));
  }
  ~EventStream() { state_->done = true; }
  std::vector<TJson> events() {
    std::lock_guard l(state_->mu);
    return state_->events;
  }
  // Waits until an event satisfies `pred`.
  bool wait_for(const std::function<bool(const TJson&)>& pred, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : events()) {
        if (pred(e)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<TJson> events;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

TJson import_rule(const Program& p, const TJson& rule) {
  auto r = p.call_json("config_import", {{"config", {{"rules", TJson::array({rule})}}}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.value;
}

}  // namespace

TEST(RuleCommands, RunNowCopiesLogsAndListsOverTheBridge) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  for (const char* n : {"a.txt", "b.txt", "c.log"}) write_file(F / n, n);
  Program p;
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("rule_list").value, TJson::array());
  EventStream events(p.port(), p.key());
  import_rule(p, {{"id", "r1"},
                  {"name", "r"},
                  {"watch_path", F.string()},
                  {"pattern", "*.txt"},
                  {"pattern_type", "glob"},
                  {"action_type", "copy"},
                  {"target_path", T.string()}});
  auto listed = p.call("rule_list");
  ASSERT_EQ(listed.value.size(), 1u) << listed.raw;
  EXPECT_EQ(listed.value[0]["id"], "r1");
  EXPECT_EQ(listed.value[0]["condition_logic"], "and");

  auto run = p.call("rule_run_now", R"({"id":"r1"})");
  EXPECT_EQ(run.status, 200) << run.raw;
  EXPECT_EQ(run.value, TJson(nullptr));
  EXPECT_EQ(names_in(T), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_TRUE(events.wait_for([](const TJson& e) { return e["error"] == "SUMMARY:2:0:0"; }));
  auto summary = events.events().back();
  EXPECT_EQ(summary["file_name"], "");
  EXPECT_EQ(summary["success"], true);
  EXPECT_EQ(p.call("rule_run_now", R"({"id":"r1"})").status, 200);
  EXPECT_TRUE(events.wait_for([](const TJson& e) { return e["error"] == "SUMMARY:0:2:0"; }));

  auto log = p.call("log_query", R"({"request":{"module":"rule_engine"}})");
  ASSERT_EQ(log.value["entries"].size(), 2u) << log.raw;
  std::vector<std::string> details;
  for (const auto& e : log.value["entries"]) {
    EXPECT_EQ(e["action"], "run_rule");
    details.push_back(e["detail"]);
  }
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<std::string>{"rule=r, processed=0, errors=0", "rule=r, processed=2, errors=0"}));

  auto unknown = p.call("rule_run_now", R"({"id":"nope"})");
  EXPECT_EQ(unknown.error(), "规则不存在: Query returned no rows");
  EXPECT_EQ(p.call("rule_is_running", R"({"id":"nope"})").value, TJson(false));
  EXPECT_EQ(p.call("rule_stop_run", R"({"id":"nope"})").value, TJson(nullptr));
  EXPECT_EQ(p.call("rule_run_now", R"({"id":5})").status, 400);

  auto preview = p.call_json("rule_preview", {{"request",
                                               {{"name", "r"},
                                                {"watch_path", (F / "missing").string()},
                                                {"pattern", "*"},
                                                {"pattern_type", "glob"},
                                                {"action_type", "copy"}}}});
  EXPECT_EQ(preview.error(), "PATH_NOT_FOUND: " + (F / "missing").string());
}

TEST(RuleCommands, BusyRunAnswersAtOnceAndStopEndsIt) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  for (int i = 0; i < 8; ++i) write_file(F / ("f" + std::to_string(i) + ".txt"), "x");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  import_rule(p, {{"id", "r8"},
                  {"name", "eight"},
                  {"watch_path", F.string()},
                  {"pattern", "*.txt"},
                  {"pattern_type", "glob"},
                  {"action_type", "copy"},
                  {"target_path", T.string()}});

  // Each file waits about a second to be stable, so the run lasts several seconds.
  auto run = std::async(std::launch::async, [&] { return p.call("rule_run_now", R"({"id":"r8"})"); });
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    running = p.call("rule_is_running", R"({"id":"r8"})").value == TJson(true);
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(running);
  auto second = p.call("rule_run_now", R"({"id":"r8"})");
  EXPECT_EQ(second.value, TJson(nullptr));
  EXPECT_TRUE(events.wait_for([](const TJson& e) { return e["error"] == "SKIPPED_BUSY"; }, 2));
  EXPECT_EQ(p.call("rule_stop_run", R"({"id":"r8"})").value, TJson(nullptr));
  EXPECT_EQ(run.get().value, TJson(nullptr));
  ASSERT_TRUE(events.wait_for([](const TJson& e) { return e["error"].get<std::string>().ends_with(":STOPPED"); }));
  std::string stopped;
  for (const auto& e : events.events()) {
    if (e["error"].get<std::string>().ends_with(":STOPPED")) stopped = e["error"];
  }
  const int n = std::stoi(stopped.substr(8));
  EXPECT_LT(n, 8);
  EXPECT_EQ(stopped, "SUMMARY:" + std::to_string(n) + ":0:0:STOPPED");
  EXPECT_EQ(p.call("rule_is_running", R"({"id":"r8"})").value, TJson(false));
}

TEST(RuleCommands, DeleteRuleLeavesProtectedFiles) {
  ScratchDir work;
  kestrav::testing::TempDir root;
  const fs::path D = work / "D";
  fs::create_directories(D);
  write_file(D / "x.tmp", "keep");
  write_file(D / "y.tmp", "drop");
  fs::path db;
  {
    Program first({}, root.path());
    ASSERT_TRUE(first.ready());
    import_rule(first, {{"id", "rd"},
                        {"name", "del"},
                        {"watch_path", D.string()},
                        {"pattern", "*.tmp"},
                        {"pattern_type", "glob"},
                        {"action_type", "delete"},
                        {"target_path", ""}});
    db = first.data_dir() / "kestrav.db";
    ASSERT_EQ(first.terminate(), 0);
  }
  auto c =
      kestrav::testing::run_command({"sqlite3", db.string(),
                                     "INSERT INTO protected_files (path, display_path, name, added_at) VALUES ('" +
                                         (D / "x.tmp").string() + "', '" + (D / "x.tmp").string() + "', 'x.tmp', 0)"});
  ASSERT_EQ(c.status, 0) << c.output;
  Program p({}, root.path());
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  EXPECT_EQ(p.call("rule_run_now", R"({"id":"rd"})").value, TJson(nullptr));
  ASSERT_TRUE(events.wait_for([](const TJson& e) { return e["file_name"] == "" && e["error"] == "SUMMARY:1:0:1"; }));
  EXPECT_TRUE(fs::exists(D / "x.tmp"));
  EXPECT_FALSE(fs::exists(D / "y.tmp"));
  bool reported = false;
  for (const auto& e : events.events()) {
    reported =
        reported || (e["file_name"] == "x.tmp" &&
                     e["error"] == "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (D / "x.tmp").string());
  }
  EXPECT_TRUE(reported);
}

// ---- validation and cycles -------------------------------------------------------------------

TEST(RuleValidation, RefusalsInTheirOrder) {
  struct Case {
    const char *pattern, *type, *action, *watch, *target, *answer;
  };
  const Case cases[] = {
      {" | ", "nope", "copy", "/a", "/b", "PATTERN_EMPTY: 匹配模式不能为空"},
      {"*.txt| ", "glob", "copy", "/a", "/b", ""},
      {"*", "Glob", "copy", "/a", "/b", "UNSUPPORTED_PATTERN_TYPE: Glob"},
      {"x|a***", "glob", "copy", "/a", "/b",
       "INVALID_GLOB_PATTERN: Pattern syntax error near position 3: wildcards are either regular `*` or recursive "
       "`**`"},
      {"[abc", "glob", "copy", "/a", "/b",
       "INVALID_GLOB_PATTERN: Pattern syntax error near position 0: invalid range pattern"},
      {"x|(", "regex", "copy", "/a", "/b", "INVALID_REGEX_PATTERN: missing ): ("},
      {"*", "glob", "delete", "C:\\data\\..\\x", "", "PATH_TRAVERSAL_DENIED: C:\\data\\..\\x"},
      {"*", "glob", "copy", "/a..b/...", "/x", ""},
      {"*", "glob", "Delete", "/a", "", "UNSUPPORTED_ACTION_TYPE: Delete"},
      {"*", "glob", "delete", "/a", "../x", ""},
      {"*", "glob", "copy", "/a", " \u3000", "TARGET_PATH_REQUIRED"},
      {"*", "glob", "move", "/a", "/b/../c", "PATH_TRAVERSAL_DENIED: /b/../c"},
      {"*", "glob", "copy", "C:\\Data\\", "c:/data",
       "SOURCE_CONTAINS_TARGET: 目标目录不能是监听目录的子目录，这会导致文件被反复处理"},
      {"*", "glob", "copy", "/Data/Ärger", "/data/ärger/x",
       "SOURCE_CONTAINS_TARGET: 目标目录不能是监听目录的子目录，这会导致文件被反复处理"},
      {"*", "glob", "copy", "C:\\Data", "C:\\Data2", ""},
      {"*", "glob", "copy", "C:\\Data\\In", "C:\\data",
       "TARGET_CONTAINS_SOURCE: 监听目录不能是目标目录的子目录，这会导致已处理文件被再次触发"},
      {"*", "glob", "copy", "C:\\", "C:\\x",
       "SOURCE_CONTAINS_TARGET: 目标目录不能是监听目录的子目录，这会导致文件被反复处理"},
      {"*", "glob", "copy", "C:\\", "D:\\x", ""},
  };
  for (const auto& c : cases) {
    auto r = re::validate_rule_request(c.pattern, c.type, c.action, c.watch, c.target);
    EXPECT_EQ(r ? std::string() : r.error(), c.answer) << c.pattern << " " << c.watch << " -> " << c.target;
  }
}

TEST(RuleValidation, CycleDetectionFollowsStoredEdgesAsWritten) {
  kestrav::testing::TempDir dir;
  auto state = kestrav::AppState::create((dir.path() / "kestrav.db").string());
  ASSERT_TRUE(state);
  auto conn = state->db->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec(
      "INSERT INTO rules (id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled, created_at) "
      "VALUES ('1','m','A','*','glob','move','B',0,0), ('2','c','B/','*','glob','copy','C',1,0), "
      "('3','x','X','*','glob','copy','D:\\Out\\',1,0), ('4','d','Q','*','glob','delete','A',1,0)"));
  auto answer = [&](const char* w, const char* t) {
    auto r = re::check_rule_cycle(**conn, w, t);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(answer("B", "A"),
            "RULE_CYCLE_DETECTED: 检测到规则循环 — 目标目录 'A' 最终会回到监听目录 'B'，这会导致无限循环");
  EXPECT_EQ(answer("C", "A\\"),
            "RULE_CYCLE_DETECTED: 检测到规则循环 — 目标目录 'A\\' 最终会回到监听目录 'C'，这会导致无限循环");
  EXPECT_EQ(answer("d:\\out", "X"), "");  // two spellings, two nodes
  EXPECT_EQ(answer("A", "Q"), "");        // delete rules make no edge
  EXPECT_EQ(answer("C:\\in", "C:\\in\\"), "RULE_SELF_LOOP: 监听目录和目标目录不能相同");
  EXPECT_EQ(answer("C:\\in", ""), "");
}

// ---- schedules -------------------------------------------------------------------------------

TEST(RuleSchedule, TimesOfDayMeetAcrossMidnight) {
  EXPECT_EQ(re::time_of_day_distance(0, 86'399), 1u);
  EXPECT_EQ(re::time_of_day_distance(86'399, 3), 4u);
  EXPECT_EQ(re::time_of_day_distance(3600, 7200), 3600u);
  EXPECT_EQ(re::scheduled_time_of_day("8:5"), 8u * 3600 + 5 * 60);
  for (const char* midnight : {"25:99", "x:30", "0830", "W9-09:00", "D-00:00"}) {
    EXPECT_EQ(re::scheduled_time_of_day(midnight), 0u) << midnight;
  }
}

TEST(RuleSchedule, WaitsCountToTheNextLocalOccurrence) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  // A zone whose local time is 23:59:50 right now.
  const std::int64_t utc_of_day = now_s() % 86'400;
  std::int64_t offset = (86'400 - 10 - utc_of_day) % 86'400;
  if (offset > 43'200) offset -= 86'400;
  const std::int64_t a = offset < 0 ? -offset : offset;
  const std::string tz = fmt::format("LOC{}{:02}:{:02}:{:02}", offset < 0 ? "+" : "-", a / 3600, a / 60 % 60, a % 60);
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const int wday_tomorrow = (tm.tm_wday + 1) % 7;
  const std::string weekly = "W" + std::to_string(wday_tomorrow == 0 ? 7 : wday_tomorrow) + "-00:00";
  for (const std::string& text : {std::string("D-00:00"), std::string("25:99"), weekly}) {
    auto d = re::seconds_until_scheduled_time(text);
    EXPECT_GE(d, 8u) << text;
    EXPECT_LE(d, 12u) << text;
  }
  auto later = re::seconds_until_scheduled_time("D-00:01");
  EXPECT_GE(later, 68u);
  EXPECT_LE(later, 72u);
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// ---- the folder watcher ----------------------------------------------------------------------

namespace {

struct Collected {
  std::mutex mu;
  std::vector<kestrav::platform::ChangeEvent> events;
  bool wait_for(const std::function<bool(const kestrav::platform::ChangeEvent&)>& pred, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard l(mu);
        for (const auto& e : events) {
          if (pred(e)) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

}  // namespace

TEST(FolderWatcher, KindsRenamesAndNewTrees) {
  using kestrav::platform::ChangeKind;
  ScratchDir dir;
  auto got = std::make_shared<Collected>();
  auto watch = kestrav::platform::watch_folder(dir.path(), true, [got](const kestrav::platform::ChangeEvent& e) {
    std::lock_guard l(got->mu);
    got->events.push_back(e);
  });
  ASSERT_TRUE(watch) << watch.error();
  write_file(dir / "a.txt", "a");
  EXPECT_TRUE(
      got->wait_for([&](const auto& e) { return e.kind == ChangeKind::created && e.paths[0] == dir / "a.txt"; }));
  fs::rename(dir / "a.txt", dir / "b.txt");
  EXPECT_TRUE(got->wait_for([&](const auto& e) {
    return e.kind == ChangeKind::modified && e.paths.size() == 2 && e.paths[0] == dir / "a.txt" &&
           e.paths[1] == dir / "b.txt";
  }));
  ASSERT_EQ(
      kestrav::testing::run_command(
          {"sh", "-c", "mkdir -p '" + (dir / "p/q").string() + "' && echo y > '" + (dir / "p/q/y.txt").string() + "'"})
          .status,
      0);
  EXPECT_TRUE(
      got->wait_for([&](const auto& e) { return e.kind == ChangeKind::created && e.paths[0] == dir / "p/q/y.txt"; }));
  fs::remove(dir / "b.txt");
  EXPECT_TRUE(
      got->wait_for([&](const auto& e) { return e.kind == ChangeKind::removed && e.paths[0] == dir / "b.txt"; }));
  EXPECT_FALSE(kestrav::platform::watch_folder(dir / "missing", false, [](const auto&) {}));
  watch->reset();
}

// The program's own temporaries and the erase's hidden names, told from the user's names.
TEST(FolderWatcher, OwnTemporaryNames) {
  using kestrav::platform::is_temporary_name;
  EXPECT_TRUE(is_temporary_name(kestrav::platform::temporary_name_beside("/x/report.pdf").filename().native()));
  EXPECT_TRUE(is_temporary_name(kestrav::platform::temporary_name_beside("/x/kestrav-erase").filename().native()));
  for (const char* name : {".report.pdf.123-0.part", ".kestrav-erase.4242-17.part", ".a.1-2.part"}) {
    EXPECT_TRUE(is_temporary_name(name)) << name;
  }
  for (const char* name : {"report.pdf.123-0.part", ".report.pdf.part", ".report.pdf.12-x.part", ".report.x-1.part",
                           ".report.123-0.part.txt", ".report.1230.part", ".part", ".123-0.part", "a.txt"}) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
  }
}

// A watch whose folder went says so once, looks for the folder again through the path it was
// given (a link followed afresh), and reports the entries it finds there as created.
TEST(FolderWatcher, AFolderThatWentIsLookedForAgainThroughItsPath) {
  using kestrav::platform::ChangeKind;
  ScratchDir dir;
  const fs::path A = dir / "A", B = dir / "B", L = dir / "L";
  fs::create_directories(A);
  fs::create_directories(B);
  write_file(B / "in_b.txt", "b");
  fs::create_directory_symlink(A, L);
  auto got = std::make_shared<Collected>();
  auto watch = kestrav::platform::watch_folder(
      fs::canonical(L), false,
      [got](const kestrav::platform::ChangeEvent& e) {
        std::lock_guard l(got->mu);
        got->events.push_back(e);
      },
      [L] { return fs::weakly_canonical(L); });
  ASSERT_TRUE(watch) << watch.error();
  auto is = [](ChangeKind kind, const fs::path& p) {
    return [kind, p](const kestrav::platform::ChangeEvent& e) { return e.kind == kind && e.paths[0] == p; };
  };
  fs::remove_all(A);
  EXPECT_TRUE(got->wait_for(is(ChangeKind::gone, A)));
  fs::remove(L);
  fs::create_directory_symlink(B, L);
  EXPECT_TRUE(got->wait_for(is(ChangeKind::back, B)));
  EXPECT_TRUE(got->wait_for(is(ChangeKind::created, B / "in_b.txt")));
  write_file(B / "new.txt", "n");
  EXPECT_TRUE(got->wait_for(is(ChangeKind::created, B / "new.txt")));
  std::lock_guard l(got->mu);
  EXPECT_EQ(std::count_if(got->events.begin(), got->events.end(), is(ChangeKind::gone, A)), 1);
}

TEST(FolderWatcher, TwoWatchesOfOneTreeKeepTheirFoldersUntilTheLastGoes) {
  using kestrav::platform::ChangeKind;
  ScratchDir dir;
  fs::create_directories(dir / "s");
  auto collect = [](std::shared_ptr<Collected> got) {
    return [got](const kestrav::platform::ChangeEvent& e) {
      std::lock_guard l(got->mu);
      got->events.push_back(e);
    };
  };
  auto created = [](const fs::path& p) {
    return [p](const kestrav::platform::ChangeEvent& e) { return e.kind == ChangeKind::created && e.paths[0] == p; };
  };
  auto a_got = std::make_shared<Collected>();
  auto b_got = std::make_shared<Collected>();
  auto a = kestrav::platform::watch_folder(dir.path(), true, collect(a_got));
  auto b = kestrav::platform::watch_folder(dir.path(), true, collect(b_got));
  ASSERT_TRUE(a && b);
  // A new tree: each of its folders is met by its own event and by the scan of its parent.
  ASSERT_EQ(
      kestrav::testing::run_command(
          {"sh", "-c", "mkdir -p '" + (dir / "p/q").string() + "' && echo y > '" + (dir / "p/q/y.txt").string() + "'"})
          .status,
      0);
  EXPECT_TRUE(a_got->wait_for(created(dir / "p/q/y.txt")));
  EXPECT_TRUE(b_got->wait_for(created(dir / "p/q/y.txt")));
  a->reset();
  write_file(dir / "s" / "z.txt", "z");
  write_file(dir / "p" / "q" / "w.txt", "w");
  EXPECT_TRUE(b_got->wait_for(created(dir / "s" / "z.txt")));
  EXPECT_TRUE(b_got->wait_for(created(dir / "p" / "q" / "w.txt")));
  b->reset();
}

// ---- rules that act on their own, over the bridge --------------------------------------------

namespace {

TJson create_request(const fs::path& watch, const fs::path& target) {
  return {{"name", "r"},           {"watch_path", watch.string()},  {"pattern", "*.txt"}, {"pattern_type", "glob"},
          {"action_type", "copy"}, {"target_path", target.string()}};
}

bool wait_until(const std::function<bool()>& pred, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

bool active(const Program& p, const std::string& id) {
  auto ids = p.call("rule_get_active_watchers").value;
  return std::find(ids.begin(), ids.end(), TJson(id)) != ids.end();
}

}  // namespace

TEST(RuleWatchers, CreatedRulesActOnArrivingFiles) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T", G = work / "G", U = work / "U";
  fs::create_directories(F);
  fs::create_directories(G);
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  EXPECT_EQ(p.call("rule_get_active_watchers").value, TJson::array());
  auto created = p.call_json("rule_create", {{"request", create_request(F, T)}});
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = created.value["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created.value["enabled"], true);
  EXPECT_TRUE(active(p, id));
  write_file(F / "a.txt", "a");
  EXPECT_TRUE(wait_until([&] { return fs::exists(T / "a.txt") && read_file(T / "a.txt") == "a"; }));
  EXPECT_TRUE(events.wait_for(
      [](const TJson& e) { return e["file_name"] == "a.txt" && e["success"] == true && e["error"].is_null(); }));

  auto req = create_request(G, U);
  req["recursive"] = true;
  auto recursive = p.call_json("rule_create", {{"request", req}});
  ASSERT_EQ(recursive.status, 200) << recursive.raw;
  ASSERT_EQ(
      kestrav::testing::run_command(
          {"sh", "-c", "mkdir -p '" + (G / "p/q").string() + "' && echo y > '" + (G / "p/q/y.txt").string() + "'"})
          .status,
      0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(U / "p/q/y.txt"); }));

  auto missing = p.call_json("rule_create", {{"request", create_request(F / "missing", work / "M")}});
  EXPECT_TRUE(missing.error().starts_with("WATCH_START_FAILED: ")) << missing.raw;
  auto listed = p.call("rule_list").value;
  ASSERT_EQ(listed.size(), 3u);
  std::string missing_id;
  for (const auto& r : listed) {
    if (r["watch_path"] == (F / "missing").string()) missing_id = r["id"];
  }
  ASSERT_FALSE(missing_id.empty());
  EXPECT_FALSE(active(p, missing_id));

  // Switched off: no longer active, logged with the rule's name.
  EXPECT_EQ(p.call_json("rule_toggle", {{"request", {{"id", id}, {"enabled", false}}}}).value, TJson(nullptr));
  EXPECT_FALSE(active(p, id));
  auto log = p.call("log_query", R"({"request":{"module":"rule_engine"}})").value;
  bool toggled = false;
  for (const auto& e : log["entries"])
    toggled = toggled || (e["action"] == "toggle_rule" && e["detail"] == "name=r, enabled=false");
  EXPECT_TRUE(toggled);
  EXPECT_EQ(p.call_json("rule_batch", {{"request", {{"ids", {id}}, {"action", "Run"}}}}).error(),
            "不支持的批量操作: Run");
  EXPECT_EQ(p.call_json("rule_batch", {{"request", {{"ids", TJson::array()}, {"action", "Run"}}}}).value,
            TJson(nullptr));
  EXPECT_EQ(p.call_json("rule_delete", {{"id", id}}).value, TJson(nullptr));
  EXPECT_EQ(p.call("rule_list").value.size(), 2u);
}

TEST(RuleWatchers, IntervalSchedulesRunAndLog) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  write_file(F / "pre.txt", "p");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto req = create_request(F, T);
  req["schedule_secs"] = 2;
  ASSERT_EQ(p.call_json("rule_create", {{"request", req}}).status, 200);
  auto never = create_request(work / "N", work / "NT");
  fs::create_directories(work / "N");
  never["schedule_secs"] = 18446744073709551615ULL;
  auto huge = p.call_json("rule_create", {{"request", never}});
  ASSERT_EQ(huge.status, 200) << huge.raw;
  EXPECT_EQ(huge.value["schedule_secs"], 18446744073709551615ULL);
  EXPECT_TRUE(events.wait_for([](const TJson& e) { return e["error"] == "SUMMARY:1:0:0"; }));
  EXPECT_TRUE(fs::exists(T / "pre.txt"));
  EXPECT_TRUE(wait_until([&] {
    auto log = p.call("log_query", R"({"request":{"module":"rule_engine"}})").value;
    for (const auto& e : log["entries"]) {
      if (e["action"] == "scheduled_run") return true;
    }
    return false;
  }));
  for (const auto& e : events.events()) EXPECT_NE(e["rule_id"], huge.value["id"]);
  auto listed = p.call("rule_list").value;
  bool kept = false;
  for (const auto& r : listed) kept = kept || r["schedule_secs"] == TJson(18446744073709551615ULL);
  EXPECT_TRUE(kept);
}

TEST(RuleWatchers, CyclesAndUpdates) {
  ScratchDir work;
  const fs::path A = work / "A", B = work / "B";
  fs::create_directories(A);
  fs::create_directories(B);
  Program p;
  ASSERT_TRUE(p.ready());
  auto req = create_request(A, B);
  req["action_type"] = "move";
  auto first = p.call_json("rule_create", {{"request", req}});
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string cycle = "RULE_CYCLE_DETECTED: 检测到规则循环 — 目标目录 '" + A.string() + "' 最终会回到监听目录 '" +
                            B.string() + "'，这会导致无限循环";
  EXPECT_EQ(p.call_json("rule_create", {{"request", create_request(B, A)}}).error(), cycle);
  auto swap = create_request(B, A);
  swap["id"] = first.value["id"];
  EXPECT_EQ(p.call_json("rule_update", {{"request", swap}}).error(), cycle);
  auto changed = create_request(A, work / "C");
  changed["id"] = first.value["id"];
  changed["name"] = "renamed";
  auto updated = p.call_json("rule_update", {{"request", changed}});
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(updated.value["created_at"], first.value["created_at"]);
  EXPECT_EQ(updated.value["enabled"], true);
  EXPECT_TRUE(active(p, first.value["id"]));
  auto unknown = create_request(A, work / "D");
  unknown["id"] = "nope";
  EXPECT_EQ(p.call_json("rule_update", {{"request", unknown}}).error(), "规则不存在: nope");
}

TEST(RuleWatchers, RestartRestoresEnabledRules) {
  ScratchDir work;
  kestrav::testing::TempDir root;
  std::vector<fs::path> folders = {work / "F1", work / "F2", work / "F3"};
  for (const auto& f : folders) fs::create_directories(f);
  std::vector<std::string> ids;
  {
    Program first({}, root.path());
    ASSERT_TRUE(first.ready());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      auto r =
          first.call_json("rule_create", {{"request", create_request(folders[i], work / ("T" + std::to_string(i)))}});
      ASSERT_EQ(r.status, 200) << r.raw;
      ids.push_back(r.value["id"]);
    }
    ASSERT_EQ(first.terminate(), 0);
  }
  fs::remove_all(folders[2]);
  Program p({}, root.path());
  ASSERT_TRUE(p.ready());
  EXPECT_TRUE(wait_until([&] { return p.stderr_text().find("已恢复 3 条规则监听") != std::string::npos; }));
  EXPECT_NE(p.stderr_text().find("恢复规则 " + ids[2] + " watcher 失败: WATCH_START_FAILED: "), std::string::npos)
      << p.stderr_text();
  EXPECT_TRUE(wait_until([&] { return active(p, ids[0]) && active(p, ids[1]); }));
  EXPECT_FALSE(active(p, ids[2]));
  write_file(folders[1] / "late.txt", "l");
  EXPECT_TRUE(wait_until([&] { return fs::exists(work / "T1" / "late.txt"); }));
}

// A watcher acts on what a run would act on: its conditions with their logic, its excluded
// folders and, for a copy or a move, its duplicate skip leave the other files alone.
TEST(RuleWatchers, ConditionsExcludedFoldersAndDuplicatesLeaveFilesAlone) {
  ScratchDir work;
  Program p;
  ASSERT_TRUE(p.ready());
  const std::string big(2000, 'b');
  for (const char* action : {"copy", "move", "delete"}) {
    SCOPED_TRACE(action);
    const fs::path F = work / action, T = work / (std::string(action) + ".target");
    fs::create_directories(F / "keep");
    fs::create_directories(T);
    // The target already holds this content under the file's name, written earlier.
    write_file(T / "dup.log", big);
    set_times(T / "dup.log", now_s() - 100, now_s() - 100);
    TJson req = create_request(F, T);
    req["action_type"] = action;
    req["pattern"] = "*.log";
    req["recursive"] = true;
    req["exclude_dirs"] = "keep";
    req["conditions"] =
        R"([{"kind":"size","op":"gt","value":"1000"},{"kind":"filename","op":"starts_with","value":"urgent"}])";
    req["condition_logic"] = "or";
    req["skip_duplicates"] = true;
    auto created = p.call_json("rule_create", {{"request", req}});
    ASSERT_EQ(created.status, 200) << created.raw;

    write_file(F / "small.log", "small!");
    write_file(F / "keep" / "notes.log", big);
    write_file(F / "dup.log", big);
    write_file(F / "big.txt", big);
    write_file(F / "urgent.log", "u");
    write_file(F / "big.log", big);
    const bool removes = std::string(action) != "copy";
    ASSERT_TRUE(wait_until([&] {
      const bool left = !fs::exists(F / "big.log") && !fs::exists(F / "urgent.log");
      const bool placed = fs::exists(T / "big.log") && fs::exists(T / "urgent.log");
      return std::string(action) == "delete" ? left : placed && (!removes || left);
    }));
    // The events of the files written before are handled before those of the last ones.
    EXPECT_EQ(read_file(F / "small.log"), "small!");
    EXPECT_EQ(read_file(F / "keep" / "notes.log"), big);
    EXPECT_EQ(read_file(F / "big.txt"), big);
    if (std::string(action) != "delete") {
      EXPECT_EQ(read_file(F / "dup.log"), big);
      EXPECT_EQ(names_in(T), (std::vector<std::string>{"big.log", "dup.log", "urgent.log"}));
    } else {
      // A delete rule has no duplicate skip.
      EXPECT_FALSE(fs::exists(F / "dup.log"));
    }
  }
}

// ---- a file that keeps growing: stops, switches and the exit end its wait --------------------

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TJson grow_rule(const std::string& id, const fs::path& watch, const fs::path& target) {
  return {{"id", id},        {"name", id},          {"watch_path", watch.string()}, {"pattern", "*"},
          {"pattern_type", "glob"}, {"action_type", "move"}, {"target_path", target.string()}};
}

bool is_running(const Program& p, const std::string& id) {
  return p.call_json("rule_is_running", {{"id", id}}).value == TJson(true);
}

}  // namespace

// Each wait below would otherwise last its 30 s deadline: every limit here is far below it.
TEST(RuleCommands, AStopEndsTheRunWhileAFileIsStillGrowing) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  GrowingFile download(F / "movie.part");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  import_rule(p, grow_rule("g1", F, T));
  auto run = std::async(std::launch::async, [&] { return p.call("rule_run_now", R"({"id":"g1"})"); });
  ASSERT_TRUE(wait_until([&] { return is_running(p, "g1"); }));
  // A quiet file would be through by now: the run waits for the growing one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(is_running(p, "g1"));

  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(p.call("rule_stop_run", R"({"id":"g1"})").value, TJson(nullptr));
  auto answer = run.get();
  EXPECT_LT(seconds_since(stopped_at), 5.0);
  EXPECT_EQ(answer.value, TJson(nullptr)) << answer.raw;
  EXPECT_FALSE(is_running(p, "g1"));
  EXPECT_TRUE(fs::exists(F / "movie.part"));
  EXPECT_FALSE(fs::exists(T / "movie.part"));
  EXPECT_TRUE(events.wait_for([](const TJson& e) { return e["error"] == "SUMMARY:0:0:0:STOPPED"; }));
  for (const auto& e : events.events()) EXPECT_NE(e["file_name"], "movie.part") << e.dump();
  auto log = p.call("log_query", R"({"request":{"module":"rule_engine"}})").value;
  ASSERT_EQ(log["entries"].size(), 1u) << log.dump();
  EXPECT_EQ(log["entries"][0]["detail"], "rule=g1, processed=0, errors=0, STOPPED");
  EXPECT_EQ(log["entries"][0]["success"], true);
}

TEST(RuleWatchers, SwitchingOffAndTheExitEndTheWaitsForAGrowingFile) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T", W = work / "W", U = work / "U";
  fs::create_directories(F);
  fs::create_directories(W);
  Program p;
  ASSERT_TRUE(p.ready());

  // A watcher's move waits for the new file; switching the rule off ends that wait.
  TJson request = grow_rule("w", W, U);
  request.erase("id");
  auto created = p.call_json("rule_create", {{"request", request}});
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string watched = created.value["id"];
  {
    GrowingFile arriving(W / "arriving.part");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto toggled_at = std::chrono::steady_clock::now();
    auto off = p.call_json("rule_toggle", {{"request", {{"id", watched}, {"enabled", false}}}});
    EXPECT_EQ(off.value, TJson(nullptr)) << off.raw;
    EXPECT_LT(seconds_since(toggled_at), 5.0);
  }
  EXPECT_TRUE(fs::exists(W / "arriving.part"));
  EXPECT_FALSE(fs::exists(U / "arriving.part"));

  // The exit with a run and a watcher's move both waiting for growing files.
  auto again = p.call_json("rule_toggle", {{"request", {{"id", watched}, {"enabled", true}}}});
  ASSERT_EQ(again.value, TJson(nullptr)) << again.raw;
  GrowingFile arriving(W / "second.part");
  GrowingFile download(F / "movie.part");
  import_rule(p, grow_rule("g2", F, T));
  auto run = std::async(std::launch::async, [&] { return p.call("rule_run_now", R"({"id":"g2"})"); });
  ASSERT_TRUE(wait_until([&] { return is_running(p, "g2"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto exit_at = std::chrono::steady_clock::now();
  EXPECT_EQ(p.terminate(), 0);
  EXPECT_LT(seconds_since(exit_at), 10.0);
  (void)run.get();
  for (const auto& [dir, name] : {std::pair{F, "movie.part"}, std::pair{W, "second.part"}}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  EXPECT_FALSE(fs::exists(T / "movie.part"));
  EXPECT_FALSE(fs::exists(U / "second.part"));
}

namespace {

bool gone(const Program& p, const std::string& id) {
  auto ids = p.call("rule_get_gone_watchers").value;
  return std::find(ids.begin(), ids.end(), TJson(id)) != ids.end();
}

std::string created_rule_id(const Program& p, const TJson& request) {
  auto created = p.call_json("rule_create", {{"request", request}});
  EXPECT_EQ(created.status, 200) << created.raw;
  return created.status == 200 ? created.value["id"].get<std::string>() : std::string();
}

// Unmounts what a test mounted, also when it ends early.
struct MountedHere {
  fs::path point;
  bool mount() const {
    return kestrav::testing::run_command({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", point.string()}).status == 0;
  }
  bool unmount() const { return kestrav::testing::run_command({"umount", point.string()}).status == 0; }
  ~MountedHere() { (void)kestrav::testing::run_command({"umount", "-l", point.string()}); }
};

}  // namespace

// A delete rule's watcher meets a link to a folder elsewhere, and a new folder, as a run does: the
// link is passed over and said ("outside the watched folder ..."), the folder is no file of the
// rule, and neither is a failure; what the link leads to stays, and files of its own still go.
TEST(RuleWatchers, ALinkToAFolderElsewhereDroppedInIsPassedOverNotAFailure) {
  ScratchDir work;
  const fs::path F = work / "F", E = work / "E";
  fs::create_directories(F);
  fs::create_directories(E / "deep");
  write_file(E / "keep.txt", "keep");
  write_file(E / "deep" / "keep2.txt", "keep2");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto req = create_request(F, work / "unused");
  req["action_type"] = "delete";
  req["target_path"] = "";
  req["pattern"] = "*";
  req["recursive"] = true;
  ASSERT_FALSE(created_rule_id(p, req).empty());
  fs::create_directory_symlink(E, F / "lnk");
  fs::create_directory(F / "plain");
  write_file(F / "own.txt", "own");
  const std::string outside = "outside the watched folder, reached through the link " + (F / "lnk").string();
  EXPECT_TRUE(events.wait_for([&](const TJson& e) { return e["file_name"] == "lnk" && e["error"] == outside; }));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(F / "own.txt"); }));
  EXPECT_TRUE(events.wait_for([](const TJson& e) { return e["file_name"] == "own.txt" && e["success"] == true; }));
  for (const auto& e : events.events()) {
    EXPECT_TRUE(e["success"] == true) << e.dump();
    if (e["file_name"] == "lnk") {
      EXPECT_EQ(e["error"], outside);
    }
  }
  EXPECT_EQ(read_file(E / "keep.txt"), "keep");
  EXPECT_EQ(read_file(E / "deep" / "keep2.txt"), "keep2");
  EXPECT_TRUE(fs::is_symlink(F / "lnk"));
  EXPECT_TRUE(fs::is_directory(F / "plain"));
}

// The watched folder removed, moved away, its parent renamed, its drive unmounted: the rule says
// its folder is gone, and watches the folder that stands at its path next, the files already in
// it counted as new ones; the folder that went is no longer watched.
TEST(RuleWatchers, AWatchedFolderThatGoesIsWatchedAgainOnceAFolderStandsAtItsPath) {
  ScratchDir work;
  const fs::path P = work / "P", F = P / "F", T = work / "T";
  fs::create_directories(F);
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  const std::string id = created_rule_id(p, create_request(F, T));
  ASSERT_FALSE(id.empty());
  auto copied = [&](const fs::path& into, const std::string& name) {
    return wait_until([&] { return fs::exists(into / name); });
  };
  write_file(F / "first.txt", "1");
  ASSERT_TRUE(copied(T, "first.txt"));
  EXPECT_FALSE(gone(p, id));

  // Removed, then made again with a file already in it.
  fs::remove_all(F);
  EXPECT_TRUE(wait_until([&] { return gone(p, id); }));
  EXPECT_TRUE(active(p, id));
  fs::create_directories(work / "next");
  write_file(work / "next" / "was_there.txt", "w");
  fs::rename(work / "next", F);
  EXPECT_TRUE(copied(T, "was_there.txt"));
  EXPECT_TRUE(wait_until([&] { return !gone(p, id); }));
  write_file(F / "after_remove.txt", "a");
  EXPECT_TRUE(copied(T, "after_remove.txt"));

  // Moved away and another made at its path at once.
  fs::rename(F, work / "F.away");
  fs::create_directories(F);
  write_file(F / "after_move.txt", "m");
  EXPECT_TRUE(copied(T, "after_move.txt"));
  write_file(work / "F.away" / "left.txt", "l");
  write_file(F / "sentinel.txt", "s");
  EXPECT_TRUE(copied(T, "sentinel.txt"));
  EXPECT_FALSE(fs::exists(T / "left.txt"));  // its event would have come first

  // Its parent renamed: no notification reaches the folder's own watch.
  fs::rename(P, work / "P.away");
  EXPECT_TRUE(wait_until([&] { return gone(p, id); }));
  fs::create_directories(F);
  write_file(F / "after_parent.txt", "p");
  EXPECT_TRUE(copied(T, "after_parent.txt"));
  EXPECT_FALSE(gone(p, id));
  EXPECT_NE(p.stderr_text().find("not watching: the folder is gone: " + F.string()), std::string::npos);

  // The drive it lies on unmounted, then mounted again and the folder made on it.
  if (::geteuid() == 0) {
    const fs::path W = work / "M" / "w", U = work / "U";
    fs::create_directories(work / "M");
    MountedHere m{work / "M"};
    ASSERT_TRUE(m.mount());
    fs::create_directories(W);
    const std::string on_drive = created_rule_id(p, create_request(W, U));
    write_file(W / "on.txt", "o");
    EXPECT_TRUE(copied(U, "on.txt"));
    ASSERT_TRUE(m.unmount());
    EXPECT_TRUE(wait_until([&] { return gone(p, on_drive); }));
    ASSERT_TRUE(m.mount());
    fs::create_directories(W);
    write_file(W / "back.txt", "b");
    EXPECT_TRUE(copied(U, "back.txt"));
    EXPECT_FALSE(gone(p, on_drive));
    // A drive mounted over the watched folder itself: the folder at the path is its root now.
    const fs::path over = work / "over", V = work / "V";
    fs::create_directories(over);
    const std::string covered = created_rule_id(p, create_request(over, V));
    MountedHere o{over};
    ASSERT_TRUE(o.mount());
    write_file(over / "on_top.txt", "t");
    EXPECT_TRUE(copied(V, "on_top.txt"));
    ASSERT_TRUE(o.unmount());
    write_file(over / "beneath.txt", "u");
    EXPECT_TRUE(copied(V, "beneath.txt"));
    EXPECT_TRUE(m.unmount());
  }
  for (const auto& e : events.events()) EXPECT_EQ(e["success"], true) << e.dump();
}

// A change of attributes that moved only the access time is no change of the file; a save and a
// new last-write time are.
TEST(RuleWatchers, OnlyARealChangeSetsARuleOff) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  write_file(F / "old.txt", "o");
  write_file(F / "read.txt", "r");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto req = create_request(F, T);
  req["pattern"] = "*";
  ASSERT_FALSE(created_rule_id(p, req).empty());
  auto sh = [](const std::string& line) { return kestrav::testing::run_command({"sh", "-c", line}).status; };
  // `touch -a`, a read, and the times set back after reading as backup tools do (both times
  // given, the last-write time as it was: a change of attributes that moved only the access time).
  auto quiet = [&](const fs::path& file) {
    const std::string f = "'" + file.string() + "'";
    ASSERT_EQ(sh("touch -a " + f + " && cat " + f + " >/dev/null && touch -d \"$(stat -c %y " + f + ")\" " + f), 0);
    EXPECT_EQ(read_file(file).size(), fs::file_size(file));
  };
  quiet(F / "old.txt");
  quiet(F / "read.txt");
  write_file(F / "saved.txt", "s");
  ASSERT_TRUE(wait_until([&] { return fs::exists(T / "saved.txt"); }));
  // The actions go in the order of their events: anything the reads had set off came first.
  EXPECT_FALSE(fs::exists(T / "old.txt"));
  EXPECT_FALSE(fs::exists(T / "read.txt"));

  // A file the watcher saw being written: the same, once the repeat filter's time has passed.
  fs::remove(T / "saved.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  quiet(F / "saved.txt");
  write_file(F / "second.txt", "2");
  ASSERT_TRUE(wait_until([&] { return fs::exists(T / "second.txt"); }));
  EXPECT_FALSE(fs::exists(T / "saved.txt"));

  // A new last-write time is a change.
  ASSERT_EQ(sh("touch -m -d 2001-01-01 '" + (F / "old.txt").string() + "'"), 0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(T / "old.txt"); }));
  for (const auto& e : events.events()) EXPECT_NE(e["file_name"], "read.txt");
}

// A folder of new files at once: every one is handled, each once.
TEST(RuleWatchers, ManyFilesDroppedAtOnceAreAllHandled) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T", S = work / "S";
  fs::create_directories(F);
  fs::create_directories(S);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) write_file(S / fmt::format("f{:03}.txt", i), std::to_string(i));
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  ASSERT_FALSE(created_rule_id(p, create_request(F, T)).empty());
  ASSERT_EQ(kestrav::testing::run_command({"sh", "-c", "cp '" + S.string() + "'/* '" + F.string() + "'/"}).status, 0);
  auto count = [&] {
    std::error_code ec;
    return fs::exists(T) ? std::distance(fs::directory_iterator(T, ec), fs::directory_iterator()) : 0;
  };
  EXPECT_TRUE(wait_until([&] { return count() == kFiles; }, 120));
  for (int i = 0; i < kFiles; i += 37) EXPECT_EQ(read_file(T / fmt::format("f{:03}.txt", i)), std::to_string(i));
  for (const auto& e : events.events()) EXPECT_EQ(e["success"], true) << e.dump();
}

namespace {

// The "rule_execution" events for one file name.
std::vector<Json> events_for(const FakeApp& app, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : rule_events(app)) {
    if (e["file_name"] == name) out.push_back(e);
  }
  return out;
}

// A rule's watcher in this process, stopped when the test ends (before its app goes).
struct WatchedHere {
  std::string id;
  bool started = false;
  WatchedHere(const re::Rule& rule, FakeApp& app) : id(rule.id), started(re::start_rule(rule, app, nullptr)) {}
  ~WatchedHere() { re::stop_rule(id); }
};

// Polls every 5 ms, so that what follows comes right after the moment.
bool soon(const std::function<bool()>& pred, std::chrono::seconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Saves `file` as an editor does that writes in place: truncated, written in two parts, and its
// last-write time set; each step its own change event.
void save_in_steps(const fs::path& file, const std::string& first, const std::string& rest) {
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << first << std::flush;
    f << rest;
  }
  fs::last_write_time(file, fs::file_time_type::clock::now());
}

// Runs `act` at the first passage of a pause point named `step`, on the thread that reached it.
struct AtFirstPassage {
  std::string step;
  std::function<void()> act;
  std::atomic<bool> passed{false};
  static void hook(std::string_view reached, void* self) {
    auto* at = static_cast<AtFirstPassage*>(self);
    if (reached != at->step || at->passed.exchange(true)) return;
    at->act();
  }
  AtFirstPassage(std::string s, std::function<void()> a) : step(std::move(s)), act(std::move(a)) {
    kestrav::platform::set_pause_hook(&AtFirstPassage::hook, this);
  }
  ~AtFirstPassage() { kestrav::platform::set_pause_hook(nullptr, nullptr); }
};

}  // namespace

// A file saved again right after the watcher copied it (0.1 s later, inside the repeat window):
// the save is copied once that window has passed, as one action however many events it made, and
// the target ends with the second version.
TEST(RuleWatchers, ASaveRightAfterTheCopyIsCopiedOnceTheRepeatWindowHasPassed) {
  ScratchDir in, out;
  FakeApp app;
  WatchedHere rule(copy_rule(in.path(), out.path()), app);
  ASSERT_TRUE(rule.started);
  write_file(in / "todo.txt", "version 1");
  ASSERT_TRUE(soon([&] { return fs::exists(out / "todo.txt"); }));
  EXPECT_EQ(read_file(out / "todo.txt"), "version 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Of the same size, and most often within the second of the copy: the target's times alone do
  // not tell.
  save_in_steps(in / "todo.txt", "version", " 2");
  EXPECT_TRUE(wait_until([&] { return read_file(out / "todo.txt") == "version 2"; }));
  // Past the repeat window of the second action: nothing more comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  const auto events = events_for(app, "todo.txt");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e["success"], true) << e.dump();
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"todo.txt"}));
}

// The events of one change stay one action: a file written in many steps, and a save that came
// while the action began (its copy read the saved version, so the save's events are that action's).
TEST(RuleWatchers, TheEventsOfOneChangeAreOneAction) {
  ScratchDir in, out;
  FakeApp app;
  AtFirstPassage save_at_start("rule-before-action", [&] {
    write_file(in / "saved.txt", "saved while the action began");
    // The save's events reach the watcher before the copy reads the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  WatchedHere rule(copy_rule(in.path(), out.path()), app);
  ASSERT_TRUE(rule.started);
  write_file(in / "saved.txt", "first");
  ASSERT_TRUE(wait_until([&] { return fs::exists(out / "saved.txt"); }));
  EXPECT_TRUE(save_at_start.passed);
  EXPECT_EQ(read_file(out / "saved.txt"), "saved while the action began");

  std::string whole;
  {
    std::ofstream f(in / "burst.txt", std::ios::binary);
    for (int i = 0; i < 15; ++i) {
      const std::string part = fmt::format("part {:02}\n", i);
      f << part << std::flush;
      whole += part;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(wait_until([&] { return fs::exists(out / "burst.txt") && read_file(out / "burst.txt") == whole; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_EQ(events_for(app, "saved.txt").size(), 1u);
  EXPECT_EQ(events_for(app, "burst.txt").size(), 1u);
  for (const auto& e : rule_events(app)) EXPECT_EQ(e["success"], true) << e.dump();
}

// A save held back inside the repeat window goes with its watcher: switched off (or the rule
// removed) before the window passed, no action comes later.
TEST(RuleWatchers, AChangeHeldBackGoesWithItsWatcher) {
  ScratchDir in, out;
  FakeApp app;
  auto r = copy_rule(in.path(), out.path());
  {
    WatchedHere rule(r, app);
    ASSERT_TRUE(rule.started);
    write_file(in / "todo.txt", "version 1");
    ASSERT_TRUE(soon([&] { return fs::exists(out / "todo.txt"); }));
    save_in_steps(in / "todo.txt", "version 2", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(read_file(out / "todo.txt"), "version 1");
  EXPECT_EQ(events_for(app, "todo.txt").size(), 1u);
}

// An encryption that erases the files of a watched folder renames each to its hidden name and
// removes it: the copy rule on that folder skips the hidden names and the files that went, and
// reports no failure.
TEST(RuleWatchers, AnEncryptionThatErasesTheWatchedFilesIsNoFailure) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  write_file(F / "a.bin", std::string(1 << 20, 'a'));
  write_file(F / "b.txt", "b");
  write_file(F / "c.txt", "c");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto req = create_request(F, T);
  req["pattern"] = "*";
  const std::string id = created_rule_id(p, req);
  ASSERT_FALSE(id.empty());
  auto enc = p.call_json("encrypt_folder", {{"request", {{"path", F.string()}, {"password", "pw"}, {"secure_erase", true}}}});
  ASSERT_EQ(enc.status, 200) << enc.raw;
  EXPECT_FALSE(fs::exists(F / "a.bin"));
  // The folder itself may have gone with its files: a folder at its path is watched again.
  fs::create_directories(F);
  write_file(F / "sentinel.txt", "s");
  ASSERT_TRUE(wait_until([&] { return fs::exists(T / "sentinel.txt"); }, 20));
  for (const auto& e : events.events()) {
    EXPECT_EQ(e["success"], true) << e.dump();
    EXPECT_FALSE(e["file_name"].get<std::string>().starts_with(".kestrav-erase")) << e.dump();
  }
  EXPECT_EQ(p.stderr_text().find("执行失败"), std::string::npos) << p.stderr_text();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(T, ec)) {
    EXPECT_FALSE(kestrav::platform::is_temporary_name(entry.path().filename().native())) << entry.path();
  }
}

// ---- duplicate intercepts --------------------------------------------------------------------

namespace {

constexpr const char* kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TJson create_intercept(const Program& p, const fs::path& watch, const std::string& strategy,
                       std::optional<fs::path> target = std::nullopt) {
  TJson req = {{"watch_path", watch.string()}, {"strategy", strategy}};
  if (target) req["move_target"] = target->string();
  auto r = p.call_json("intercept_create", {{"request", req}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.value;
}

// The copy is made beside the watched folder and moved in, so that it appears whole.
void copy_into(const fs::path& from, const fs::path& to) {
  const fs::path part = to.parent_path().parent_path() / (to.filename().string() + ".part");
  fs::copy_file(from, part);
  fs::rename(part, to);
}

}  // namespace

TEST(Intercepts, NotifyReportsAKnownContent) {
  ScratchDir work;
  const fs::path F = work / "F";
  fs::create_directories(F);
  write_file(F / "A", "hello");
  Program p;
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("intercept_list").value, TJson::array());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  auto created = create_intercept(p, F, "notify");
  EXPECT_EQ(created["watch_path"], F.string());
  EXPECT_EQ(created["strategy"], "notify");
  EXPECT_TRUE(created["move_target"].is_null());
  EXPECT_EQ(created["enabled"], true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : created.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "watch_path", "strategy", "move_target", "enabled", "created_at"}));
  write_file(F / "B", "hello");
  ASSERT_TRUE(events.wait_for([](const TJson&) { return true; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto got = events.events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["intercept_id"], created["id"]);
  EXPECT_EQ(got[0]["new_file"], (F / "B").string());
  EXPECT_EQ(got[0]["duplicate_of"], (F / "A").string());
  EXPECT_EQ(got[0]["file_hash"], kHelloHash);
  EXPECT_EQ(got[0]["action_taken"], "notified");
  EXPECT_EQ(got[0]["success"], true);
  EXPECT_TRUE(got[0]["error"].is_null());
  EXPECT_TRUE(fs::exists(F / "B"));
  EXPECT_EQ(p.call("intercept_list").value.size(), 1u);
  EXPECT_EQ(p.call_json("intercept_toggle", {{"request", {{"id", "nope"}, {"enabled", true}}}}).error(),
            "拦截器不存在: nope");
  EXPECT_EQ(p.call_json("intercept_delete", {{"id", created["id"]}}).value, TJson(nullptr));
  EXPECT_EQ(p.call("intercept_list").value, TJson::array());
  auto missing = p.call_json("intercept_create",
                             {{"request", {{"watch_path", (F / "missing").string()}, {"strategy", "notify"}}}});
  EXPECT_TRUE(missing.error().starts_with("启动拦截监听失败: ")) << missing.raw;
}

TEST(Intercepts, DeleteRemovesOnlyTrueCopies) {
  ScratchDir work;
  const fs::path F = work / "F";
  fs::create_directories(F);
  const std::string head(64 * 1024 * 1024, 'h');
  write_file(F / "known.txt", "known content");
  write_file(F / "big", head + "X");
  write_file(F / "edited", "old content");
  write_file(F / "empty", "");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  create_intercept(p, F, "delete");
  write_file(F / "edited", "new content, edited after indexing");

  copy_into(F / "known.txt", F / "copy.txt");
  ASSERT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "copy.txt").string(); }, 15));
  EXPECT_EQ(events.events()[0]["action_taken"], "deleted");
  EXPECT_FALSE(fs::exists(F / "copy.txt"));
  EXPECT_TRUE(fs::exists(F / "known.txt"));

  write_file(work / "n1", head + "Y");
  fs::rename(work / "n1", F / "same_head");
  write_file(F / "old_content", "old content");
  std::thread slow([&] {
    const fs::path n = F / "slow";
    write_file(n, "");
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::FILE* f = std::fopen(n.c_str(), "ab");
      std::fputs("x", f);
      std::fclose(f);
    }
  });
  slow.join();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(fs::exists(F / "same_head"));
  EXPECT_TRUE(fs::exists(F / "old_content"));
  EXPECT_EQ(read_file(F / "slow"), "xxxxxx");
  EXPECT_EQ(events.events().size(), 1u);
}

TEST(Intercepts, MoveAndTheSkippedMove) {
  ScratchDir work;
  const fs::path F = work / "F", M = work / "M";
  fs::create_directories(F);
  fs::create_directories(M);
  write_file(F / "A", "hello");
  write_file(F / "C", "other");
  write_file(M / "D", "other");
  set_times(M / "D", now_s() + 3600, now_s());  // never older than the copy to come
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  create_intercept(p, F, "move", M);
  copy_into(F / "A", F / "B");
  ASSERT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "B").string(); }, 15));
  EXPECT_EQ(events.events()[0]["action_taken"], "moved");
  EXPECT_TRUE(fs::exists(M / "B"));
  EXPECT_FALSE(fs::exists(F / "B"));
  copy_into(F / "C", F / "D");  // M/D is identical and not older
  ASSERT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "D").string(); }, 15));
  auto skipped = events.events().back();
  EXPECT_EQ(skipped["action_taken"], "move_skipped");
  EXPECT_EQ(skipped["success"], false);
  EXPECT_EQ(skipped["error"], "SKIPPED_IDENTICAL");
  EXPECT_TRUE(fs::exists(F / "D"));
}

TEST(Intercepts, TwoSpellingsAndTwoFoldersKeepEveryOnlyCopy) {
  ScratchDir work;
  const fs::path F = work / "F", L = work / "L", F2 = work / "F2";
  fs::create_directories(F);
  fs::create_directories(F2);
  fs::create_directory_symlink(F, L);
  write_file(F / "A", "hello");
  kestrav::testing::TempDir root;
  {
    Program p({}, root.path());
    ASSERT_TRUE(p.ready());
    EventStream events(p.port(), p.key(), "duplicate_detected");
    create_intercept(p, F, "delete");
    create_intercept(p, L, "delete");
    write_file(F / "unique.txt", "nobody else has this");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(fs::exists(F / "unique.txt"));
    create_intercept(p, F2, "notify");
    copy_into(F / "A", F2 / "copy_of_A");
    ASSERT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F2 / "copy_of_A").string(); }, 15));
    EXPECT_TRUE(fs::exists(F / "unique.txt"));
    ASSERT_EQ(p.terminate(), 0);
  }
  write_file(F2 / "second", "in the second folder");
  Program p({}, root.path());
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  EXPECT_TRUE(wait_until([&] { return p.stderr_text().find("已恢复 3 个重复拦截器") != std::string::npos; }));
  copy_into(F2 / "second", F2 / "second_copy");
  copy_into(F / "A", F2 / "another_A");
  EXPECT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F2 / "second_copy").string(); }, 15));
  EXPECT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F2 / "another_A").string(); }, 15));
}


// ---- the target folder: resolved once, entered without links --------------------------------

namespace {

// A file with its folders made first.
void put(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  write_file(file, body);
}

TJson target_rule(const std::string& id, const fs::path& watch, const fs::path& target, const std::string& action) {
  return {{"id", id},
          {"name", id},
          {"watch_path", watch.string()},
          {"pattern", "*.txt"},
          {"pattern_type", "glob"},
          {"action_type", action},
          {"target_path", target.string()},
          {"recursive", true},
          {"preserve_structure", true}};
}

// The failure event of a rule's file.
std::optional<TJson> failure_of(EventStream& events, const std::string& rule, const std::string& file) {
  std::optional<TJson> out;
  events.wait_for([&](const TJson& e) {
    if (e["rule_name"] != rule || e["file_name"] != file || e["success"] != false) return false;
    out = e;
    return true;
  });
  return out;
}

}  // namespace

// trg/sub is a link to a folder of the user's: a copy or move that keeps the structure never goes
// through it, on demand or from the watcher. The file stays at its source, the user's file of
// that name is whole, and nothing is left in either folder.
TEST(RuleTargets, ALinkBelowTheTargetIsNeverFollowed) {
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  for (const char* action : {"copy", "move"}) {
    SCOPED_TRACE(action);
    ScratchDir work;
    const fs::path src = work / "src", trg = work / "trg", elsewhere = work / "elsewhere";
    put(src / "sub" / "a.txt", "from the rule");
    put(elsewhere / "a.txt", "the user's own");
    fs::create_directories(trg);
    fs::create_directory_symlink(elsewhere, trg / "sub");
    const std::string id = std::string("t-") + action;
    import_rule(p, target_rule(id, src, trg, action));
    EXPECT_EQ(p.call_json("rule_run_now", {{"id", id}}).value, TJson(nullptr));
    auto refused = failure_of(events, id, "a.txt");
    ASSERT_TRUE(refused);
    const std::string text = (*refused)["error"];
    EXPECT_THAT(text, ::testing::HasSubstr((trg / "sub").string())) << text;
    EXPECT_THAT(text, ::testing::HasSubstr("symbolic link")) << text;
    EXPECT_EQ(read_file(src / "sub" / "a.txt"), "from the rule");

    // The watcher, for a file that arrives.
    TJson watched = target_rule(id, src, trg, action);
    watched.erase("id");
    ASSERT_EQ(p.call_json("rule_create", {{"request", watched}}).status, 200);
    put(src / "sub" / "b.txt", "arrived");
    auto watched_refusal = failure_of(events, id, "b.txt");
    ASSERT_TRUE(watched_refusal);
    EXPECT_THAT((*watched_refusal)["error"].get<std::string>(), ::testing::HasSubstr((trg / "sub").string()));
    EXPECT_EQ(read_file(src / "sub" / "b.txt"), "arrived");

    EXPECT_EQ(read_file(elsewhere / "a.txt"), "the user's own");
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(names_in(trg), (std::vector<std::string>{"sub"}));
  }
}

// The intercept's move target swapped for a link after the intercept started: the duplicate stays
// where it arrived and the folder the link leads to is untouched.
// An intercept's folder removed and made again: watched again, the files already in the new one
// counted as new; the program's own temporaries are never offered.
TEST(Intercepts, AWatchedFolderThatGoesIsWatchedAgain) {
  ScratchDir work;
  const fs::path K = work / "K", F = work / "F";
  fs::create_directories(K);
  fs::create_directories(F);
  write_file(K / "known", "hello");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  create_intercept(p, K, "notify");
  create_intercept(p, F, "notify");
  fs::remove_all(F);
  EXPECT_TRUE(wait_until([&] {
    return p.stderr_text().find("not watching: the folder is gone: " + F.string()) != std::string::npos;
  }));
  fs::create_directories(work / "next");
  write_file(work / "next" / "again", "hello");
  fs::rename(work / "next", F);
  EXPECT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "again").string(); }));
  write_file(F / ".again.123-0.part", "hello");
  write_file(F / "later", "hello");
  EXPECT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "later").string(); }));
  for (const auto& e : events.events()) EXPECT_NE(e["new_file"], (F / ".again.123-0.part").string());
}

TEST(RuleTargets, AnInterceptNeverMovesThroughATargetSwappedForALink) {
  ScratchDir work;
  const fs::path F = work / "F", M = work / "M", elsewhere = work / "elsewhere";
  fs::create_directories(F);
  fs::create_directories(M);
  put(F / "A", "hello");
  put(elsewhere / "B", "the user's B");
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key(), "duplicate_detected");
  create_intercept(p, F, "move", M);
  fs::rename(M, work / "M.away");
  fs::create_directory_symlink(elsewhere, M);
  copy_into(F / "A", F / "B");
  ASSERT_TRUE(events.wait_for([&](const TJson& e) { return e["new_file"] == (F / "B").string(); }, 15));
  const TJson e = events.events().back();
  EXPECT_EQ(e["action_taken"], "move_failed") << e.dump();
  EXPECT_THAT(e["error"].get<std::string>(), ::testing::HasSubstr("PATH_CHANGED")) << e.dump();
  EXPECT_EQ(read_file(F / "B"), "hello");
  EXPECT_EQ(read_file(elsewhere / "B"), "the user's B");
  EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"B"}));
  EXPECT_TRUE(names_in(work / "M.away").empty());
}

namespace {

// A program that holds at the pause point `step` until the test lets it go on.
struct PausedProgram {
  explicit PausedProgram(const std::string& name) : step(name), p(options(name, pause.path())) {}
  static kestrav::testing::ProgramOptions options(const std::string& step, const fs::path& dir) {
    kestrav::testing::ProgramOptions o;
    o.env = {{"KESTRAV_PAUSE_POINT", step}, {"KESTRAV_PAUSE_DIR", dir.string()}};
    return o;
  }
  bool reached() const {
    return wait_until([&] { return fs::exists(pause / (step + ".reached")); }, 30);
  }
  void go() const { put(pause / (step + ".go"), ""); }

  ScratchDir pause;
  std::string step;
  Program p;
};

void set_year(const fs::path& file, int year) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mday = 1;
  set_times(file, static_cast<std::int64_t>(timegm(&tm)), now_s());
}

}  // namespace

// A copy over an older file of the target decides at the replace: the file the user saved while
// the copy ran is kept (saved in place or as a new file), and a target swapped for a link then is
// never written through. No temporary stays behind.
TEST(RuleTargets, AReplaceDecidesOnTheFileItReplaces) {
  enum class Change { in_place, new_file, link };
  for (Change change : {Change::in_place, Change::new_file, Change::link}) {
    SCOPED_TRACE(static_cast<int>(change));
    ScratchDir work;
    const fs::path src = work / "src", trg = work / "trg", elsewhere = work / "elsewhere";
    put(src / "a.txt", "the newer source");
    set_year(src / "a.txt", 2024);
    put(trg / "a.txt", "old");
    set_year(trg / "a.txt", 2020);
    put(elsewhere / "a.txt", "the user's own");
    PausedProgram held("target-before-replace");
    ASSERT_TRUE(held.p.ready());
    EventStream events(held.p.port(), held.p.key());
    TJson rule = target_rule("replace", src, trg, "copy");
    import_rule(held.p, rule);
    auto run = std::async(std::launch::async, [&] { return held.p.call("rule_run_now", R"({"id":"replace"})"); });
    ASSERT_TRUE(held.reached()) << [&] {
      std::string all;
      for (const auto& e : events.events()) all += e.dump() + "\n";
      return all + held.p.stderr_text();
    }();
    switch (change) {
      case Change::in_place: {
        std::ofstream(trg / "a.txt", std::ios::trunc) << "the user's save";
        set_year(trg / "a.txt", 2025);
        break;
      }
      case Change::new_file:
        put(work / "save.tmp", "the user's save");
        fs::rename(work / "save.tmp", trg / "a.txt");
        break;
      case Change::link:
        fs::rename(trg, work / "trg.away");
        fs::create_directory_symlink(elsewhere, trg);
        break;
    }
    held.go();
    EXPECT_EQ(run.get().value, TJson(nullptr));
    auto refused = failure_of(events, "replace", "a.txt");
    ASSERT_TRUE(refused);
    const std::string text = (*refused)["error"];
    EXPECT_EQ(read_file(elsewhere / "a.txt"), "the user's own");
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"a.txt"}));
    if (change == Change::link) {
      EXPECT_THAT(text, ::testing::HasSubstr("PATH_CHANGED")) << text;
      EXPECT_EQ(read_file(work / "trg.away" / "a.txt"), "old");
      EXPECT_EQ(names_in(work / "trg.away"), (std::vector<std::string>{"a.txt"}));
    } else {
      EXPECT_TRUE(text.starts_with("TARGET_CHANGED: ")) << text;
      EXPECT_THAT(text, ::testing::HasSubstr((trg / "a.txt").string())) << text;
      EXPECT_EQ(read_file(trg / "a.txt"), "the user's save");
      EXPECT_EQ(names_in(trg), (std::vector<std::string>{"a.txt"}));
    }
    EXPECT_EQ(read_file(src / "a.txt"), "the newer source");
  }
}

// The target swapped for a link once the run has started, before its first file: no file of the
// run reaches the folder the link leads to, and each stays at its source.
TEST(RuleTargets, ATargetSwappedForALinkDuringARunTakesNothing) {
  for (const char* action : {"copy", "move"}) {
    SCOPED_TRACE(action);
    ScratchDir work;
    const fs::path src = work / "src", trg = work / "trg", elsewhere = work / "elsewhere";
    put(src / "a.txt", std::string(1 << 20, 'a'));
    put(src / "z.txt", "z from the rule");
    put(trg / "z.txt", "z in the target");
    set_year(trg / "z.txt", 2020);
    put(elsewhere / "z.txt", "the user's z");
    PausedProgram held("rule-before-action");
    ASSERT_TRUE(held.p.ready());
    EventStream events(held.p.port(), held.p.key());
    import_rule(held.p, target_rule("swap", src, trg, action));
    auto run = std::async(std::launch::async, [&] { return held.p.call("rule_run_now", R"({"id":"swap"})"); });
    ASSERT_TRUE(held.reached());
    fs::rename(trg, work / "trg.away");
    fs::create_directory_symlink(elsewhere, trg);
    held.go();
    EXPECT_EQ(run.get().value, TJson(nullptr));
    ASSERT_TRUE(events.wait_for([](const TJson& e) { return e["file_name"] == "" && e["error"] == "SUMMARY:0:0:2"; }));
    for (const char* name : {"a.txt", "z.txt"}) {
      auto refused = failure_of(events, "swap", name);
      ASSERT_TRUE(refused) << name;
      EXPECT_THAT((*refused)["error"].get<std::string>(), ::testing::HasSubstr("PATH_CHANGED")) << name;
    }
    EXPECT_EQ(read_file(elsewhere / "z.txt"), "the user's z");
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"z.txt"}));
    EXPECT_EQ(names_in(work / "trg.away"), (std::vector<std::string>{"z.txt"}));
    EXPECT_EQ(read_file(work / "trg.away" / "z.txt"), "z in the target");
    EXPECT_EQ(names_in(src), (std::vector<std::string>{"a.txt", "z.txt"}));
  }
}

// ---- the triggers of one rule take turns on a file -------------------------------------------

namespace {

// Told by the pause hook when an action finds its file claimed by another and waits for it.
struct ClaimWait {
  std::mutex mu;
  std::condition_variable cv;
  int waits = 0;
  static void hook(std::string_view step, void* self) {
    if (step != "rule-claim-wait") return;
    auto* w = static_cast<ClaimWait*>(self);
    {
      std::lock_guard l(w->mu);
      ++w->waits;
    }
    w->cv.notify_all();
  }
  bool wait(std::chrono::seconds max) {
    std::unique_lock l(mu);
    return cv.wait_for(l, max, [&] { return waits > 0; });
  }
};

struct PauseHookScope {
  explicit PauseHookScope(ClaimWait& w) { kestrav::platform::set_pause_hook(&ClaimWait::hook, &w); }
  ~PauseHookScope() { kestrav::platform::set_pause_hook(nullptr, nullptr); }
};

std::vector<Json> failures(const FakeApp& app) {
  std::vector<Json> out;
  for (const auto& e : rule_events(app)) {
    if (e["success"] == false) out.push_back(e);
  }
  return out;
}

}  // namespace

// The watcher's action on a file is in its wait for a stable file when Run now reaches the same
// file: the run waits for it, then finds the copy in place (or the file moved away) and skips it.
// Neither reports a failure, and the target holds the newest copy, once.
TEST(RuleTriggers, AWatcherActionAndARunOnOneFileTakeTurns) {
  enum class Start { copy_over_older, copy_into_empty, move };
  for (Start start : {Start::copy_over_older, Start::copy_into_empty, Start::move}) {
    SCOPED_TRACE(static_cast<int>(start));
    ScratchDir in, out;
    FakeApp app;
    auto rule = copy_rule(in.path(), out.path());
    if (start == Start::move) rule.action_type = "move";
    write_file(in / "a.txt", "the newest save");
    if (start == Start::copy_over_older) {
      write_file(out / "a.txt", "old");
      set_times(out / "a.txt", now_s() - 86'400, now_s() - 86'400);
    }
    ClaimWait claimed;
    PauseHookScope scope(claimed);
    // The watcher's action holds the file in its first pause until the run waits for it.
    std::promise<void> holding;
    bool first_pause = true, run_waited = false;
    fg::GuardOptions held = fast();
    held.stable.sleep = [&](std::chrono::milliseconds) {
      if (!first_pause) return;
      first_pause = false;
      holding.set_value();
      run_waited = claimed.wait(std::chrono::seconds(10));
    };
    auto watched = std::async(std::launch::async, [&] {
      auto target = re::RuleTarget::lasting(out.path());
      return re::execute_rule_action(in / "a.txt", *target, rule.action_type, in.path(), false, held);
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto run = re::run_rule(rule, app, nullptr, fast());
    auto outcome = watched.get();
    EXPECT_TRUE(run_waited);
    EXPECT_EQ(outcome.kind, re::ActionOutcome::Kind::Done) << outcome.text;
    EXPECT_EQ(run.processed, 0u);
    EXPECT_EQ(run.errors, 0u);
    EXPECT_TRUE(failures(app).empty()) << rule_events(app).front().dump();
    EXPECT_EQ(rule_events(app).back()["error"], "NO_MATCHING_FILES");
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(read_file(out / "a.txt"), "the newest save");
    if (start == Start::move) {
      EXPECT_TRUE(names_in(in.path()).empty());
    }
    EXPECT_EQ(kestrav::ClaimRegistry::process().size(), 0u);
  }
}

// A save and a run at once, many times over, for each action: the watcher's action and the run's
// start together on the same file. No failure on either side; the target holds the newest save.
TEST(RuleTriggers, ASaveAndARunAtOnceNeverFail) {
  for (const char* action : {"copy", "move", "delete"}) {
    SCOPED_TRACE(action);
    ScratchDir in, out;
    auto rule = copy_rule(in.path(), out.path());
    rule.action_type = action;
    const auto target = re::RuleTarget::lasting(out.path());
    for (int i = 1; i <= 60; ++i) {
      SCOPED_TRACE(i);
      // Each save of another length, so that no copy of an older one counts as identical.
      const std::string body(static_cast<std::size_t>(i), 'x');
      write_file(in / "a.txt", body);
      if (rule.action_type == "move") fs::remove_all(out.path() / "a.txt");
      FakeApp app;
      std::promise<void> go;
      std::shared_future<void> started = go.get_future().share();
      auto watched = std::async(std::launch::async, [&] {
        started.wait();
        return re::execute_rule_action(in / "a.txt", *target, rule.action_type, in.path(), false, fast());
      });
      auto ran = std::async(std::launch::async, [&] {
        started.wait();
        return re::run_rule(rule, app, nullptr, fast());
      });
      go.set_value();
      const auto outcome = watched.get();
      const auto run = ran.get();
      ASSERT_NE(outcome.kind, re::ActionOutcome::Kind::Failed) << outcome.text;
      ASSERT_EQ(run.errors, 0u) << failures(app).front().dump();
      // One of the two did the work, the other found it done.
      EXPECT_EQ(run.processed + (outcome.kind == re::ActionOutcome::Kind::Done ? 1u : 0u), 1u);
      if (rule.action_type == "delete") {
        EXPECT_FALSE(fs::exists(in / "a.txt"));
      } else {
        ASSERT_EQ(names_in(out.path()), (std::vector<std::string>{"a.txt"}));
        EXPECT_EQ(read_file(out / "a.txt"), body);
      }
    }
  }
}

// A stop of the run ends its wait for the file another trigger holds; the file is left to that one.
TEST(RuleTriggers, AStopEndsTheWaitForAClaimedFile) {
  ScratchDir in, out;
  FakeApp app;
  auto rule = copy_rule(in.path(), out.path());
  write_file(in / "a.txt", "a");
  ClaimWait claimed;
  PauseHookScope scope(claimed);
  std::promise<void> holding;
  std::atomic<bool> release{false};
  bool first_pause = true;
  fg::GuardOptions held = fast();
  held.stable.sleep = [&](std::chrono::milliseconds) {
    if (first_pause) {
      first_pause = false;
      holding.set_value();
    }
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  auto watched = std::async(std::launch::async, [&] {
    auto target = re::RuleTarget::lasting(out.path());
    return re::execute_rule_action(in / "a.txt", *target, "copy", in.path(), false, held);
  });
  holding.get_future().wait();
  auto run = std::async(std::launch::async, [&] { return re::run_rule(rule, app, nullptr, fast()); });
  ASSERT_TRUE(claimed.wait(std::chrono::seconds(10)));
  re::rule_stop_flag(rule.id)->store(true);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = run.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(rule_events(app).back()["error"], "SUMMARY:0:0:0:STOPPED");
  release = true;
  EXPECT_EQ(watched.get().kind, re::ActionOutcome::Kind::Done);
  EXPECT_EQ(read_file(out / "a.txt"), "a");
}

// A long task's claim on a folder (an encryption packing and erasing it) holds a rule's action on
// a file inside it until the task lets go; the task's own claim is refused while the action works.
TEST(RuleTriggers, AnActionInsideAFolderAnotherTaskHoldsWaitsForIt) {
  ScratchDir in, out;
  write_file(in / "a.txt", "a");
  auto task = kestrav::ClaimRegistry::process().claim({in.path()}, "encrypt_folder " + in.path().string());
  ASSERT_TRUE(task);
  ClaimWait claimed;
  PauseHookScope scope(claimed);
  auto action = std::async(std::launch::async, [&] {
    auto target = re::RuleTarget::lasting(out.path());
    return re::execute_rule_action(in / "a.txt", *target, "move", in.path(), false, fast());
  });
  ASSERT_TRUE(claimed.wait(std::chrono::seconds(10)));
  EXPECT_TRUE(fs::exists(in / "a.txt")) << "the action went ahead inside the claimed folder";
  task->release();
  ASSERT_EQ(action.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(action.get().kind, re::ActionOutcome::Kind::Done);
  EXPECT_EQ(read_file(out / "a.txt"), "a");
  EXPECT_EQ(kestrav::ClaimRegistry::process().size(), 0u);
}

// A run whose action waits for another task's claim tells the page what it waits for and who holds
// it, and that the wait is over: when the task lets go (the action then goes ahead), and when a
// stop ends the wait (the file stays).
TEST(RuleTriggers, ARunWaitingForAClaimSaysForWhatAndWhom) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "released");
    ScratchDir in, out;
    FakeApp app;
    write_file(in / "a.txt", "a");
    const std::string holder = "encrypt_folder " + in.path().string();
    auto task = kestrav::ClaimRegistry::process().claim({in.path()}, holder);
    ASSERT_TRUE(task);
    ClaimWait claimed;
    PauseHookScope scope(claimed);
    auto rule = copy_rule(in.path(), out.path());
    rule.action_type = "move";
    auto run = std::async(std::launch::async, [&] { return re::run_rule(rule, app, nullptr, fast()); });
    ASSERT_TRUE(claimed.wait(std::chrono::seconds(10)));
    auto waits = [&] {
      std::vector<std::string> out;
      for (const auto& [name, payload] : app.emitted()) {
        if (name == "rule_waiting") out.push_back(payload.dump());
      }
      return out;
    };
    const std::string waiting =
        Json({{"rule_id", rule.id}, {"rule_name", "r"}, {"path", (in / "a.txt").string()}, {"holder", holder}}).dump();
    EXPECT_EQ(waits(), std::vector<std::string>{waiting});
    if (stop) {
      re::rule_stop_flag(rule.id)->store(true);
    } else {
      task->release();
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.stopped, stop);
    EXPECT_EQ(result.processed, stop ? 0u : 1u);
    const std::string over = Json({{"rule_id", rule.id}, {"rule_name", "r"}, {"path", nullptr}, {"holder", nullptr}}).dump();
    EXPECT_EQ(waits(), (std::vector<std::string>{waiting, over}));
    EXPECT_EQ(fs::exists(in / "a.txt"), stop);
    EXPECT_EQ(fs::exists(out / "a.txt"), !stop);
  }
}

// Over the bridge: Run now on a folder that an encryption is erasing waits for it, says so through
// "rule_waiting" (the file it waits for, the task that holds it) while the page shows the rule
// running, and a stop ends the wait and the run, with nothing moved.
TEST(RuleTriggers, RunNowWaitingForAnEncryptionSaysSoAndAStopEndsIt) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  for (const char* name : {"a.txt", "b.txt"}) put(F / name, std::string(4096, 'x'));
  PausedProgram held("erase-between-passes");
  Program& p = held.p;
  ASSERT_TRUE(p.ready());
  EventStream waits(p.port(), p.key(), "rule_waiting");
  EventStream runs(p.port(), p.key());
  import_rule(p, {{"id", "rw"},
                  {"name", "waiting"},
                  {"watch_path", F.string()},
                  {"pattern", "*"},
                  {"pattern_type", "glob"},
                  {"action_type", "move"},
                  {"target_path", T.string()}});
  auto encrypted = std::async(std::launch::async, [&] {
    return p.call_json("encrypt_folder",
                       {{"request", {{"path", F.string()}, {"password", "pw"}, {"secure_erase", true}, {"task_id", "f"}}}});
  });
  ASSERT_TRUE(held.reached());
  auto run = std::async(std::launch::async, [&] { return p.call("rule_run_now", R"({"id":"rw"})"); });
  const std::string holder = "encrypt_folder " + F.string();
  ASSERT_TRUE(waits.wait_for([&](const TJson& e) {
    return e["rule_id"] == "rw" && e["rule_name"] == "waiting" && e["holder"] == holder && e["path"].is_string() &&
           e["path"].get<std::string>().starts_with(F.string() + "/");
  }));
  EXPECT_EQ(p.call("rule_is_running", R"({"id":"rw"})").value, TJson(true));
  EXPECT_EQ(p.call("rule_stop_run", R"({"id":"rw"})").value, TJson(nullptr));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get().value, TJson(nullptr));
  EXPECT_TRUE(waits.wait_for([](const TJson& e) { return e["path"].is_null() && e["holder"].is_null(); }));
  EXPECT_TRUE(runs.wait_for([](const TJson& e) { return e["error"] == "SUMMARY:0:0:0:STOPPED"; }));
  EXPECT_FALSE(fs::exists(T) && !fs::is_empty(T));
  held.go();
  auto done = encrypted.get();
  EXPECT_TRUE(done.ok()) << done.raw;
}

// Another program saves the file in place while a rule's run copies it (into an empty target,
// over an older file of its name, or as the copy half of a move onto another volume): the copy
// that began with the old bytes is dropped, and once the file is quiet the action tries once
// more and copies the newest bytes, whole. A file saved again during that try fails, naming the
// file, and leaves nothing in the target.
TEST(RuleRun, ASaveInPlaceDuringTheCopyIsCopiedAgainOnceQuiet) {
  auto other = Mount::tmpfs("64m");
  enum class Start { copy_into_empty, copy_over_older, move_across };
  const std::string body = kestrav::testing::pattern_bytes(3 * fg::kCopyBufferSize + 4096, 41);
  const std::string head(1 << 20, 'H'), tail(1 << 20, 'T');
  for (int saves : {1, 0}) {
    for (Start start : {Start::copy_into_empty, Start::copy_over_older, Start::move_across}) {
      if (start == Start::move_across && !other) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(start)) + (saves == 0 ? ", saved at every try" : ""));
      ScratchDir in, near;
      const fs::path out = start == Start::move_across ? other->path() / "out" : near.path();
      if (start == Start::move_across) fs::remove_all(out);
      fs::create_directories(out);
      FakeApp app;
      auto rule = copy_rule(in.path(), out, "*.bin");
      if (start == Start::move_across) rule.action_type = "move";
      write_file(in / "db.bin", body);
      set_times(in / "db.bin", now_s() - 3600, now_s() - 3600);
      if (start == Start::copy_over_older) {
        write_file(out / "db.bin", "older");
        set_times(out / "db.bin", now_s() - 86'400, now_s() - 86'400);
      }
      const auto before = names_in(out);
      std::string newest;
      kestrav::testing::AtPausePoint save(
          "copy-after-first-chunk", [&] { newest = kestrav::testing::save_in_place(in / "db.bin", head, tail); },
          saves);
      const auto run = re::run_rule(rule, app, nullptr, fast());
      ASSERT_NE(newest, body);
      if (saves == 1) {
        EXPECT_EQ(save.passages(), 1);
        EXPECT_EQ(run.processed, 1u);
        EXPECT_EQ(run.errors, 0u) << failures(app).front().dump();
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"db.bin"}));
        EXPECT_EQ(read_file(out / "db.bin"), newest);
        if (start == Start::move_across) {
          EXPECT_TRUE(names_in(in.path()).empty());
        } else {
          EXPECT_EQ(read_file(in / "db.bin"), newest);
        }
      } else {
        EXPECT_EQ(save.passages(), 2);
        EXPECT_EQ(run.processed, 0u);
        ASSERT_EQ(run.errors, 1u);
        EXPECT_EQ(failures(app).at(0)["error"],
                  "COPY_VERIFY_FAILED: source modified during copy: " + (in / "db.bin").string());
        EXPECT_EQ(names_in(out), before);
        if (start == Start::copy_over_older) {
          EXPECT_EQ(read_file(out / "db.bin"), "older");
        }
        EXPECT_EQ(read_file(in / "db.bin"), newest);
      }
    }
  }
}

// A copy rule's run on a folder that an encryption is packing and erasing: the copy claims the
// file it reads, so it waits until the encryption lets go, and then finds the file gone. No copy
// is made, least of all one of the bytes the erase's passes wrote over it.
TEST(RuleTriggers, ACopyWaitsForTheEraseOfItsSourceFolder) {
  ScratchDir work;
  const fs::path photos = work / "photos", out = work / "out";
  fs::create_directories(photos);
  fs::create_directories(out);
  write_file(photos / "a.bin", kestrav::testing::pattern_bytes(2 << 20, 43));
  // The erase holds at its start until the rule's copy waits for the folder.
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool erasing = false, copy_waits = false;
    static void hook(std::string_view step, void* context) {
      auto* self = static_cast<Hold*>(context);
      std::unique_lock l(self->mu);
      if (step == "folder-erase-start") {
        self->erasing = true;
        self->cv.notify_all();
        self->cv.wait_for(l, std::chrono::seconds(10), [&] { return self->copy_waits; });
      } else if (step == "rule-claim-wait") {
        self->copy_waits = true;
        self->cv.notify_all();
      }
    }
  } hold;
  kestrav::platform::set_pause_hook(&Hold::hook, &hold);
  const auto password = kestrav::encryptor::SecretBuffer::copy_of("pw");
  auto encryption = std::async(std::launch::async, [&] {
    kestrav::encryptor::FolderJob job;
    job.path = photos.string();
    job.password = &password;
    job.secure_erase = true;
    return kestrav::encryptor::encrypt_folder_job(job);
  });
  {
    std::unique_lock l(hold.mu);
    ASSERT_TRUE(hold.cv.wait_for(l, std::chrono::seconds(30), [&] { return hold.erasing; }));
  }
  FakeApp app;
  const auto run = re::run_rule(copy_rule(photos, out, "*.bin"), app, nullptr, fast());
  kestrav::platform::set_pause_hook(nullptr, nullptr);
  const auto encrypted = encryption.get();
  ASSERT_TRUE(encrypted) << encrypted.error();
  EXPECT_TRUE(hold.copy_waits) << "the copy did not wait for the encryption";
  EXPECT_FALSE(fs::exists(photos));
  EXPECT_EQ(run.processed, 0u);
  EXPECT_TRUE(names_in(out).empty());
  for (const auto& e : failures(app)) {
    if (e["file_name"] == "") continue;  // the summary
    EXPECT_THAT(e["error"].get<std::string>(), ::testing::StartsWith("FILE_NOT_FOUND: ")) << e.dump();
  }
  EXPECT_EQ(kestrav::ClaimRegistry::process().size(), 0u);
}

// A rule with a watcher: the user saves a file and presses Run now at once, again and again. No
// run and no watcher action reports a failure, and the target ends with the newest save.
TEST(RuleTriggers, SavingAndRunningNowAtOnceOverTheBridge) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T";
  fs::create_directories(F);
  fs::create_directories(T);
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto created = p.call_json("rule_create", {{"request", create_request(F, T)}});
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = created.value["id"];
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const std::string body = fmt::format("save {} {}", i, std::string(static_cast<std::size_t>(i) * 1000, 's'));
    write_file(F / "a.txt", body);
    EXPECT_EQ(p.call("rule_run_now", TJson({{"id", id}}).dump()).value, TJson(nullptr));
    EXPECT_TRUE(wait_until([&] { return fs::exists(T / "a.txt") && read_file(T / "a.txt") == body; }));
  }
  // Whatever the watcher still had queued has been handled once its events stopped.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const auto& e : events.events()) EXPECT_NE(e["success"], false) << e.dump();
  EXPECT_EQ(names_in(T), (std::vector<std::string>{"a.txt"}));
  auto log = p.call("log_query", R"({"request":{"module":"rule_engine"}})").value;
  for (const auto& e : log["entries"]) {
    if (e["action"] == "run_rule") {
      EXPECT_EQ(e["success"], true) << e.dump();
    }
  }
}

// ---- a watcher's target found again ----------------------------------------------------------

// A watcher's or an intercept's target deleted (and left missing, or made again by the user),
// or reached through the user's own link that now leads elsewhere, is found again by the next
// file; a link put where the target was is refused, and nothing is made through it.
TEST(RuleTargets, ALastingTargetIsFoundAgainAndALinkInItsPlaceIsRefused) {
  ScratchDir work;
  const fs::path T = work / "T", elsewhere = work / "elsewhere";
  fs::create_directories(T);
  fs::create_directories(elsewhere);
  auto target = re::RuleTarget::lasting(T);
  ASSERT_TRUE(target->folder(""));

  fs::remove_all(T);
  auto remade = target->folder("sub");
  ASSERT_TRUE(remade) << remade.error();
  EXPECT_TRUE(fs::is_directory(T / "sub"));

  fs::remove_all(T);
  fs::create_directories(T);
  put(T / "mark", "made again");
  auto found = target->folder("");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->entry("mark")->stat(false));

  fs::rename(T, work / "T.away");
  fs::create_directory_symlink(elsewhere, T);
  for (const char* sub : {"", "sub"}) {
    auto refused = target->folder(sub);
    ASSERT_FALSE(refused) << sub;
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("PATH_CHANGED")) << refused.error();
  }
  EXPECT_TRUE(names_in(elsewhere).empty());
  // A link to nowhere where the target was: nothing is made where it leads.
  fs::remove(T);
  fs::create_directory_symlink(work / "nowhere", T);
  EXPECT_FALSE(target->folder(""));
  EXPECT_FALSE(fs::exists(work / "nowhere"));

  // The user's own link: followed as it leads when the folder it led to went.
  const fs::path L = work / "L", A = work / "A", B = work / "B";
  fs::create_directories(A);
  fs::create_directory_symlink(A, L);
  auto linked = re::RuleTarget::lasting(L);
  ASSERT_TRUE(linked->folder(""));
  fs::remove_all(A);
  fs::remove(L);
  fs::create_directories(B);
  fs::create_directory_symlink(B, L);
  auto followed = linked->folder("sub");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_TRUE(fs::is_directory(B / "sub"));
  EXPECT_FALSE(fs::exists(A));
}

// Over the bridge: the watcher's target deleted between two files (left missing, then made again
// by the user) takes every later file; a link swapped in for it takes none. The same for an
// intercept's move target.
TEST(RuleTargets, AWatcherFindsItsTargetAgain) {
  ScratchDir work;
  const fs::path F = work / "F", T = work / "T", elsewhere = work / "elsewhere";
  fs::create_directories(F);
  fs::create_directories(T);
  fs::create_directories(elsewhere);
  Program p;
  ASSERT_TRUE(p.ready());
  EventStream events(p.port(), p.key());
  auto created = p.call_json("rule_create", {{"request", create_request(F, T)}});
  ASSERT_EQ(created.status, 200) << created.raw;
  auto arrives = [&](const std::string& name) {
    write_file(F / name, name);
    return wait_until([&] { return fs::exists(T / name) && read_file(T / name) == name; }, 15);
  };
  EXPECT_TRUE(arrives("a.txt"));
  fs::remove_all(T);
  EXPECT_TRUE(arrives("b.txt"));  // made again
  fs::remove_all(T);
  fs::create_directories(T);
  EXPECT_TRUE(arrives("c.txt"));  // the user's new folder
  for (const auto& e : events.events()) EXPECT_NE(e["success"], false) << e.dump();

  fs::rename(T, work / "T.away");
  fs::create_directory_symlink(elsewhere, T);
  write_file(F / "d.txt", "d");
  auto refused = failure_of(events, "r", "d.txt");
  ASSERT_TRUE(refused);
  EXPECT_THAT((*refused)["error"].get<std::string>(), ::testing::HasSubstr("PATH_CHANGED"));
  EXPECT_TRUE(names_in(elsewhere).empty());
  EXPECT_EQ(names_in(work / "T.away"), (std::vector<std::string>{"c.txt"}));

  // An intercept that moves duplicates: its target deleted, then made again.
  const fs::path I = work / "I", M = work / "M";
  fs::create_directories(I);
  fs::create_directories(M);
  put(I / "A", "hello");
  EventStream dups(p.port(), p.key(), "duplicate_detected");
  create_intercept(p, I, "move", M);
  fs::remove_all(M);
  copy_into(I / "A", I / "B");
  ASSERT_TRUE(dups.wait_for([&](const TJson& e) { return e["new_file"] == (I / "B").string(); }, 15));
  EXPECT_EQ(dups.events().back()["action_taken"], "moved") << dups.events().back().dump();
  EXPECT_TRUE(fs::exists(M / "B"));
  fs::remove_all(M);
  fs::create_directories(M);
  copy_into(I / "A", I / "C");
  ASSERT_TRUE(dups.wait_for([&](const TJson& e) { return e["new_file"] == (I / "C").string(); }, 15));
  EXPECT_EQ(dups.events().back()["action_taken"], "moved") << dups.events().back().dump();
  EXPECT_TRUE(fs::exists(M / "C"));
}
