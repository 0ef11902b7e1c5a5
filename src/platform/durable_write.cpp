/*
 * Puts finished content under a name so that readers do not see it half written. A DurableFile
 * holds a descriptor of the target's folder and a temporary file in it; the caller writes, then
 * calls commit to replace the target or commit_new to take a free name. Both flush the file before
 * giving it its name and sync the folder afterwards. Until the name is given, the object owns the
 * temporary and removes it on failure or destruction. AppendRecord works differently: it writes
 * straight to its file and syncs after each line.
 */
#include "platform/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/descriptor_calls.h"
#include "platform/fault_point.h"
#include "platform/target_tree.h"

namespace kestrav::platform {
namespace fs = std::filesystem;
using detail::openat_retry;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A name fits when no file system of this system would refuse it for its length.
std::string shortened(const std::string& name, std::size_t room) {
  // Names that fit are kept whole. Otherwise the cut moves back over UTF-8 continuation bytes, so
  // a character is not split and the result may be a few bytes shorter than room.
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

// For b.txt in process 1234 the first name is .b.txt.1234-0.part. That suffix takes 12 bytes, so
// up to 242 bytes of the target's name fit beside the leading dot. The process id separates
// processes and the atomic counter separates threads. The pattern must stay in step with
// is_temporary_name.
fs::path temporary_name_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string suffix = fmt::format(".{}-{}.part", static_cast<long>(::getpid()), counter.fetch_add(1));
  std::string name = ".";
  name += shortened(target.filename().string(), kMaxNameBytes - 1 - suffix.size());
  name += suffix;
  return target.parent_path() / name;
}

// Takes the name apart from the back: .b.txt.1234-0.part loses .part, then 0, the hyphen and 1234,
// and must then end in a dot. Reading backwards lets the target's own name contain dots, digits
// and hyphens.
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kEnd = ".part";
  if (name.size() < 2 + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  // ".{pid}-{n}" before the end, after at least one character of the name.
  const auto digits_back = [&name] {
    std::size_t n = 0;
    while (n < name.size() && name[name.size() - 1 - n] >= '0' && name[name.size() - 1 - n] <= '9') ++n;
    name.remove_suffix(n);
    return n > 0;
  };
  if (!digits_back() || !name.ends_with('-')) return false;
  name.remove_suffix(1);
  if (!digits_back() || !name.ends_with('.')) return false;
  return name.size() >= 2;
}

SysResult<void> link_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These three codes mean that the flag or the call is not supported. Others, EEXIST for a taken
  // name among them, go straight back to the caller.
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
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(errno_code(EEXIST));
  if (errno != ENOENT) return std::unexpected(errno_code(errno));
  return rename_path(from, to);
}

SysResult<void> hard_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

namespace {

std::string name_of(const fs::path& path) { return path.filename().string(); }

// The folder of a path, absolute and folded, for comparing two names' folders by their text.
fs::path absolute_parent(const fs::path& path) { return detail::absolute_folded(folder_of(path)); }

// renameat2 without replacing, else a hard link and the removal of the temporary, else (a file
// system without either) a look and a rename: all inside one folder.
SysResult<void> name_no_replace_at(int dir, const std::string& from, const std::string& to) {
  // Both names are resolved against the open descriptor, so the step stays in the same folder even
  // if that folder is renamed meanwhile.
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno_code(errno));
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    (void)::unlinkat(dir, from.c_str(), 0);
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) {
    return std::unexpected(errno_code(errno));
  }
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(errno_code(EEXIST));
  if (errno != ENOENT) return std::unexpected(errno_code(errno));
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

}  // namespace

// Takes ownership of the folder descriptor. O_EXCL refuses a name that exists, and a leftover from
// an earlier process with the same id is met by trying again: each round draws a new counter
// value, for at most nine tries. Mode 0600 keeps other users out of the content until seal sets
// the final mode.
SysResult<DurableFile> DurableFile::create_at(File folder, const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temporary_name_beside(target);
    int fd = openat_retry(folder.fd(), name_of(temp).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return DurableFile(std::move(folder), File(fd), std::move(temp), target);
    const int err = errno;
    if (err != EEXIST || attempt >= 8) return std::unexpected(errno_code(err));
  }
}

SysResult<DurableFile> DurableFile::create(const fs::path& target) {
  // A path ending in a separator names no file and is refused.
  if (target.filename().empty()) return std::unexpected(errno_code(EINVAL));
  int fd = openat_retry(AT_FDCWD, folder_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return create_at(File(fd), target);
}

SysResult<DurableFile> DurableFile::create_in(const TargetFolder& folder, const std::string& name) {
  // The name must be a single component, or the file would land outside the given folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(errno_code(EINVAL));
  }
  // The new object gets its own descriptor, so its life does not depend on that of the
  // TargetFolder.
  int fd = ::fcntl(folder.folder().fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return create_at(File(fd), folder.path() / name);
}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      final_mode_(other.final_mode_),
      sealed_(other.sealed_),
      done_(other.done_) {
  // Marks the source as finished, so its destructor does not unlink the temporary that now belongs
  // to the new object.
  other.done_ = true;
}

DurableFile::~DurableFile() { discard(); }

void DurableFile::discard() {
  if (done_) return;
  // Set first, so a second call, such as the destructor's after a failed commit, does nothing.
  done_ = true;
  file_.close();
  (void)::unlinkat(folder_.fd(), name_of(temp_).c_str(), 0);
}

// Flushes the content, sets the mode and closes the file, after which no more can be written.
// sealed_ is set just on full success, and a repeated call then returns at once.
SysResult<void> DurableFile::seal() {
  if (sealed_) return {};
  if (auto s = sync_file(file_); !s) return s;
  if (auto m = set_permissions(file_, final_mode_.value_or(default_file_mode())); !m) return m;
  file_.close();
  sealed_ = true;
  return {};
}

SysResult<void> DurableFile::sync_folder_entries() const {
  return detail::sync_folder_of(folder_);
}

SysResult<void> DurableFile::commit(const TargetCheck& check) {
  // discard runs on the failure paths up to the rename and has no effect when done_ is already
  // set.
  auto fail = [&](std::error_code ec) -> SysResult<void> {
    discard();
    return std::unexpected(ec);
  };
  // done_ is set after a commit, a discard or a move, when there is no temporary left to name.
  if (done_) return fail(errno_code(EBADF));
  if (auto s = seal(); !s) return fail(s.error());
  fault_point("replace-flushed");
  const std::string target_name = name_of(target_);
  // The check runs after the slow flush, close to the rename, and sees the target as it is then.
  // An empty value means that the name is free; an error from the check leaves the target
  // untouched.
  if (check) {
    std::optional<FileStat> now;
    if (auto st = stat_at(folder_, target_name, false)) {
      now = *st;
    } else if (!is_not_found(st.error())) {
      return fail(st.error());
    }
    if (auto ok = check(now); !ok) return fail(ok.error());
  }
  if (::renameat(folder_.fd(), name_of(temp_).c_str(), folder_.fd(), target_name.c_str()) != 0) {
    return fail(errno_code(errno));
  }
  // From here the temporary name is gone and the target holds the new content. A folder sync that
  // fails below is still returned as an error, but the replacement stands.
  done_ = true;
  if (auto s = sync_folder_entries(); !s) return std::unexpected(s.error());
  fault_point("replace-done");
  return {};
}

// Tries the target's name first, then the ones next supplies, until one is free, and returns the
// name taken. If a.txt exists and next offers a-1.txt, the same sealed temporary is tried again
// under that name. A source that runs out, or is not given, ends in EEXIST, while other errors
// stop the search at once.
SysResult<fs::path> DurableFile::commit_new(const NameSource& next) {
  auto fail = [&](std::error_code ec) -> SysResult<fs::path> {
    discard();
    return std::unexpected(ec);
  };
  if (done_) return fail(errno_code(EBADF));
  if (auto s = seal(); !s) return fail(s.error());
  fault_point("new-file-flushed");
  const fs::path folder = absolute_parent(target_);
  std::optional<fs::path> name = target_;
  while (name) {
    // Every name is given in the folder that holds the temporary.
    if (name->filename().empty() || absolute_parent(*name) != folder) return fail(errno_code(EXDEV));
    auto given = name_no_replace_at(folder_.fd(), name_of(temp_), name_of(*name));
    if (given) {
      done_ = true;
      if (auto s = sync_folder_entries(); !s) return std::unexpected(s.error());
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

// Opens the file at the first append and empties what an earlier run left there. The line must not
// bring its own newline, since one is added here. Success is returned after the data is synced.
SysResult<void> AppendRecord::append(std::string_view line) {
  if (!file_) {
    int fd = openat_retry(AT_FDCWD, path_.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return std::unexpected(errno_code(errno));
    File opened(fd);
    if (auto s = sync_folder(folder_of(path_)); !s) return s;
    // Kept once the folder sync has succeeded; if that fails, opened closes the file and the next
    // append starts over.
    file_ = std::move(opened);
  }
  // Line and newline go into one buffer so that they are handed over in a single write_all call.
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  if (auto w = write_all(file_, std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) return w;
  return sync_data(file_);
}

SysResult<void> AppendRecord::remove() {
  file_.close();
  // A file that is already gone counts as removed.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_code(errno));
  return {};
}

}  // namespace kestrav::platform
