/*
 * Turns a panic into one text and sends it to the error stream and two log files. The hook formats
 * the report once and passes that string to each output through write_all, so all of them carry
 * the same time and message.
 */
#include "crash/crash_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "state/db.h"

namespace kestrav {
namespace {

constexpr std::string_view kReportTemplate =
    "=== CRASH REPORT ===\nTime:     {}\nThread:   {}\nMessage:  {}\nLocation: {}\n\n";

// Writes all of `text`, retrying short writes; false on any failure.
bool write_all(int fd, std::string_view text) {
  // write may accept only part of the text, so the accepted bytes are dropped and the rest is
  // tried again; a signal interruption just repeats the call.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void write_file(const std::filesystem::path& path, int flags, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return;
  (void)write_all(fd, text);
  ::close(fd);
}

}  // namespace

std::string crash_time_text(std::int64_t s) {
  if (s < 0) s = 0;
  // For 90061 seconds this gives "unix+1d 01:01:01 UTC": one day of 86400, then an hour, a minute
  // and a second.
  return fmt::format("unix+{}d {:02}:{:02}:{:02} UTC", s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
}

std::string format_crash_report(const PanicInfo& info, std::int64_t unix_seconds) {
  std::string location = fmt::format("{}:{}:{}", info.file, info.line, info.column);
  std::string message = "panicked at " + location;
  if (info.has_text) message += ":\n" + info.message;
  return fmt::format(fmt::runtime(kReportTemplate), crash_time_text(unix_seconds), info.thread_name, message, location);
}

PanicHook crash_report_hook(std::filesystem::path logs_dir, UnixClock clock) {
  if (!clock) clock = db::unix_now;
  return [logs_dir = std::move(logs_dir), clock = std::move(clock)](const PanicInfo& info) {
    std::string report = format_crash_report(info, clock());
    (void)write_all(STDERR_FILENO, report + "\n");
    write_file(logs_dir / "crash.log", O_APPEND, report);
    // O_TRUNC means a second crash named with the same second replaces the first, while crash.log
    // keeps both.
    write_file(logs_dir / fmt::format("crash_{}.log", std::max<std::int64_t>(clock(), 0)), O_TRUNC, report);
  };
}

}  // namespace kestrav
