#pragma once
// Black-box test support: starts the real kestrav executable in loopback mode with its own
// temporary folders and calls its commands over the bridge.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrav::testing {

using TJson = nlohmann::ordered_json;

struct CallResult {
  int status = 0;   // 200 resolved, 400 rejected, 403 refused
  TJson value;      // the answer (or the error text as a JSON string)
  std::string raw;  // the body as sent
  bool ok() const { return status == 200; }
  std::string error() const { return value.is_string() ? value.get<std::string>() : raw; }
};

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProgramOptions {
  // Extra environment variables (set) for the process. XDG_DATA_HOME, XDG_CONFIG_HOME,
  // XDG_RUNTIME_DIR and HOME point into the program's own temporary folder unless given here.
  std::map<std::string, std::string> env;
  // Variables removed from the environment (DISPLAY and APPDATA always are, unless set in env).
  std::vector<std::string> unset;
  std::vector<std::string> args = {"--headless"};
  // Wait for the listening line (false for launches that are expected to end at once).
  bool wait_ready = true;
  // The executable to start; empty: the kestrav program of this build.
  std::string binary;
};

class Program {
 public:
  // Starts the program; `root` holds its data folders (a new TempDir when empty).
  explicit Program(ProgramOptions options = {}, std::optional<std::filesystem::path> root = std::nullopt);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& key() const { return key_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  // $XDG_DATA_HOME/com.kestrav.app (or $APPDATA/com.kestrav.app when APPDATA was given).
  std::filesystem::path data_dir() const;

  // POST /ipc/<name> with the body (a JSON text) and the launch key (or `key` when given).
  CallResult call(const std::string& name, const std::string& body = "{}",
                  std::optional<std::string> key = std::nullopt) const;
  CallResult call_json(const std::string& name, const TJson& args) const { return call(name, args.dump()); }
  // POST /shell/<facility>/<operation>, one of the shell's own operations.
  CallResult shell_call(const std::string& facility, const std::string& operation, const TJson& args = TJson::object(),
                        int timeout_seconds = 120) const;

  // Sends SIGTERM and waits for the exit; returns the exit code (or 128 + signal).
  int terminate();
  // Kills the process outright (SIGKILL), as a crash would: nothing of its exit runs. (Otherwise
  // the destructor ends it with SIGTERM and fails the test on a sanitizer report of the program.)
  void kill();
  // Waits up to `seconds` for the process to end by itself; returns its exit code or nullopt.
  std::optional<int> wait_exit(double seconds);
  bool running();

  // Everything the process wrote to standard error / output so far.
  std::string stderr_text() const;
  std::string stdout_text() const;

 private:
  std::unique_ptr<TempDir> own_root_;
  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  int port_ = 0;
  std::string key_;
};

}  // namespace kestrav::testing
