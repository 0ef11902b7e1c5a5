#include "platform/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/fault_point.h"

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A name fits when no file system of this system would refuse it for its length.
std::string shortened(const std::string& name, std::size_t room) {
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

fs::path temporary_name_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string suffix = fmt::format(".{}-{}.part", static_cast<long>(::getpid()), counter.fetch_add(1));
  std::string name = ".";
  name += shortened(target.filename().string(), kMaxNameBytes - 1 - suffix.size());
  name += suffix;
  return target.parent_path() / name;
}

SysResult<void> link_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno_code(errno));
  // No such rename here: a hard link never replaces, and the temporary name then goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) {
    return std::unexpected(errno_code(errno));
  }
  // Neither (a file system without hard links): check, then rename. Only a writer racing us for
  // the same new name can slip in between.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(errno_code(EEXIST));
  if (errno != ENOENT) return std::unexpected(errno_code(errno));
  return rename_path(from, to);
}

SysResult<void> hard_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

SysResult<DurableFile> DurableFile::create(const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temporary_name_beside(target);
    auto file = create_private(temp);
    if (file) return DurableFile(std::move(*file), std::move(temp), target);
    if (file.error() != std::errc::file_exists || attempt >= 8) return std::unexpected(file.error());
  }
}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      final_mode_(other.final_mode_),
      sealed_(other.sealed_),
      done_(other.done_) {
  other.done_ = true;
}

DurableFile::~DurableFile() { discard(); }

void DurableFile::discard() {
  if (done_) return;
  done_ = true;
  file_.close();
  (void)remove_file(temp_);
}

SysResult<void> DurableFile::seal() {
  if (sealed_) return {};
  if (auto s = sync_file(file_); !s) return s;
  if (auto m = set_permissions(file_, final_mode_.value_or(default_file_mode())); !m) return m;
  file_.close();
  sealed_ = true;
  return {};
}

SysResult<void> DurableFile::commit() {
  auto fail = [&](std::error_code ec) -> SysResult<void> {
    discard();
    return std::unexpected(ec);
  };
  if (done_) return fail(errno_code(EBADF));
  if (auto s = seal(); !s) return fail(s.error());
  fault_point("replace-flushed");
  if (auto r = rename_path(temp_, target_); !r) return fail(r.error());
  done_ = true;
  if (auto s = sync_folder(folder_of(target_)); !s) return std::unexpected(s.error());
  fault_point("replace-done");
  return {};
}

SysResult<fs::path> DurableFile::commit_new(const NameSource& next) {
  auto fail = [&](std::error_code ec) -> SysResult<fs::path> {
    discard();
    return std::unexpected(ec);
  };
  if (done_) return fail(errno_code(EBADF));
  if (auto s = seal(); !s) return fail(s.error());
  fault_point("new-file-flushed");
  std::optional<fs::path> name = target_;
  while (name) {
    auto given = link_no_replace(temp_, *name);
    if (given) {
      done_ = true;
      if (auto s = sync_folder(folder_of(*name)); !s) return std::unexpected(s.error());
      fault_point("new-file-named");
      return *name;
    }
    if (given.error() != std::errc::file_exists) return fail(given.error());
    name = next ? next() : std::nullopt;
  }
  return fail(errno_code(EEXIST));
}

SysResult<void> replace_file(const fs::path& path, std::string_view bytes) {
  auto out = DurableFile::create(path);
  if (!out) return std::unexpected(out.error());
  if (auto w = out->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) return std::unexpected(w.error());
  return out->commit();
}

}  // namespace kestrav::platform
