/*
 * Runs the real executable as a child process with its own folders and speaks to it over loopback
 * HTTP. The constructor prepares folders and environment, spawns the child with its output sent to
 * files, and polls the standard output file for the line that carries port and launch key. Both
 * call methods need that port and key, so they are of use only once ready() is true. The waiting
 * methods build on running(), which reaps the child and remembers its exit code.
 */
#include "support/program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

extern char** environ;

namespace kestrav::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kestrav-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// A root passed in is left on disk, so launches in turn can share their data; an own one goes with
// own_root_, after the destructor body has read stderr.txt from it.
Program::Program(ProgramOptions options, std::optional<fs::path> root) {
  if (root) {
    root_ = *root;
  } else {
    own_root_ = std::make_unique<TempDir>();
    root_ = own_root_->path();
  }
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "config");
  fs::create_directories(root_ / "runtime");
  fs::create_directories(root_ / "home");
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("APPDATA");
  env["XDG_DATA_HOME"] = (root_ / "data").string();
  env["XDG_CONFIG_HOME"] = (root_ / "config").string();
  env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  env["HOME"] = (root_ / "home").string();
  // The order decides who wins: unset is applied after the defaults and env last, so an APPDATA
  // given in env survives the erase above, and a name in both lists ends up set.
  for (const auto& u : options.unset) env.erase(u);
  for (const auto& [k, v] : options.env) env[k] = v;
  env_ = env;

  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Pointers are taken once all strings are in place, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = options.binary.empty() ? std::string(KESTRAV_BINARY) : options.binary;
  std::vector<std::string> argv_strings = {binary};
  for (const auto& a : options.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string out_path = (root_ / "stdout.txt").string();
  std::string err_path = (root_ / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties the file of an earlier launch in the same root, whose listening line would
  // else be taken for this one's.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start kestrav");

  if (!options.wait_ready) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string marker = "kestrav: listening on http://127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = read_all(out_path);
    auto pos = out.find(marker);
    if (pos != std::string::npos) {
      auto nl = out.find('\n', pos);
      // The line is parsed only once its newline has arrived, so that a half-written key is not
      // taken. From "4711/#key=abc" after the marker come port 4711 and key "abc".
      if (nl != std::string::npos) {
        std::string line = out.substr(pos + marker.size(), nl - pos - marker.size());
        port_ = std::stoi(line.substr(0, line.find('/')));
        key_ = line.substr(line.find("#key=") + 5);
        return;
      }
    }
    // A child that ended early leaves port_ at 0 and so ready() false, as does running out of the
    // 60 seconds.
    if (!running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Program::~Program() {
  if (pid_ <= 0) return;
  // The program is asked to end as a user would end it, so that a sanitizer build runs its exit
  // checks (LeakSanitizer's among them); one that does not end in time is killed.
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(30)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      return;
    }
  }
  // What a sanitizer found in the program fails the test that ran it: the report is on the
  // program's standard error, which the test never sees otherwise.
  std::string err = stderr_text();
  for (const char* mark : {"ERROR: LeakSanitizer", "ERROR: AddressSanitizer", ": runtime error: "}) {
    // rfind steps back to the start of the marked line; with no newline before it, npos + 1 wraps
    // to 0 and the text is shown from its beginning.
    if (auto at = err.find(mark); at != std::string::npos) {
      ADD_FAILURE() << "the program under test reported a sanitizer error:\n" << err.substr(err.rfind('\n', at) + 1);
      break;
    }
  }
}

fs::path Program::data_dir() const {
  auto it = env_.find("APPDATA");
  if (it != env_.end() && !it->second.empty()) return fs::path(it->second) / "com.kestrav.app";
  return fs::path(env_.at("XDG_DATA_HOME")) / "com.kestrav.app";
}

CallResult Program::shell_call(const std::string& facility, const std::string& operation, const TJson& args,
                               int timeout_seconds) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(timeout_seconds, 0);
  httplib::Headers headers = {{"X-Kestrav-Key", key_}};
  auto res = client.Post(("/shell/" + facility + "/" + operation).c_str(), headers, args.dump(), "application/json");
  CallResult out;
  if (!res) {
    // -1 stands for no HTTP answer at all; a body that is not JSON keeps its status, with value
    // null and the text in raw.
    out.status = -1;
    return out;
  }
  out.status = res->status;
  out.raw = res->body;
  try {
    out.value = TJson::parse(res->body);
  } catch (const std::exception&) {
    out.value = nullptr;
  }
  return out;
}

CallResult Program::call(const std::string& name, const std::string& body, std::optional<std::string> key) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  httplib::Headers headers = {{"X-Kestrav-Key", key ? *key : key_}};
  auto res = client.Post(("/ipc/" + name).c_str(), headers, body, "application/json");
  CallResult out;
  if (!res) {
    out.status = -1;
    return out;
  }
  out.status = res->status;
  out.raw = res->body;
  try {
    out.value = TJson::parse(res->body);
  } catch (const std::exception&) {
    out.value = nullptr;
  }
  return out;
}

// The exit code is kept because a reaped child cannot be waited for twice; once it is set, the
// other methods send no further signal to a pid the system may have reused.
bool Program::running() {
  if (exit_code_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // A child killed by SIGKILL (9) is reported as 128 + 9 = 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> Program::wait_exit(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return exit_code_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more poll after the deadline, so an exit during the last sleep still counts and
  // wait_exit(0) works as a single check.
  return running() ? std::nullopt : exit_code_;
}

int Program::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
  auto code = wait_exit(30);
  if (!code) {
    ::kill(pid_, SIGKILL);
    code = wait_exit(5);
  }
  return code.value_or(-1);
}

void Program::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  wait_exit(30);
}

std::string Program::stderr_text() const { return read_all(root_ / "stderr.txt"); }
std::string Program::stdout_text() const { return read_all(root_ / "stdout.txt"); }

}  // namespace kestrav::testing
