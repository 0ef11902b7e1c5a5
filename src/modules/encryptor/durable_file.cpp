#include "modules/encryptor/durable_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <unistd.h>

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

// A short name that cannot collide with the target's own name length limits.
fs::path temporary_name(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return folder / fmt::format(".kestrav-{:x}-{:x}-{:x}.tmp", static_cast<unsigned>(::getpid()),
                              static_cast<std::uint64_t>(now), counter.fetch_add(1));
}

}  // namespace

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

platform::SysResult<DurableFile> DurableFile::create(const fs::path& target) {
  fs::path folder = folder_of(target);
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temporary_name(folder);
    auto file = platform::create_private(temp);
    if (file) return DurableFile(std::move(*file), std::move(temp), target);
    if (file.error() != std::errc::file_exists || attempt >= 8) return std::unexpected(file.error());
  }
}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      done_(other.done_) {
  other.done_ = true;
}

DurableFile::~DurableFile() { discard(); }

void DurableFile::discard() {
  if (done_) return;
  done_ = true;
  file_.close();
  (void)platform::remove_file(temp_);
}

platform::SysResult<void> DurableFile::commit() {
  auto fail = [&](std::error_code ec) -> platform::SysResult<void> {
    discard();
    return std::unexpected(ec);
  };
  if (auto s = platform::sync_data(file_); !s) return fail(s.error());
  if (auto m = platform::set_permissions(file_, platform::default_file_mode()); !m) return fail(m.error());
  file_.close();
  if (auto r = platform::rename_path(temp_, target_); !r) return fail(r.error());
  done_ = true;
  if (auto s = platform::sync_folder(folder_of(target_)); !s) return std::unexpected(s.error());
  return {};
}

}  // namespace kestrav::encryptor
