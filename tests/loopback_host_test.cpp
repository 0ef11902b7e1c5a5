// The loopback host: events reach every subscriber in order, as one JSON line each; and, from
// outside through raw sockets, how it holds against hostile pages and clients: refusals before
// any body byte is read, the limits and their statuses, deadlines, idle and slow connections
// beside the page's own calls, closed event streams, pipelining, and memory after all of it.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <httplib.h>

#include "async_task/task_registry.h"
#include "shell/host.h"
#include "shell/loopback_server.h"
#include "support/program.h"

using namespace kestrav;
using kestrav::testing::Program;
using kestrav::testing::TJson;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct HostRun {
  std::promise<std::pair<int, std::string>> listening;
  std::promise<shell::App*> app;
  std::thread thread;
  int code = -1;

  HostRun() {
    thread = std::thread([this] {
      shell::HostHooks hooks;
      hooks.setup = [this](shell::App& a) -> shell::Status {
        app.set_value(&a);
        return {};
      };
      hooks.on_listening = [this](int port, const std::string& key) { listening.set_value({port, key}); };
      code = shell::run_loopback_host({}, hooks);
    });
  }
  ~HostRun() {
    if (thread.joinable()) thread.join();
  }
};

// Reads the event stream until `count` events have arrived.
std::vector<std::string> read_events(int port, const std::string& key, std::size_t count,
                                     std::promise<void>& subscribed) {
  std::vector<std::string> events;
  std::string buffer;
  bool signalled = false;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  client.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t len) {
    buffer.append(data, len);
    if (!signalled) {
      signalled = true;
      subscribed.set_value();
    }
    for (auto pos = buffer.find("\n\n"); pos != std::string::npos; pos = buffer.find("\n\n")) {
      std::string frame = buffer.substr(0, pos);
      buffer.erase(0, pos + 2);
      if (frame.starts_with("event: ")) events.push_back(frame);
    }
    return events.size() < count;
  });
  return events;
}

// One TCP connection to 127.0.0.1, written and read byte for byte.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }

  // False once the peer no longer takes bytes.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads into `text` until `done(text)` holds, the peer closes or `timeout` passes.
  void read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (!done(text) && !eof) {
      auto left = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof = true;
        return;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Whether the peer closed the connection within `timeout` (whatever it sent before is kept).
  bool closed_within(std::chrono::milliseconds timeout) {
    read_until([](const std::string&) { return false; }, timeout);
    return eof;
  }

  std::string text;  // everything read so far, less what take_answer took
  bool eof = false;

 private:
  int fd_ = -1;
};

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Takes one whole answer with a Content-Length body (none for HEAD) off the front of `text`.
std::optional<Answer> take_answer(std::string& text, bool head_request = false) {
  auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  Answer a;
  std::string head = text.substr(0, end);
  if (head.size() < 12 || !head.starts_with("HTTP/1.")) return std::nullopt;
  a.status = std::stoi(head.substr(9, 3));
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers[name] = value;
    }
    pos = next;
  }
  std::size_t length = 0;
  if (!head_request && a.headers.count("content-length")) length = std::stoul(a.headers["content-length"]);
  if (a.status == 100) length = 0;
  if (text.size() < end + 4 + length) return std::nullopt;
  a.body = text.substr(end + 4, length);
  text.erase(0, end + 4 + length);
  return a;
}

// Reads one answer off the connection.
std::optional<Answer> read_answer(Raw& raw, std::chrono::milliseconds timeout = 30s, bool head_request = false) {
  std::optional<Answer> a;
  raw.read_until(
      [&](const std::string& text) {
        std::string copy = text;
        return take_answer(copy, head_request).has_value();
      },
      timeout);
  return take_answer(raw.text, head_request);
}

std::string host_of(const Program& p) { return "127.0.0.1:" + std::to_string(p.port()); }

std::string post_head(const Program& p, const std::string& path, const std::string& extra, std::uint64_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host_of(p) + "\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string call_request(const Program& p, const std::string& path, const std::string& body,
                         const std::string& extra = "") {
  return post_head(p, path, "X-Kestrav-Key: " + p.key() + "\r\n" + extra, body.size()) + body;
}

// The program's resident memory in KiB, from /proc.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// One program for the black-box tests of this file, ended within the test run so that a sanitizer
// report of the program at its exit still fails it.
class SharedProgram : public ::testing::Environment {
 public:
  void TearDown() override { program.reset(); }
  std::unique_ptr<Program> program;
};
SharedProgram* const shared =
    static_cast<SharedProgram*>(::testing::AddGlobalTestEnvironment(std::make_unique<SharedProgram>().release()));

Program& shared_program() {
  if (!shared->program) shared->program = std::make_unique<Program>();
  return *shared->program;
}

}  // namespace

TEST(LoopbackHost, ProgressEventsReachEverySubscriber) {
  HostRun run;
  auto [port, key] = run.listening.get_future().get();
  shell::App* app = run.app.get_future().get();

  std::promise<void> sub1, sub2;
  auto f1 = std::async(std::launch::async, [&, port = port, key = key] { return read_events(port, key, 2, sub1); });
  auto f2 = std::async(std::launch::async, [&, port = port, key = key] { return read_events(port, key, 2, sub2); });
  sub1.get_future().wait();
  sub2.get_future().wait();

  emit_progress(*app, ProgressEvent{"t1", 1, 2, 3, 4, "hashing"});
  emit_progress(*app, ProgressEvent{"t1", 2, 2, 4, 4, "done"});

  const std::string first =
      "event: progress_event\ndata: "
      R"({"task_id":"t1","processed_bytes":1,"total_bytes":2,"processed_files":3,"total_files":4,"stage":"hashing"})";
  for (auto* f : {&f1, &f2}) {
    auto events = f->get();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], first);
    EXPECT_NE(events[1].find(R"("stage":"done")"), std::string::npos);
  }
  app->exit(0);
  run.thread.join();
  EXPECT_EQ(run.code, 0);
}

TEST(LoopbackHost, EmitWithoutSubscribersIsHarmless) {
  HostRun run;
  run.listening.get_future().get();
  shell::App* app = run.app.get_future().get();
  emit_progress(*app, ProgressEvent{"x", 0, 0, 0, 0, "done"});
  app->exit(3);
  run.thread.join();
  EXPECT_EQ(run.code, 3);
}

TEST(LoopbackHost, RefusesOnTheHeaderAloneWithoutReadingTheBody) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const std::uint64_t big = 100ull << 20;  // announced, never sent
  const std::string key = "X-Kestrav-Key: " + p.key() + "\r\n";
  std::string wrong_key = p.key();
  wrong_key[0] = wrong_key[0] == '0' ? '1' : '0';
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key, a foreign page", post_head(p, "/ipc/set_preference", "Origin: http://evil.example\r\n", big), 403},
      {"a wrong key", post_head(p, "/ipc/set_preference", "X-Kestrav-Key: " + wrong_key + "\r\n", big), 403},
      {"the key from a foreign origin", post_head(p, "/ipc/set_preference", key + "Origin: null\r\n", big), 403},
      {"a shell operation without the key", post_head(p, "/shell/app/version", "", big), 403},
      {"the key with Expect: 100-continue, wrong key",
       post_head(p, "/ipc/set_preference", "Expect: 100-continue\r\nX-Kestrav-Key: " + wrong_key + "\r\n", big), 403},
      {"a foreign host",
       "POST /ipc/set_preference HTTP/1.1\r\nHost: evil.example\r\n" + key + "Content-Length: 104857600\r\n\r\n", 403},
      {"a call body over the limit", post_head(p, "/ipc/write_text_file", key, 200ull << 20), 413},
      {"a shell body over its smaller limit", post_head(p, "/shell/app/version", key, 2ull << 20), 413},
      {"a page request body over its limit",
       "POST / HTTP/1.1\r\nHost: " + host_of(p) + "\r\nContent-Length: 1048576\r\n\r\n", 413},
      {"two equal lengths",
       post_head(p, "/ipc/list_active_tasks", key + "Content-Length: 2\r\n", 2), 400},
      {"two different lengths", post_head(p, "/ipc/list_active_tasks", key + "Content-Length: 7\r\n", 2), 400},
      {"a length list", post_head(p, "/ipc/list_active_tasks", key + "Content-Length: 2, 2\r\n", 2), 400},
      {"a coding other than chunked",
       "POST /ipc/list_active_tasks HTTP/1.1\r\nHost: " + host_of(p) + "\r\n" + key +
           "Transfer-Encoding: gzip\r\n\r\n",
       400},
      {"a length beside chunked",
       "POST /ipc/list_active_tasks HTTP/1.1\r\nHost: " + host_of(p) + "\r\n" + key +
           "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n",
       400},
      {"two keys", post_head(p, "/ipc/list_active_tasks", key + key, 2), 400},
      {"an event stream with a wrong key",
       "GET /events?key=" + wrong_key + " HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    Raw raw(p.port());
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw.send(c.request)) << c.what;
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << c.what << ": no answer; read " << raw.text;
    EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
    EXPECT_EQ(answer->headers["x-content-type-options"], "nosniff") << c.what;
    EXPECT_EQ(answer->headers["connection"], "close") << c.what;
    // The connection ends after the refusal, though the body was never sent.
    EXPECT_TRUE(raw.closed_within(20s)) << c.what;
    EXPECT_EQ(raw.text, "") << c.what << ": nothing follows the refusal";
  }
  // The program still serves.
  EXPECT_EQ(p.call("list_active_tasks").value, TJson::array());
}

TEST(LoopbackHost, ContinueOnlyForAnAdmittedRequest) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const std::string body = R"({"path":"/"})";
  Raw raw(p.port());
  ASSERT_TRUE(raw.send(post_head(p, "/ipc/check_path_exists", "Expect: 100-continue\r\nX-Kestrav-Key: " + p.key() + "\r\n",
                                 body.size())));
  auto go_on = read_answer(raw);
  ASSERT_TRUE(go_on) << raw.text;
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(raw.send(body));
  auto answer = read_answer(raw);
  ASSERT_TRUE(answer) << raw.text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "true");
}

TEST(LoopbackHost, HeaderAndChunkedBodyLimits) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const std::string key = "X-Kestrav-Key: " + p.key() + "\r\n";
  auto lines = [](int count, std::size_t size) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "X-Filler-" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
    return out;
  };
  {
    // 40 KiB of header lines are still a request.
    Raw raw(p.port());
    ASSERT_TRUE(raw.send(call_request(p, "/ipc/list_active_tasks", "{}", lines(40, 1000))));
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << raw.text;
    EXPECT_EQ(answer->status, 200);
  }
  {
    // 80 KiB are not.
    Raw raw(p.port());
    std::string request = post_head(p, "/ipc/list_active_tasks", key + lines(10, 8000), 2) + "{}";
    raw.send(request);  // the host may close before all of it is taken
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << raw.text.substr(0, 200);
    EXPECT_EQ(answer->status, 431);
  }
  {
    // A chunked shell body is cut off at its limit.
    Raw raw(p.port());
    raw.send("POST /shell/app/version HTTP/1.1\r\nHost: " + host_of(p) + "\r\n" + key +
             "Transfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (int i = 0; i < 40 && raw.send(chunk); ++i) {
    }
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << raw.text.substr(0, 200);
    EXPECT_EQ(answer->status, 413);
  }
  {
    // A chunked call body within its limit is served.
    Raw raw(p.port());
    raw.send("POST /ipc/check_path_exists HTTP/1.1\r\nHost: " + host_of(p) + "\r\n" + key +
             "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"pa\r\n8\r\nth\":\"/\"}\r\n0\r\n\r\n");
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << raw.text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "true");
  }
}

TEST(LoopbackHost, PipelinedRequestsAreAnsweredInOrder) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  Raw raw(p.port());
  // The first is the slowest to answer: a page, decoded from the program's store.
  ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n" +
                       call_request(p, "/ipc/check_path_exists", R"({"path":"/"})") +
                       call_request(p, "/ipc/check_path_exists", R"({"path":"/no/such/path/here"})") +
                       call_request(p, "/shell/app/version", "{}") +
                       call_request(p, "/ipc/list_active_tasks", "{}", "Connection: close\r\n")));
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 5; ++i) {
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << "answer " << i << " missing; read " << raw.text.substr(0, 300);
    got.emplace_back(answer->status, i == 0 ? answer->body.substr(0, 15) : answer->body);
  }
  EXPECT_EQ(got[0].first, 200);
  EXPECT_EQ(got[0].second, "<!doctype html>");
  EXPECT_EQ(got[1], std::make_pair(200, std::string("true")));
  EXPECT_EQ(got[2], std::make_pair(200, std::string("false")));
  EXPECT_EQ(got[3], std::make_pair(200, std::string("\"1.4.1\"")));
  EXPECT_EQ(got[4], std::make_pair(200, std::string("[]")));
  EXPECT_TRUE(raw.closed_within(20s));
}

TEST(LoopbackHost, EveryAnswerSaysNosniff) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  Raw raw(p.port());
  ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n"));
  auto page = read_answer(raw);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers["x-content-type-options"], "nosniff");
  EXPECT_NE(page->headers["content-security-policy"], "");
  EXPECT_EQ(page->headers["content-type"], "text/html");
  // HEAD names the length of the body it leaves out.
  ASSERT_TRUE(raw.send("HEAD / HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n"));
  auto head = read_answer(raw, 30s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers["x-content-type-options"], "nosniff");
  EXPECT_GT(std::stoul(head->headers["content-length"]), 100u);
  EXPECT_EQ(head->body, "");
  // A call's answer, an unknown command's and a refused method's.
  for (const auto& [request, status] : std::vector<std::pair<std::string, int>>{
           {call_request(p, "/ipc/list_active_tasks", "{}"), 200},
           {call_request(p, "/ipc/no_such_command", "{}"), 400},
           {"GET /ipc/list_active_tasks HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n", 405},
           {"DELETE /x HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n", 405}}) {
    ASSERT_TRUE(raw.send(request));
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, status) << request;
    EXPECT_EQ(answer->headers["x-content-type-options"], "nosniff") << request;
    EXPECT_EQ(answer->headers.count("access-control-allow-origin"), 0u) << request;
  }
  // The event stream's header.
  Raw events(p.port());
  ASSERT_TRUE(events.send("GET /events?key=" + p.key() + " HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n"));
  events.read_until([](const std::string& t) { return t.find(": connected") != std::string::npos; }, 30s);
  EXPECT_NE(events.text.find("Content-Type: text/event-stream\r\n"), std::string::npos) << events.text;
  EXPECT_NE(events.text.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << events.text;
}

TEST(LoopbackHost, DeferredCallsAnswerOnTheStreamAndAClosedStreamIsNoticedAtOnce) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const std::string deferred = "X-Kestrav-Stream: page-1\r\nX-Kestrav-Call: call-7\r\n";
  auto stream = std::make_unique<Raw>(p.port());
  ASSERT_TRUE(stream->send("GET /events?key=" + p.key() + "&stream=page-1 HTTP/1.1\r\nHost: " + host_of(p) +
                           "\r\n\r\n"));
  stream->read_until([](const std::string& t) { return t.find(": connected\n\n") != std::string::npos; }, 30s);
  ASSERT_NE(stream->text.find(": connected\n\n"), std::string::npos) << stream->text;

  // While the stream is open the call is taken at once; its result follows on the stream.
  {
    Raw raw(p.port());
    ASSERT_TRUE(raw.send(call_request(p, "/ipc/list_active_tasks", "{}", deferred)));
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 202);
    EXPECT_EQ(answer->body, R"({"call":"call-7"})");
    const std::string frame = "event: kestrav:ipc\ndata: {\"call\":\"call-7\",\"status\":200,\"body\":\"[]\"}\n\n";
    stream->read_until([&](const std::string& t) { return t.find(frame) != std::string::npos; }, 30s);
    EXPECT_NE(stream->text.find(frame), std::string::npos) << stream->text;
  }

  // Many streams that their clients close, the page's among them: each is gone as soon as its
  // client is, long before any ping would have found it out.
  {
    std::vector<std::unique_ptr<Raw>> others;
    for (int i = 0; i < 70; ++i) {
      others.push_back(std::make_unique<Raw>(p.port()));
      ASSERT_TRUE(others.back()->send("GET /events?key=" + p.key() + " HTTP/1.1\r\nHost: " + host_of(p) + "\r\n\r\n"));
    }
    for (auto& o : others) o->read_until([](const std::string& t) { return t.find(": connected") != std::string::npos; }, 30s);
  }
  auto closed_at = Clock::now();
  stream.reset();
  int status = 0;
  while (Clock::now() - closed_at < 10s) {
    Raw raw(p.port());
    ASSERT_TRUE(raw.send(call_request(p, "/ipc/list_active_tasks", "{}", deferred)));
    auto answer = read_answer(raw);
    ASSERT_TRUE(answer);
    status = answer->status;
    if (status == 200) {
      EXPECT_EQ(answer->body, "[]");
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200) << "a call for the closed stream was still deferred to it";
}

TEST(LoopbackHost, IdleAndSlowConnectionsDoNotHoldUpThePage) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  std::vector<std::unique_ptr<Raw>> idle, slow;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<Raw>(p.port()));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<Raw>(p.port()));
    ASSERT_TRUE(slow.back()->ok()) << i;
    slow.back()->send("POST /ipc/list_active_tasks HTTP/1.1\r\nHost: " + host_of(p) + "\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int line = 0; !done; ++line) {
      for (auto& s : slow) s->send("X-Slow-" + std::to_string(line) + ": a\r\n");
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  // The page's own calls, on connections of their own, are answered meanwhile.
  auto started = Clock::now();
  for (int i = 0; i < 20; ++i) {
    auto call_started = Clock::now();
    auto r = p.call("list_active_tasks");
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_LT(Clock::now() - call_started, 15s) << "call " << i << " waited behind the held connections";
  }
  EXPECT_LT(Clock::now() - started, 60s);
  done = true;
  trickle.join();
  // The held connections were never answered nor dropped before their deadline.
  int answered = 0;
  for (auto& i : idle) {
    i->read_until([](const std::string&) { return false; }, 1ms);
    if (!i->text.empty()) ++answered;
  }
  EXPECT_EQ(answered, 0);
}

// g++ says AddressSanitizer is on by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRAV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRAV_TEST_ASAN 1
#endif
#endif

TEST(LoopbackHost, MemoryStaysFlatAfterBigRefusedRequests) {
  // Under AddressSanitizer freed blocks are held back (up to 256 MiB) to catch later uses, so the
  // resident memory would measure that quarantine rather than the host: this program runs without
  // it (each of the 80,000 reads that drain the refused bodies frees a small block).
  kestrav::testing::ProgramOptions options;
#if defined(KESTRAV_TEST_ASAN)
  const std::string given = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  options.env["ASAN_OPTIONS"] =
      given + (given.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#endif
  Program p(options);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // Settle the start-up's own allocations first.
  for (int i = 0; i < 5; ++i) p.call("list_active_tasks");
  std::this_thread::sleep_for(500ms);
  const long before = rss_kib(p.pid());
  ASSERT_GT(before, 0);

  const std::string body_mib(1 << 20, 'x');
  // The request goes out from a thread of its own while the answer is read, so that the answer is
  // in hand before the host closes on the rest.
  auto attempt = [&](const std::string& head, std::uint64_t body_mib_count, int status) {
    Raw raw(p.port());
    ASSERT_TRUE(raw.ok());
    std::thread sender([&] {
      if (!raw.send(head)) return;
      for (std::uint64_t i = 0; i < body_mib_count && raw.send(body_mib); ++i) {
      }
    });
    auto answer = read_answer(raw);
    sender.join();
    ASSERT_TRUE(answer) << head.substr(0, 120);
    EXPECT_EQ(answer->status, status) << head.substr(0, 120);
    raw.closed_within(20s);
  };
  const std::string key = "X-Kestrav-Key: " + p.key() + "\r\n";
  for (int round = 0; round < 3; ++round) {
    // 100 MiB from a foreign page, sent whole.
    attempt(post_head(p, "/ipc/get_preference", "Origin: http://evil.example\r\n", 100ull << 20), 100, 403);
    // 8,000 header lines of 8 KiB.
    std::string flood = "POST /ipc/get_preference HTTP/1.1\r\nHost: " + host_of(p) + "\r\n";
    for (int i = 0; i < 8000; ++i) flood += "X-Flood-" + std::to_string(i) + ": " + std::string(8000, 'h') + "\r\n";
    attempt(flood, 0, 431);
    // A body over the limit, with the key, announced and sent in part.
    attempt(post_head(p, "/ipc/write_text_file", key, 300ull << 20), 20, 413);
  }
  EXPECT_EQ(p.call("list_active_tasks").status, 200);
  const long after = rss_kib(p.pid());
  EXPECT_LT(after - before, 32 * 1024) << "RSS grew from " << before << " KiB to " << after << " KiB";
}

// The HTTP layer alone, with short deadlines.
namespace {

struct LayerRun {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::unique_ptr<shell::loopback::Server> server;
  int port = 0;

  explicit LayerRun(shell::loopback::Limits limits) {
    shell::loopback::ServerHooks hooks;
    hooks.admit = [](const shell::loopback::RequestHead& head) {
      if (head.path == "/events") return shell::loopback::Verdict::event_stream();
      return shell::loopback::Verdict::read_body(1 << 20);
    };
    hooks.serve = [](shell::Request r, shell::loopback::Answer answer) {
      answer(shell::Response{200, "text/plain", "got " + std::to_string(r.body.size()), {}});
    };
    hooks.stream_opened = [this](const shell::loopback::RequestHead&, const std::shared_ptr<shell::loopback::EventSink>&) {
      ++opened;
    };
    hooks.stream_closed = [this](const std::shared_ptr<shell::loopback::EventSink>&) { ++closed; };
    server = std::make_unique<shell::loopback::Server>(std::move(hooks), limits);
    port = server->listen(0).value_or(0);
    server->start(1);
  }
};

}  // namespace

TEST(LoopbackServer, AWholeRequestMustArriveWithinItsDeadline) {
  shell::loopback::Limits limits;
  limits.request_deadline = 2s;
  LayerRun run(limits);
  ASSERT_GT(run.port, 0);
  const std::string request = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'b');
  // A client that sends a byte every 200 ms never waits long for any one read, and still loses
  // the connection once the request's time is up.
  Raw slow(run.port);
  auto started = Clock::now();
  std::size_t sent = 0;
  while (sent < request.size() && !slow.closed_within(200ms)) {
    slow.send(request.substr(sent++, 1));
  }
  EXPECT_TRUE(slow.eof);
  EXPECT_LT(sent, request.size());
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_EQ(slow.text, "");
  // A connection that never sends anything goes the same way; a whole request is answered.
  Raw idle(run.port);
  EXPECT_TRUE(idle.closed_within(30s));
  Raw quick(run.port);
  quick.send(request);
  auto answer = read_answer(quick);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "got 40");
}

TEST(LoopbackServer, EventStreamsArePingedAndEndWithTheirClient) {
  shell::loopback::Limits limits;
  limits.ping_interval = 1s;
  LayerRun run(limits);
  ASSERT_GT(run.port, 0);
  {
    Raw stream(run.port);
    stream.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
    stream.read_until([](const std::string& t) { return t.find(": ping\n\n") != std::string::npos; }, 30s);
    EXPECT_NE(stream.text.find(": connected\n\n"), std::string::npos) << stream.text;
    EXPECT_NE(stream.text.find(": ping\n\n"), std::string::npos) << stream.text;
    EXPECT_EQ(run.opened.load(), 1);
    EXPECT_EQ(run.closed.load(), 0);
  }
  auto end = Clock::now() + 20s;
  while (run.closed.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run.closed.load(), 1);
}
