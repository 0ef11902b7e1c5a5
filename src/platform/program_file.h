#pragma once
// The program's own file: where it lives, replacing it with a new version, and starting the
// new version in place of the running process.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/durable_write.h"

namespace kestrav::platform {

// Reads the running program's path once (at start-up) and keeps it: after the file has been
// replaced, the process's own exe link names the deleted file, while this path names the new
// one. Later calls answer the path read by the first.
std::expected<std::filesystem::path, std::string> program_path();

// Whether this process may create and rename files in `folder`.
std::expected<void, std::string> folder_writable(const std::filesystem::path& folder);

// A new, empty file beside `target`, created exclusively with mode 0600 and close-on-exec (a
// file replaced whole, platform/durable_write.h). Removed when the object goes, unless committed.
class NewFileBeside {
 public:
  static std::expected<NewFileBeside, std::string> create(const std::filesystem::path& target);
  NewFileBeside(NewFileBeside&& other) noexcept = default;
  NewFileBeside& operator=(NewFileBeside&&) = delete;
  NewFileBeside(const NewFileBeside&) = delete;
  ~NewFileBeside() = default;

  int fd() const { return file_.file().fd(); }
  const std::filesystem::path& path() const { return file_.temporary(); }
  std::expected<void, std::string> write(const char* data, std::size_t size);
  // Gives the file `mode`, flushes it to disk and renames it over `target` (atomically: a
  // reader sees the old file or the new one, never a part), then flushes the folder.
  std::expected<void, std::string> replace(const std::filesystem::path& target, mode_t mode);

 private:
  explicit NewFileBeside(DurableFile file) : file_(std::move(file)) {}
  DurableFile file_;
};

// The permission bits of a file (what `replace` keeps).
std::expected<mode_t, std::string> file_mode(const std::filesystem::path& path);

// Replaces the running process's image with `program` run with `argv` (argv[0] included) and
// this process's environment plus `env` (set) and less `unset`. Every descriptor but the three
// standard ones is closed on the way. Answers only when the exec failed.
std::string exec_in_place(const std::filesystem::path& program, const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::vector<std::string>& unset);

}  // namespace kestrav::platform
