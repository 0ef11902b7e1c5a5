#pragma once
// Every text of the rule engine: error answers, event notes, summaries, activity-log rows and
// error-stream lines.

#include <string_view>

namespace kestrav::rule_engine::msg {

// Glob compile errors
inline constexpr std::string_view kGlobSyntax = "Pattern syntax error near position {}: {}";
inline constexpr std::string_view kGlobWildcards = "wildcards are either regular `*` or recursive `**`";
inline constexpr std::string_view kGlobRecursive = "recursive wildcards must form a single path component";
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
inline constexpr std::string_view kSafetyBlock = "SAFETY_BLOCK: refusing to delete directory: {}";
inline constexpr std::string_view kUnsupportedAction = "UNSUPPORTED_ACTION_TYPE: {}";
inline constexpr std::string_view kSourceModifiedDuringCopy =
    "[warn] preserve_timestamps: source file modified during copy: {}\n";

// Runs
inline constexpr std::string_view kSummaryStopped = "SUMMARY:{}:{}:{}:STOPPED";
inline constexpr std::string_view kSummary = "SUMMARY:{}:{}:{}";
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
inline constexpr std::string_view kRunDetail = "rule={}, processed={}, errors={}";
inline constexpr std::string_view kRunDetailStopped = "rule={}, processed={}, errors={}, STOPPED";
inline constexpr std::string_view kErrorCount = "{} error(s)";

// Events
inline constexpr std::string_view kRuleExecutionEvent = "rule_execution";

}  // namespace kestrav::rule_engine::msg
