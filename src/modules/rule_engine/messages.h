/*
 * Supplies named string constants in three shapes: fixed codes and names used as they stand, fmt
 * templates whose {} the caller fills, and stream lines that carry their own newline because
 * fmt::print adds none. The glob compiler and the intercepts pass their templates through
 * fmt::runtime, so the compiler does not check placeholders against arguments there. A placeholder
 * without an argument throws fmt::format_error when the message is built, while a surplus argument
 * is silently dropped; change a template and its callers together.
 */
#pragma once
// Every text of the rule engine: error answers, event notes, summaries, activity-log rows and
// error-stream lines.

#include <string_view>

namespace kestrav::rule_engine::msg {

// Glob compile errors
inline constexpr std::string_view kGlobSyntax = "Pattern syntax error near position {}: {}";
// Reported for three or more stars in a row, at the third: a*** gives position 3.
inline constexpr std::string_view kGlobWildcards = "wildcards are either regular `*` or recursive `**`";
// Two cases use this: text before the stars, where a** reports position 0, and text after them,
// where **a reports position 2.
inline constexpr std::string_view kGlobRecursive = "recursive wildcards must form a single path component";
// The position is that of the opening bracket, for an unclosed set as for the empty [] and [!].
inline constexpr std::string_view kGlobRange = "invalid range pattern";

// Command failures
inline constexpr std::string_view kConnectionFailed = "获取数据库连接失败: {}";
inline constexpr std::string_view kPrepareFailed = "准备查询失败: {}";
inline constexpr std::string_view kQueryRulesFailed = "查询规则失败: {}";
inline constexpr std::string_view kRuleNotFound = "规则不存在: {}";
inline constexpr std::string_view kJobFailed = "任务执行失败: {}";
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";

// Outcomes of one action
inline constexpr std::string_view kSkippedIdentical = "SKIPPED_IDENTICAL";
inline constexpr std::string_view kCreateSubdirFailed = "CREATE_SUBDIR_FAILED: {} ({})";
// A copy or move into the target never goes through a link below it.
inline constexpr std::string_view kLinkBelowTarget =
    "TARGET_LINK_REFUSED: a folder below the target is a symbolic link, nothing was written: {} (the link: {})";
// The file a copy was to replace changed while the copy was made: it stays, the copy goes.
inline constexpr std::string_view kTargetChangedBeforeReplace =
    "TARGET_CHANGED: the file in the target changed while the copy was made; it was kept and the copy "
    "discarded: {}";
// A move or delete acts only inside the watched folder: a file a link led the walk to elsewhere is
// passed over.
inline constexpr std::string_view kOutsideWatchFolder = "outside the watched folder, reached through the link {}";
// The same for a file on another mount than the watched folder (a drive mounted inside it, a bind
// mount of a folder elsewhere), naming the mount point.
inline constexpr std::string_view kOutsideThroughMount = "outside the watched folder, reached through the mount {}";
inline constexpr std::string_view kSafetyBlock = "SAFETY_BLOCK: refusing to delete directory: {}";
inline constexpr std::string_view kUnsupportedAction = "UNSUPPORTED_ACTION_TYPE: {}";
inline constexpr std::string_view kSourceModifiedDuringCopy =
    "[warn] preserve_timestamps: source file modified during copy: {}\n";

// Runs
inline constexpr std::string_view kSummaryStopped = "SUMMARY:{}:{}:{}:STOPPED";
// Splits into four parts at the colons; the stopped form has a fifth, as in SUMMARY:3:1:0:STOPPED.
inline constexpr std::string_view kSummary = "SUMMARY:{}:{}:{}";
// Must keep the layout of kSummary: 7 here gives SUMMARY:0:7:0, the same text as kSummary with 0,
// 7 and 0.
inline constexpr std::string_view kSummarySkippedOnly = "SUMMARY:0:{}:0";
inline constexpr std::string_view kSummarySingleFile = "SUMMARY:1:0:0";
inline constexpr std::string_view kNoMatchingFiles = "NO_MATCHING_FILES";
inline constexpr std::string_view kSkippedBusy = "SKIPPED_BUSY";
inline constexpr std::string_view kWatchDirNotReadable = "WATCH_DIR_NOT_READABLE: {}";
inline constexpr std::string_view kBusyLine = "[rule_engine] 规则 '{}' 上次执行未完成，跳过本次触发\n";
inline constexpr std::string_view kRunFailureLine = "[rule_engine] 规则 {} 执行失败: {}\n";

// Activity log
inline constexpr std::string_view kModule = "rule_engine";
inline constexpr std::string_view kActionRunRule = "run_rule";
inline constexpr std::string_view kActionScheduledRun = "scheduled_run";
// Carries two counts where kSummary has three. The rule's name is inserted verbatim, so a comma in
// it makes the row ambiguous to split.
inline constexpr std::string_view kRunDetail = "rule={}, processed={}, errors={}";
inline constexpr std::string_view kRunDetailStopped = "rule={}, processed={}, errors={}, STOPPED";
inline constexpr std::string_view kErrorCount = "{} error(s)";

// Events
inline constexpr std::string_view kRuleExecutionEvent = "rule_execution";
// A rule's action waits for a path another task holds ({rule_id, rule_name, path, holder}), and
// the wait is over (path and holder null).
inline constexpr std::string_view kRuleWaitingEvent = "rule_waiting";

// Validation and cycle detection
inline constexpr std::string_view kPatternEmpty = "PATTERN_EMPTY: 匹配模式不能为空";
inline constexpr std::string_view kUnsupportedPatternType = "UNSUPPORTED_PATTERN_TYPE: {}";
inline constexpr std::string_view kInvalidGlob = "INVALID_GLOB_PATTERN: {}";
inline constexpr std::string_view kInvalidRegex = "INVALID_REGEX_PATTERN: {}";
inline constexpr std::string_view kPathTraversal = "PATH_TRAVERSAL_DENIED: {}";
inline constexpr std::string_view kTargetRequired = "TARGET_PATH_REQUIRED";
// In these codes the source is the watched folder: watching /a with target /a/b falls under this
// one, watching /a/b with target /a under the next, and equal folders under kSelfLoop.
inline constexpr std::string_view kSourceContainsTarget =
    "SOURCE_CONTAINS_TARGET: 目标目录不能是监听目录的子目录，这会导致文件被反复处理";
inline constexpr std::string_view kTargetContainsSource =
    "TARGET_CONTAINS_SOURCE: 监听目录不能是目标目录的子目录，这会导致已处理文件被再次触发";
inline constexpr std::string_view kSelfLoop = "RULE_SELF_LOOP: 监听目录和目标目录不能相同";
// The target comes first and the watched folder second. With a rule from A to B in place, a new
// one from B to A reads as target A leading back to B; swapped arguments would still format but
// tell the path backwards.
inline constexpr std::string_view kCycle =
    "RULE_CYCLE_DETECTED: 检测到规则循环 — 目标目录 '{}' 最终会回到监听目录 '{}'，这会导致无限循环";
inline constexpr std::string_view kReadRulesFailed = "读取规则失败: {}";

// Creating, updating, toggling, deleting, batches
inline constexpr std::string_view kMaxRules = "MAX_RULES_REACHED: maximum 500 rules allowed";
inline constexpr std::string_view kCreateFailed = "创建规则失败: {}";
inline constexpr std::string_view kUpdateFailed = "更新规则失败: {}";
inline constexpr std::string_view kRuleBusy = "RULE_BUSY: rule is currently executing, please wait and try again";
inline constexpr std::string_view kToggleFailed = "更新规则状态失败: {}";
inline constexpr std::string_view kDeleteFailed = "删除规则失败: {}";
inline constexpr std::string_view kBatchEnableFailed = "启用规则失败: {}";
inline constexpr std::string_view kBatchDisableFailed = "禁用规则失败: {}";
inline constexpr std::string_view kBatchUnsupported = "不支持的批量操作: {}";
inline constexpr std::string_view kActionCreate = "create_rule";
inline constexpr std::string_view kActionUpdate = "update_rule";
inline constexpr std::string_view kActionToggle = "toggle_rule";
inline constexpr std::string_view kActionDelete = "delete_rule";
inline constexpr std::string_view kChangeDetail = "name={}, pattern={}, action={}";
inline constexpr std::string_view kToggleDetail = "name={}, enabled={}";
inline constexpr std::string_view kDeleteDetail = "name={}";

// Watchers and schedules
inline constexpr std::string_view kWatcherCreateFailed = "创建文件监听器失败: {}";
inline constexpr std::string_view kWatchStartFailed = "WATCH_START_FAILED: {}";
inline constexpr std::string_view kWatcherLockFailed = "获取监听器锁失败";
inline constexpr std::string_view kScheduleLockFailed = "获取调度锁失败";
// Same wording as kRunFailureLine but without the [rule_engine] prefix, so a search for that
// prefix misses it.
inline constexpr std::string_view kWatchFailureLine = "规则 {} 执行失败: {}\n";
inline constexpr std::string_view kWatchFolderGoneLine = "[watcher] rule {}: not watching: the folder is gone: {}\n";
inline constexpr std::string_view kWatchFolderBackLine = "[watcher] rule {}: watching again: {}\n";

// Start-up restore
inline constexpr std::string_view kRestoreRuleFailed = "恢复规则 {} watcher 失败: {}\n";
inline constexpr std::string_view kRestoredRules = "已恢复 {} 条规则监听\n";
inline constexpr std::string_view kRestoreConnectionFailed = "恢复 watcher 获取连接失败: {}\n";
inline constexpr std::string_view kRestorePrepareFailed = "恢复 watcher 准备查询失败: {}\n";

// Duplicate intercepts
inline constexpr std::string_view kDuplicateDetectedEvent = "duplicate_detected";
inline constexpr std::string_view kInterceptTableFailed = "初始化表失败: {}";
inline constexpr std::string_view kInterceptCreateFailed = "创建拦截器失败: {}";
inline constexpr std::string_view kInterceptToggleFailed = "更新拦截器状态失败: {}";
inline constexpr std::string_view kInterceptNotFound = "拦截器不存在: {}";
inline constexpr std::string_view kInterceptDeleteFailed = "删除拦截器失败: {}";
inline constexpr std::string_view kInterceptWatcherCreateFailed = "创建拦截监听器失败: {}";
// Returned by start_intercept() when the folder watch cannot be set up; the new worker's channel
// is closed by then, and a watcher already registered under the id stays.
inline constexpr std::string_view kInterceptWatchFailed = "启动拦截监听失败: {}";
inline constexpr std::string_view kInterceptLockFailed = "获取拦截器锁失败";
// The watch callback picks this or kInterceptFolderBackLine within one print call, so both must
// take the same arguments in the same order: the intercept's id, then the folder.
inline constexpr std::string_view kInterceptFolderGoneLine =
    "[watcher] intercept {}: not watching: the folder is gone: {}\n";
inline constexpr std::string_view kInterceptFolderBackLine = "[watcher] intercept {}: watching again: {}\n";
inline constexpr std::string_view kRestoreInterceptConnectionFailed = "恢复拦截器获取连接失败: {}\n";
inline constexpr std::string_view kRestoreInterceptFailed = "恢复拦截器 {} 失败: {}\n";
inline constexpr std::string_view kRestoredIntercepts = "已恢复 {} 个重复拦截器\n";
// From here on, the values of action_taken in the duplicate event; this one goes with success
// true.
inline constexpr std::string_view kActionDeleted = "deleted";
// Covers both a protected file and a removal that failed; the event's error field tells them
// apart.
inline constexpr std::string_view kActionDeleteFailed = "delete_failed";
inline constexpr std::string_view kActionMoved = "moved";
// Not sent for a move that was stopped or whose file went away, since handle_new_file() then
// returns without an event.
inline constexpr std::string_view kActionMoveFailed = "move_failed";
inline constexpr std::string_view kActionMoveSkipped = "move_skipped";
// Used for the move strategy without a target, with success true.
inline constexpr std::string_view kActionNotify = "notify";
// The starting value, kept for a strategy that is neither delete nor move; a consumer of the event
// has to accept this and notify as two distinct spellings.
inline constexpr std::string_view kActionNotified = "notified";

}  // namespace kestrav::rule_engine::msg
