#pragma once
// File-system fixtures for the guarded file layer's tests: scratch folders on a chosen file
// system, small private mounts (when the tests run as root), held-open descriptors, and
// commands run for independent results (sha256sum, gio).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrav::testing {

// A fresh folder below `base`, removed with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file system mounted on a scratch folder for the life of the object. `tmpfs` takes a size
// such as "64k"; `ext4` formats a loop image of the given size in MiB, and `ext2_whole_seconds`
// one of ext2 with 128-byte inodes, which keep times to the whole second. Nothing when this
// process may not mount (not root, or no mount rights in the container) or the image cannot be
// made.
class Mount {
 public:
  static std::optional<Mount> tmpfs(const std::string& size);
  static std::optional<Mount> ext4(int size_mib);
  static std::optional<Mount> ext2_whole_seconds(int size_mib);
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  ~Mount();
  const std::filesystem::path& path() const { return point_; }

 private:
  Mount() = default;
  static std::optional<Mount> prepare();
  static std::optional<Mount> loop_image(int size_mib, const std::vector<std::string>& mkfs);
  std::filesystem::path holder_;  // the scratch folder holding the mount point and the image
  std::filesystem::path point_;
};

// The folder `path` refuses new and removed entries for the life of the object: the immutable
// flag when running as root (which ignores permission bits), else mode 0555.
class FrozenFolder {
 public:
  explicit FrozenFolder(const std::filesystem::path& path);
  ~FrozenFolder();
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
  bool immutable_ = false;
};

// An open descriptor on a file, as another program would hold it.
class HeldOpen {
 public:
  HeldOpen(const std::filesystem::path& path, int flags);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file that another program keeps writing, as a download does: created with a few bytes, then
// appended to every 100 ms until the object goes.
class GrowingFile {
 public:
  explicit GrowingFile(std::filesystem::path path);
  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Deterministic pseudo-random bytes.
std::string pattern_bytes(std::size_t size, std::uint32_t seed);
// Sets the last-write and last-access times (seconds since 1970, may be negative).
void set_times(const std::filesystem::path& path, std::int64_t mtime_sec, std::int64_t atime_sec, long mtime_nsec = 0);

// Another program's save in place, as a database, a torrent client or an editor that writes over
// its file does: `first` written over the file's start and `last` over its end, the size kept.
// It first waits until the file system's clock has moved past the file's last change, so that
// the save shows in the file's times even where they are coarse. With `keep_time` the old
// last-write time is put back afterwards, as some programs do (only the change time tells then).
// Answers the file's bytes after the save.
std::string save_in_place(const std::filesystem::path& path, const std::string& first, const std::string& last,
                          bool keep_time = false);

// Runs `action` at the pause point `step` of this process (platform/fault_point.h), at its first
// `times` passages (0: at every one), for the life of the object.
class AtPausePoint {
 public:
  AtPausePoint(std::string step, std::function<void()> action, int times = 1);
  ~AtPausePoint();
  AtPausePoint(const AtPausePoint&) = delete;
  AtPausePoint& operator=(const AtPausePoint&) = delete;
  int passages() const { return passages_; }

 private:
  static void hook(std::string_view step, void* self);
  std::string step_;
  std::function<void()> action_;
  int times_;
  int passages_ = 0;
};

bool running_as_root();
// The device of the file system holding `path`.
std::uint64_t device_of(const std::filesystem::path& path);
bool is_tmpfs(const std::filesystem::path& path);

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error
};
// Runs an argument vector (no shell) with extra environment entries "KEY=VALUE".
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// The SHA-256 of the bytes, computed by coreutils' sha256sum.
std::string sha256sum_of(const std::string& bytes);

}  // namespace kestrav::testing
