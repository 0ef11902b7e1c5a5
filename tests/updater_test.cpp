// The self-update: versions and manifests, minisign signatures, and the whole road from the
// check to the restart against a local https server with a key made for the test.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app_context/app_context.h"
#include "platform/process.h"
#include "shell/update_signature.h"
#include "shell/updater.h"
#include "support/program.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the server
// process inherits the environment of the test.
extern char** environ;

namespace kestrav {
namespace {
namespace fs = std::filesystem;
using app_context::parse_semantic_version;
using testing::Program;
using testing::ProgramOptions;
using testing::TempDir;
using testing::TJson;

// A file that cannot be opened reads as an empty string. The server start relies on this while it
// polls for output, and so does requests() before there is a log.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // Missing parent folders are made on the way, so a release can be written to a folder of its own
  // without any preparation. An existing file is replaced, not appended to.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The bound is written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter
  // than two bytes. Empty input runs through no branch and gives an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form 24 bits, read back as four groups of six. The casts matter where char is
    // signed: a byte from 0x80 up would otherwise become negative and spill into the higher
    // groups.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One byte is left: its 8 bits fill two characters, the second padded with zero bits. For
  // example `h` gives `aA==`.
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes are left, as in `hi`: v is 0x686900, whose first three groups are 26, 6 and 36, or
    // `a`, `G` and `k`. With the pad this gives `aGk=`, the value that the decoding test reads
    // back.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Runs a tool to its end; fails the test when it does not exit 0.
void run_tool(const std::vector<std::string>& argv) {
  // A failed ASSERT leaves only this function. The caller runs on with the failure recorded, so
  // code after a call cannot take the tool's output for granted.
  auto ran = platform::run_captured(argv, std::chrono::seconds(60));
  ASSERT_TRUE(ran.has_value()) << argv[0] << ": " << ran.error();
  ASSERT_EQ(ran->exit_status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

// ---- versions and manifests ----------------------------------------------------------------------

TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  // Each version comes strictly before the next.
  const std::vector<std::string> ordered = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.4.1",         "1.4.2-beta.1",     "1.4.2",      "1.10.0",       "2.0.0"};
  // Neighbours are compared in both directions, so an answer that ignores the argument order is
  // caught. The list has `beta.2` before `beta.11` and `1.4.2` before `1.10.0`, which a comparison
  // as text would get wrong.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semantic_version(ordered[i]);
    auto b = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(shell::compare_versions(*a, *b), -1) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(shell::compare_versions(*b, *a), 1) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the plus has no part in precedence, so the two versions count as equal.
  EXPECT_EQ(shell::compare_versions(*parse_semantic_version("1.4.1+build.7"), *parse_semantic_version("1.4.1")), 0);
}

TEST(UpdaterManifest, OffersOnlyAStrictlyNewerVersionWithAnHttpsPackage) {
  auto current = *parse_semantic_version("1.4.1");
  auto manifest = [](std::string version, std::string url, std::string platform = "linux-x86_64") {
    TJson m = {{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    m["platforms"][platform] = {{"url", url}, {"signature", "c2ln"}};
    return m.dump();
  };
  struct Case {
    std::string text;
    std::string outcome;  // "offer", "none", or a piece of the error
  };
  // The version is compared before the address is looked at: 1.4.0 with a plain http address is
  // simply no update, while 1.4.2 with the same address is an error. A pre-release can be offered,
  // but 1.4.1-rc.1 comes before 1.4.1 and is not.
  const std::vector<Case> cases = {
      {manifest("1.4.2", "https://example.org/k"), "offer"},
      {manifest("2.0.0-rc.1", "https://example.org/k"), "offer"},
      {manifest("1.4.1", "https://example.org/k"), "none"},
      {manifest("1.4.0", "http://example.org/k"), "none"},
      {manifest("1.4.1-rc.1", "https://example.org/k"), "none"},
      {manifest("1.4.2", "http://example.org/k"), "not https"},
      {manifest("1.4.2", "file:///etc/passwd"), "not https"},
      {manifest("1.4.2", "https://example.org/k", "windows-x86_64"), "no package for linux-x86_64"},
      {manifest("v1.4.2", "https://example.org/k"), "not a semantic version"},
      {R"({"notes": "x"})", "names no version"},
      {"[1]", "not a JSON object"},
      {"<html>", "not JSON"},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one says whether the manifest could be read, the inner
    // one is empty if it holds nothing newer. Both must be checked before the offer is used.
    auto read = shell::read_manifest(c.text, current);
    if (c.outcome == "offer") {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      ASSERT_TRUE(read->has_value()) << c.text;
      EXPECT_EQ((*read)->signature, "c2ln");
    } else if (c.outcome == "none") {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_FALSE(read->has_value()) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().find(c.outcome), std::string::npos) << read.error();
    }
  }
}

TEST(UpdaterSignature, MalformedKeysAndSignaturesAreRefused) {
  EXPECT_EQ(*shell::decode_base64("aGk="), "hi");
  // In turn: empty text, missing padding, a pad inside the group, a space, and data after the
  // padding.
  for (const char* bad : {"", "aGk", "aG=k", "a Gk=", "aGk=aGk="}) EXPECT_FALSE(shell::decode_base64(bad)) << bad;
  EXPECT_FALSE(shell::parse_public_key_setting("bm90IGEga2V5"));
  // The key line is well-formed base64 but, with four characters and one pad, holds just two
  // bytes, too few for a key.
  EXPECT_FALSE(shell::parse_public_key_file("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(shell::parse_signature_file("untrusted comment: x\n"));
  // The compiled-in release values: none at all (the default build), or an https address with a
  // well-formed key file.
  const auto built_in = shell::built_in_updater_settings();
  if (!built_in.configured()) {
    EXPECT_EQ(built_in.endpoint, "");
    EXPECT_EQ(built_in.public_key, "");
    return;
  }
  auto key = shell::parse_public_key_setting(built_in.public_key);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_TRUE(built_in.endpoint.starts_with("https://"));
}

TEST(UpdaterSettings, WithoutEndpointOrKeyNothingIsAsked) {
  // Neither value is enough alone: the updater counts as configured only with both an endpoint and
  // a key.
  for (const auto& settings : {shell::UpdaterSettings{"", "", ""},
                               shell::UpdaterSettings{"https://127.0.0.1:1/kestrav/latest.json", "", ""},
                               shell::UpdaterSettings{"", "a2V5", ""}}) {
    shell::Updater updater(settings);
    EXPECT_FALSE(updater.configured());
    auto checked = updater.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), shell::kUpdatesNotConfigured);
    // Installing without a check first gives the same answer, so the missing configuration is
    // noticed before the missing check.
    auto installed = updater.download_and_install("1.4.2", [](const Json&) {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), shell::kUpdatesNotConfigured);
  }
}

// ---- the whole road, against a local https server ------------------------------------------------

// The keys, the certificate and the https server shared by the black-box cases.
class UpdateServer {
 public:
  UpdateServer() {
    const fs::path d = dir_.path();
    fs::create_directories(d / "served");
    // -W creates the keys without a password, so that signing later does not stop at a prompt. The
    // second pair stands for a signer whom the program does not know.
    run_tool({"minisign", "-G", "-W", "-p", (d / "test.pub").string(), "-s", (d / "test.sec").string()});
    run_tool({"minisign", "-G", "-W", "-p", (d / "other.pub").string(), "-s", (d / "other.sec").string()});
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              (d / "key.pem").string(), "-out", (d / "cert.pem").string(), "-days", "2", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1"});
    std::string script = std::string(KESTRAV_SOURCE_DIR) + "/tests/fixtures/update_server.py";
    std::vector<std::string> args = {"python3", script, (d / "served").string(), (d / "cert.pem").string(),
                                     (d / "key.pem").string()};
    // These pointers lead into the strings of `args`, which must not be changed until the spawn is
    // done. The null pointer at the end is how the new process finds the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = (d / "server.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child goes to a file, from which the loop below learns the port.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Waits up to 500 times 20 ms, about ten seconds. A port is taken only once its line is
    // complete; otherwise a partly written 54321 could be read as 54. If nothing comes, port_
    // stays 0 and SetUp reports it.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::string text = read_file(out);
      if (text.find('\n') != std::string::npos) port_ = std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~UpdateServer() {
    // The guard is essential: kill with -1 would signal every process this user may signal.
    // Waiting afterwards reaps the child and makes sure it has ended before dir_ is destroyed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  fs::path served() const { return dir_.path() / "served"; }
  fs::path ca() const { return dir_.path() / "cert.pem"; }
  // The setting is the base64 form of the whole key file, with its comment line, and not just of
  // the key.
  std::string public_key() const { return base64(read_file(dir_.path() / "test.pub")); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The log belongs to the server and so covers the whole suite. A test that counts requests needs
  // a release name that no other test uses.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(served() / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The signature file of `file`, made with the test key (or the other key).
  std::string sign(const fs::path& file, bool other_key = false, bool legacy = false) const {
    // Appending to a copy of the path keeps the full file name: `kestrav-1.4.2` becomes
    // `kestrav-1.4.2.minisig`, the name under which minisign leaves its result.
    fs::path sig = file;
    sig += ".minisig";
    std::vector<std::string> argv = {
        "minisign", "-S",          "-s", (dir_.path() / (other_key ? "other.sec" : "test.sec")).string(),
        "-m",       file.string(), "-t", "kestrav release"};
    // -l asks for the older kind of signature, made over the file itself instead of over its
    // digest.
    if (legacy) argv.push_back("-l");
    run_tool(argv);
    std::string text = read_file(sig);
    // The signature travels inside the manifest, so the separate file is removed from the served
    // folder once it has been read.
    fs::remove(sig);
    return text;
  }

  // Publishes a release under /<name>/: its manifest, and the package when one is given.
  void publish(const std::string& name, const std::string& version, const std::string& url,
               const std::string& signature_text) const {
    // Only the manifest is written here. The caller puts the package in place and signs it first,
    // since the signature text is an argument, and may pass a signature that does not fit in order
    // to get a bad release.
    TJson manifest = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    manifest["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", base64(signature_text)}};
    write_file(served() / name / "kestrav" / "latest.json", manifest.dump());
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The server and its keys are made once for the suite, while each test gets a program folder of
// its own. Releases are kept apart only by their names in the served folder.
class UpdaterRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<UpdateServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_GT(server_->port(), 0) << "the update server did not start";
    fs::create_directories(install_dir());
    fs::copy_file(KESTRAV_UPDATE_HOST, program_file());
    // 0751 is an unusual mode on purpose of comparison: an update that merely set a common one
    // such as 0755 would show up.
    fs::permissions(program_file(), fs::perms(0751), fs::perm_options::replace);
    original_ = read_file(program_file());
  }

  fs::path install_dir() const { return dir_.path() / "install"; }
  fs::path program_file() const { return install_dir() / "kestrav"; }

  // The new version: a script that records its arguments and the handed-over port, then starts
  // the real program again with the same arguments (`again`).
  std::string new_version(const fs::path& again) const {
    std::string record = (dir_.path() / "record").string();
    // The arguments are recorded one per line. exec then replaces the shell, so the real program
    // runs on under the same process id and with the same environment. The paths stand in single
    // quotes and must not contain one themselves.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".args'\nprintf '%s' \"$KESTRAV_HANDOVER_PORT\" > '" +
           record + ".port'\nexec '" + again.string() + "' \"$@\"\n";
  }

  std::unique_ptr<Program> start(const std::string& release) const {
    ProgramOptions o;
    // The copy in the install folder is started, not the built executable, because an update
    // replaces the very file that is running.
    o.binary = program_file().string();
    o.env["KESTRAV_TEST_UPDATER_ENDPOINT"] = server_->origin() + "/" + release + "/kestrav/latest.json";
    o.env["KESTRAV_TEST_UPDATER_PUBKEY"] = server_->public_key();
    o.env["KESTRAV_TEST_UPDATER_CA"] = server_->ca().string();
    auto p = std::make_unique<Program>(o);
    // This has to be EXPECT: ASSERT returns without a value, which a function with a result does
    // not allow. A caller that depends on readiness checks it again.
    EXPECT_TRUE(p->ready()) << p->stderr_text();
    return p;
  }

  // The program folder holds the program file and nothing else, unchanged.
  void expect_untouched() const {
    EXPECT_EQ(read_file(program_file()), original_) << "the program file changed";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir())) names.push_back(e.path().filename().string());
    // The exact list also catches leftovers, such as a partial download or a temporary file beside
    // the program.
    EXPECT_EQ(names, std::vector<std::string>{"kestrav"});
  }

  static std::unique_ptr<UpdateServer> server_;
  TempDir dir_;
  std::string original_;
};

std::unique_ptr<UpdateServer> UpdaterRoad::server_;

// Collects the "updater-progress" events of one program until Finished.
std::future<std::vector<TJson>> follow_progress(int port, const std::string& key, std::promise<void>& subscribed) {
  // The port and key are copied into the task, but `subscribed` is held by reference and must live
  // until the future is done.
  return std::async(std::launch::async, [port, key, &subscribed] {
    std::vector<TJson> events;
    std::string buffer;
    bool signalled = false;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    client.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t len) {
      // Network chunks need not match events: one may end in the middle of a frame or hold
      // several. The text is therefore collected and cut at each blank line, and an unfinished
      // rest waits for the next chunk.
      buffer.append(data, len);
      // The first bytes show that the stream is open. The flag keeps later chunks from setting the
      // promise a second time, which would throw.
      if (!signalled) {
        signalled = true;
        subscribed.set_value();
      }
      for (auto pos = buffer.find("\n\n"); pos != std::string::npos; pos = buffer.find("\n\n")) {
        std::string frame = buffer.substr(0, pos);
        buffer.erase(0, pos + 2);
        if (!frame.starts_with("event: updater-progress\ndata: ")) continue;
        events.push_back(TJson::parse(frame.substr(frame.find("data: ") + 6)));
        // Returning false makes the client drop the connection. This is what ends the request,
        // since an event stream has no end of its own.
        if (events.back()["event"] == "Finished") return false;
      }
      return true;
    });
    return events;
  });
}

TEST_F(UpdaterRoad, InstallsASignedNewerVersionKeepingTheModeAndRestartsWithTheSameArguments) {
  // The restarted image starts the real program again, from a copy outside the program folder.
  fs::path again = dir_.path() / "kestrav-again";
  fs::copy_file(KESTRAV_UPDATE_HOST, again);
  fs::permissions(again, fs::perms(0755), fs::perm_options::replace);
  fs::path package = server_->served() / "good" / "kestrav-1.4.2";
  // The package is written before it is signed, as the signature covers its bytes. The current
  // program is a binary and this one a script, so the two are easy to tell apart afterwards.
  write_file(package, new_version(again));
  server_->publish("good", "1.4.2", server_->origin() + "/good/kestrav-1.4.2", server_->sign(package));

  auto p = start("good");
  ASSERT_TRUE(p->ready());
  auto configured = p->shell_call("updater", "configured");
  ASSERT_TRUE(configured.ok()) << configured.error();
  EXPECT_EQ(configured.value, true);
  auto checked = p->shell_call("updater", "check");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value["version"], "1.4.2");
  EXPECT_EQ(checked.value["current_version"], "1.4.1");
  EXPECT_EQ(checked.value["notes"], "Fixes");

  std::promise<void> subscribed;
  auto progress = follow_progress(p->port(), p->key(), subscribed);
  // The installation must not start before the stream is open, or the Started event could pass
  // unseen.
  subscribed.get_future().wait();
  auto installed = p->shell_call("updater", "download_and_install", {{"version", "1.4.2"}});
  ASSERT_TRUE(installed.ok()) << installed.error();
  auto events = progress.get();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.back()["event"], "Finished");
  std::uint64_t total = 0;
  for (const auto& e : events) {
    if (e["event"] == "Progress") total += e["chunk_length"].get<std::uint64_t>();
  }
  // Every byte of the package has to be reported exactly once in the progress events.
  EXPECT_EQ(total, read_file(package).size());

  EXPECT_EQ(read_file(program_file()), read_file(package));
  struct stat st {};
  ASSERT_EQ(stat(program_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kestrav"});

  // The restart runs the new program file in place, with the same arguments; the loopback
  // host's port and key go along in the environment, so the same address answers again.
  std::string old_key = p->key();
  EXPECT_TRUE(p->shell_call("process", "restart").ok());
  fs::path args = dir_.path() / "record.args";
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The shell creates the file before it has written to it, and the port file comes after that.
  // The pause gives it time to finish both.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_file(args), "--headless\n");
  EXPECT_EQ(read_file(dir_.path() / "record.port"), std::to_string(p->port()));
  bool back = false;
  // For up to 300 times 50 ms, about 15 seconds, calls may fail while the old program is gone and
  // the new one is still starting.
  for (int i = 0; i < 300 && !back; ++i) {
    back = p->call("list_active_tasks").ok();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(back) << "the restarted program does not answer with the same key";
  // The success above proves something only if other keys are turned away, so the restarted
  // program must still check the key.
  EXPECT_EQ(p->call("list_active_tasks", "{}", std::string(32, '0')).status, 403);
  EXPECT_EQ(p->terminate(), 0);
}

TEST_F(UpdaterRoad, UpToDateAndLegacySignatures) {
  // The signature is no real one and no package exists. Neither matters, as a version equal to the
  // running one is not offered.
  server_->publish("same", "1.4.1", server_->origin() + "/same/none", "x");
  auto p = start("same");
  auto checked = p->shell_call("updater", "check");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked.value.is_null());
  // An installation needs an offer from an earlier check. That check found nothing, so the request
  // is refused although it names the version in the manifest.
  auto refused = p->shell_call("updater", "download_and_install", {{"version", "1.4.1"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.error().find("check for updates first"), std::string::npos) << refused.error();
  p->terminate();

  // A signature over the file itself ("Ed") is accepted as well as one over its digest.
  fs::path package = server_->served() / "legacy" / "kestrav-1.5.0";
  write_file(package, "#!/bin/sh\nexit 0\n");
  server_->publish("legacy", "1.5.0", server_->origin() + "/legacy/kestrav-1.5.0", server_->sign(package, false, true));
  auto q = start("legacy");
  ASSERT_TRUE(q->shell_call("updater", "check").ok());
  auto installed = q->shell_call("updater", "download_and_install", {{"version", "1.5.0"}});
  EXPECT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(program_file()), read_file(package));
  q->terminate();
}

TEST_F(UpdaterRoad, BadUpdatesChangeNothing) {
  const std::string origin = server_->origin();
  struct Case {
    std::string name;
    bool fails_at_check;
    std::string error;  // a piece of the error text
  };
  // Each release is published from its own folder.
  auto make = [&](const std::string& name) {
    fs::path package = server_->served() / name / "kestrav-1.4.2";
    write_file(package, "#!/bin/sh\necho new\n");
    return package;
  };
  {
    // The signature itself is valid, but made with the second key, so its key id does not match
    // the configured one.
    auto pkg = make("wrong-key");
    server_->publish("wrong-key", "1.4.2", origin + "/wrong-key/kestrav-1.4.2", server_->sign(pkg, true));
  }
  {
    auto pkg = make("tampered");
    // Signing comes before the change, so the signature is sound and fits only the earlier
    // content.
    std::string sig = server_->sign(pkg);
    write_file(pkg, "#!/bin/sh\necho evil\n");
    server_->publish("tampered", "1.4.2", origin + "/tampered/kestrav-1.4.2", sig);
  }
  {
    // The trusted comment is covered only by the global signature.
    auto pkg = make("bad-global");
    std::string sig = server_->sign(pkg);
    // The replacement has the same 15 characters, so the rest of the signature file stays as it
    // was and only the text of the trusted comment differs.
    sig.replace(sig.find("kestrav release"), 15, "kestrav RELEASE");
    server_->publish("bad-global", "1.4.2", origin + "/bad-global/kestrav-1.4.2", sig);
  }
  {
    auto pkg = make("plain-http");
    server_->publish("plain-http", "1.4.2",
                     "http://127.0.0.1:" + std::to_string(server_->port()) + "/plain-http/kestrav-1.4.2",
                     server_->sign(pkg));
  }
  {
    // A redirect from https to plain http is not followed.
    auto pkg = make("redirect");
    // The manifest names an https address, so the check accepts it. The switch to plain http
    // appears only when the download is redirected.
    server_->publish("redirect", "1.4.2", origin + "/redirect/moved", server_->sign(pkg));
    write_file(
        server_->served() / "redirects.json",
        TJson{{"/redirect/moved", "http://127.0.0.1:" + std::to_string(server_->port()) + "/redirect/kestrav-1.4.2"}}
            .dump());
  }
  {
    auto pkg = make("missing");
    server_->publish("missing", "1.4.2", origin + "/missing/gone", server_->sign(pkg));
  }
  // The notes alone take 70 * 1024 = 71680 bytes, above the limit of 65536, so the manifest is
  // refused for its size.
  write_file(server_->served() / "huge" / "kestrav" / "latest.json",
             TJson{{"version", "1.4.2"}, {"notes", std::string(70 * 1024, 'x')}}.dump());

  const std::vector<Case> cases = {
      {"wrong-key", false, "not with the updater's key"},
      {"tampered", false, "does not match the downloaded file"},
      {"bad-global", false, "global signature is not valid"},
      {"plain-http", true, "not https"},
      {"redirect", false, "download of"},
      {"missing", false, "404"},
      {"huge", true, "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start(c.name);
    auto checked = p->shell_call("updater", "check");
    if (c.fails_at_check) {
      ASSERT_EQ(checked.status, 400);
      EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    } else {
      ASSERT_TRUE(checked.ok()) << checked.error();
      // For these cases the check succeeds even with a bad signature: the signature is judged
      // during the installation, not when the update is offered.
      auto installed = p->shell_call("updater", "download_and_install", {{"version", "1.4.2"}});
      ASSERT_EQ(installed.status, 400);
      EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    }
    // Runs after each case while the program is still up, so one bad update cannot hide behind the
    // next.
    expect_untouched();
    EXPECT_EQ(p->terminate(), 0);
  }
  // The signature's key id and global signature are checked before anything is downloaded.
  auto requests = server_->requests();
  // The tampered release is not in this list because a file has to be downloaded before its
  // content can be compared with the signature.
  for (const char* never : {"/wrong-key/kestrav-1.4.2", "/bad-global/kestrav-1.4.2", "/plain-http/kestrav-1.4.2"}) {
    EXPECT_EQ(std::count(requests.begin(), requests.end(), never), 0) << never;
  }
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/redirect/kestrav-1.4.2"), 0);
}

TEST_F(UpdaterRoad, AProgramFolderThatCannotBeWrittenFailsBeforeTheDownload) {
  fs::path package = server_->served() / "locked" / "kestrav-1.4.2";
  write_file(package, "#!/bin/sh\n");
  server_->publish("locked", "1.4.2", server_->origin() + "/locked/kestrav-1.4.2", server_->sign(package));
  auto p = start("locked");
  // The check comes before the folder is locked, so that the later failure is about the folder and
  // not about a missing offer.
  ASSERT_TRUE(p->shell_call("updater", "check").ok());
  // As root the permission bits do not stop a write; the immutable attribute does.
  bool locked = false;
  if (geteuid() == 0) {
    auto ran = platform::run_captured({"chattr", "+i", install_dir().string()}, std::chrono::seconds(10));
    // Some file systems do not support the attribute, and chattr may be absent. Either way the
    // test is skipped.
    locked = ran && ran->exit_status == 0;
  } else {
    fs::permissions(install_dir(), fs::perms(0555), fs::perm_options::replace);
    locked = true;
  }
  if (!locked) GTEST_SKIP() << "cannot make a folder unwritable here";
  auto installed = p->shell_call("updater", "download_and_install", {{"version", "1.4.2"}});
  // The lock is lifted before any assertion, because a failed ASSERT leaves the test at once and
  // the folder would stay locked.
  if (geteuid() == 0) {
    (void)platform::run_captured({"chattr", "-i", install_dir().string()}, std::chrono::seconds(10));
  } else {
    fs::permissions(install_dir(), fs::perms(0755), fs::perm_options::replace);
  }
  ASSERT_EQ(installed.status, 400);
  EXPECT_NE(installed.error().find("cannot write to the program folder"), std::string::npos) << installed.error();
  auto requests = server_->requests();
  // The folder is tried before the network is used, so the package must not appear among the
  // requests.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/locked/kestrav-1.4.2"), 0);
  expect_untouched();
  p->terminate();
}

TEST(UpdaterRoadBuiltIn, TheProgramHasNoOverrideOfEndpointOrKey) {
  // The real program ignores the test executable's variables: a build without release values
  // says so, one with them goes to the compiled-in endpoint (unreachable here), never to the
  // address in the environment.
  ProgramOptions o;
  o.env["KESTRAV_TEST_UPDATER_ENDPOINT"] = "https://127.0.0.1:1/kestrav/latest.json";
  o.env["KESTRAV_TEST_UPDATER_PUBKEY"] = "a2V5";
  Program p(o);
  ASSERT_TRUE(p.ready());
  const auto built_in = shell::built_in_updater_settings();
  auto configured = p.shell_call("updater", "configured");
  ASSERT_TRUE(configured.ok()) << configured.error();
  EXPECT_EQ(configured.value, built_in.configured());
  auto checked = p.shell_call("updater", "check", TJson::object(), 60);
  ASSERT_EQ(checked.status, 400);
  // An attempt to reach the address from the environment would name it in the error, so its
  // absence shows that the variable was ignored.
  EXPECT_EQ(checked.error().find("127.0.0.1:1"), std::string::npos) << checked.error();
  if (!built_in.configured()) {
    EXPECT_EQ(checked.error(), shell::kUpdatesNotConfigured);
  } else {
    const std::string host = built_in.endpoint.substr(8, built_in.endpoint.find('/', 8) - 8);
    EXPECT_NE(checked.error().find(host), std::string::npos) << checked.error();
  }
}

TEST(UpdaterRoadBuiltIn, AHostWithoutReleaseValuesNeverGoesToTheNetwork) {
  // The update tests' program with no endpoint and no key given: not configured.
  ProgramOptions o;
  // This executable does read the test variables, but none is set here, and unset ones arrive as
  // empty strings. It therefore behaves like a build without release values.
  o.binary = KESTRAV_UPDATE_HOST;
  Program p(o);
  ASSERT_TRUE(p.ready());
  auto configured = p.shell_call("updater", "configured");
  ASSERT_TRUE(configured.ok()) << configured.error();
  EXPECT_EQ(configured.value, false);
  auto checked = p.shell_call("updater", "check");
  ASSERT_EQ(checked.status, 400);
  EXPECT_EQ(checked.error(), shell::kUpdatesNotConfigured);
}

}  // namespace
}  // namespace kestrav
