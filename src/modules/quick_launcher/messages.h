/*
 * Supplies the wording and two numeric limits that the launcher's code shares, as compile-time
 * constants. Texts with {} are forms: store.cpp and schedule.cpp fill them through fmt::runtime,
 * so the compiler does not check placeholders against arguments. A form that gains a placeholder
 * without a matching argument throws fmt::format_error when it is used, so change the form and its
 * callers together.
 */
#pragma once
// The quick launcher's texts: answers, log rows and standard-error lines.

#include <cstdint>
#include <string_view>

namespace kestrav::quick_launcher {

inline constexpr std::string_view kModule = "quick_launcher";
// add_entry compares the row count with this before it inserts: at 499 rows one more entry is
// accepted, at 500 it is refused.
inline constexpr std::int64_t kMaxEntries = 500;

// Database and runtime failures.
inline constexpr std::string_view kJobFailed = "任务执行失败: {}";
inline constexpr std::string_view kPoolFailed = "获取数据库连接失败: {}";
inline constexpr std::string_view kPrepareFailed = "准备查询失败: {}";
// list_entries answers this only when the very first step fails; a later failure ends the list
// instead.
inline constexpr std::string_view kQueryFailed = "查询失败: {}";
inline constexpr std::string_view kAddFailed = "添加条目失败: {}";
inline constexpr std::string_view kRemoveFailed = "删除条目失败: {}";
inline constexpr std::string_view kBeginFailed = "事务开始失败: {}";
inline constexpr std::string_view kReorderFailed = "更新排序失败: {}";
inline constexpr std::string_view kCommitFailed = "事务提交失败: {}";
inline constexpr std::string_view kUpdateEntryFailed = "更新条目失败: {}";
inline constexpr std::string_view kToggleFailed = "更新失败: {}";
inline constexpr std::string_view kPinFailed = "更新 pin 状态失败: {}";
// launch_stored_entry answers this after the target has already been started, so it does not mean
// that the launch failed.
inline constexpr std::string_view kUseCountFailed = "更新使用次数失败: {}";
inline constexpr std::string_view kNoSuchEntry = "条目不存在: {}";

// Refusals.
inline constexpr std::string_view kDuplicateName = "DUPLICATE_NAME: entry with name '{}' already exists";
// Takes a number, so add_entry formats it directly instead of through fill, which accepts only
// text.
inline constexpr std::string_view kMaxEntriesReached = "MAX_ENTRIES_REACHED: maximum {} entries allowed";

// Launching.
inline constexpr std::string_view kUnsupportedType = "不支持的条目类型: {}";
inline constexpr std::string_view kInvalidUrl = "INVALID_URL: {}";
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kOpenUrlFailed = "打开 URL 失败: {}";
inline constexpr std::string_view kStartDenied = "权限不足，无法启动: {}";
inline constexpr std::string_view kStartFailed = "启动失败: {}";
inline constexpr std::string_view kAdminStartFailed = "管理员权限启动失败: {}";
inline constexpr std::string_view kCommandFailed = "命令执行失败: {}";
inline constexpr std::string_view kAdminCommandFailed = "管理员 cmd 启动失败: {}";

// Activity-log rows.
inline constexpr std::string_view kLaunchAction = "launch";
inline constexpr std::string_view kUpdateAction = "update";
// Takes the name, then the path: "Docs" and "/srv/docs" give "Docs (/srv/docs)".
inline constexpr std::string_view kLaunchDetail = "{} ({})";
inline constexpr std::string_view kUpdateDetail = "name={}";
inline constexpr std::string_view kRemoveDetail = "id={}";

// Scheduled launches, on standard error.
inline constexpr std::string_view kStillRunning = "[launcher_schedule] '{}' still running, skipping\n";
// Takes the entry's name, then the error. The newline belongs to the text because print_stderr
// writes with fputs, which adds none.
inline constexpr std::string_view kScheduledLaunchFailed = "[launcher_schedule] '{}' launch failed: {}\n";

// The global hotkey.
inline constexpr std::string_view kInvalidHotkey = "无效的快捷键: {}";
inline constexpr std::string_view kRegisterHotkeyFailed = "注册快捷键失败（可能已被其他程序占用）: {}";
inline constexpr std::string_view kSaveFailed = "保存失败: {}";

// Export and import.
inline constexpr std::string_view kExportType = "kestrav.launcher";
inline constexpr std::int64_t kExportVersion = 1;
inline constexpr std::string_view kSerializeFailed = "序列化失败: {}";
inline constexpr std::string_view kWriteFileFailed = "写入文件失败: {}";
inline constexpr std::string_view kReadFileFailed = "读取文件失败: {}";
inline constexpr std::string_view kJsonParseFailed = "JSON 解析失败: {}";
inline constexpr std::string_view kMissingEntries = "无效的文件格式：缺少 entries 字段";

}  // namespace kestrav::quick_launcher
