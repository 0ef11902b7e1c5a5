#pragma once
// The crash report: what a panic leaves behind once the set-up step has installed the hook.
// See docs/formats/crash_log.md.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "crash/panic.h"

namespace kestrav {

// "unix+{days}d {hh}:{mm}:{ss} UTC" for Unix seconds; a time before 1970 counts as 0.
std::string crash_time_text(std::int64_t unix_seconds);

// The whole report for one panic at the given time, ending with an empty line.
std::string format_crash_report(const PanicInfo& info, std::int64_t unix_seconds);

// The panic hook that writes the report to the error stream, appends it to "crash.log" and
// writes it to "crash_{secs}.log" in `logs_dir`. File failures are ignored; it creates no folder.
// `clock` gives the Unix seconds (read once for the report and again for the file's name).
using UnixClock = std::function<std::int64_t()>;
PanicHook crash_report_hook(std::filesystem::path logs_dir, UnixClock clock = {});

}  // namespace kestrav
