#include "crash/log_dir.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "text/utf8.h"

namespace kestrav::log_dir {
namespace {

std::mutex& spawner_mu() {
  static std::mutex mu;
  return mu;
}
platform::Spawner& spawner_slot() {
  static platform::Spawner s;
  return s;
}

// VMR_LOG_DIR as text; nothing when it is missing or not valid UTF-8.
std::optional<std::string> log_dir_variable() {
  const char* v = std::getenv(kLogDirVariable);
  if (!v) return std::nullopt;
  std::string text = v;
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

void set_log_dir_spawner(platform::Spawner spawner) {
  std::lock_guard lock(spawner_mu());
  spawner_slot() = std::move(spawner);
}

Result log_dir_path() { return Json(log_dir_variable().value_or("")); }

Result open_log_dir_with(const platform::Spawner& spawner) {
  auto dir = log_dir_variable();
  if (!dir) return std::unexpected(std::string());
  std::filesystem::path path(*dir);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(": " + platform::os_error_text(ec.value()));
  }
  // The folder goes to the desktop's file manager as one argument, never through a shell; a
  // relative path that starts with '-' must not read as an option.
  std::string target = dir->starts_with('-') ? "./" + *dir : *dir;
  auto started = spawner({"xdg-open", target});
  if (!started) return std::unexpected(": " + started.error());
  return Json(nullptr);
}

Result get_log_dir_path(dispatch::Call&) { return log_dir_path(); }

Result open_log_dir(dispatch::Call&) {
  platform::Spawner spawner;
  {
    std::lock_guard lock(spawner_mu());
    spawner = spawner_slot();
  }
  return open_log_dir_with(spawner ? spawner : platform::system_spawner());
}

}  // namespace kestrav::log_dir
