// The loopback host: the bridge over HTTP on 127.0.0.1, for machines without a display and for
// end-to-end tests in a real browser. The window "main" is virtual here.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "modules/file_organizer/text_files.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "shell/bridge.h"
#include "shell/host.h"
#include "shell/loopback_server.h"
#include "shell/shell_ops.h"

namespace kestrav::shell {
namespace {

std::atomic<App*> g_running_app{nullptr};

// The event that carries a deferred call's result to its page.
constexpr std::string_view kCallResultEvent = "kestrav:ipc";

// A window without pixels: it only records its state.
class VirtualWindow final : public Window {
 public:
  explicit VirtualWindow(App& app) : app_(app) {}
  std::string label() const override { return "main"; }
  Status minimize() override {
    std::lock_guard l(mu_);
    minimized_ = true;
    return {};
  }
  std::expected<bool, std::string> is_maximized() override {
    std::lock_guard l(mu_);
    return maximized_;
  }
  Status maximize() override {
    set_maximized(true);
    return {};
  }
  Status unmaximize() override {
    set_maximized(false);
    return {};
  }
  Status close() override {
    // Closing the last window ends the program.
    app_.exit(0);
    return {};
  }
  Status set_focus() override {
    std::lock_guard l(mu_);
    focused_ = true;
    return {};
  }
  Status unminimize() override {
    std::lock_guard l(mu_);
    minimized_ = false;
    return {};
  }
  Status show() override {
    std::lock_guard l(mu_);
    visible_ = true;
    return {};
  }
  Status set_icon(const unsigned char*, int, int) override { return {}; }

 private:
  // A change of state is announced as a window would announce its new size.
  void set_maximized(bool on) {
    bool changed;
    {
      std::lock_guard l(mu_);
      changed = maximized_ != on;
      maximized_ = on;
    }
    if (changed) app_.emit(kWindowResizedEvent, Json::object());
  }

  App& app_;
  std::mutex mu_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool focused_ = true;
  bool visible_ = true;
};

struct Subscriber {
  std::string stream;  // the page's stream id, or empty
  std::shared_ptr<loopback::EventSink> sink;
};

class LoopbackApp final : public App {
 public:
  LoopbackApp() : window_(*this) {}

  void emit(std::string_view event, const Json& payload) override {
    std::string frame =
        fmt::format("event: {}\ndata: {}\n\n", event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(subs_mu_);
    for (auto& sub : subs_) sub.sink->send(frame);
  }

  Window* window(std::string_view label) override { return label == "main" ? &window_ : nullptr; }

  void post_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(main_mu_);
      main_queue_.push_back(std::move(fn));
    }
    main_cv_.notify_one();
  }

  void exit(int code) override {
    {
      std::lock_guard lock(main_mu_);
      if (!exit_code_) exit_code_ = code;
    }
    main_cv_.notify_one();
  }

  void subscribe(std::string stream, std::shared_ptr<loopback::EventSink> sink) {
    std::lock_guard lock(subs_mu_);
    subs_.push_back(Subscriber{std::move(stream), std::move(sink)});
  }

  // Whether a page's stream is connected now.
  bool has_stream(std::string_view stream) {
    std::lock_guard lock(subs_mu_);
    for (auto& sub : subs_) {
      if (sub.stream == stream) return true;
    }
    return false;
  }

  // Sends one frame to the page's stream only (its newest connection); dropped when it is gone.
  void send_to(std::string_view stream, const std::string& frame) {
    std::lock_guard lock(subs_mu_);
    for (auto it = subs_.rbegin(); it != subs_.rend(); ++it) {
      if (it->stream != stream) continue;
      it->sink->send(frame);
      return;
    }
  }

  void unsubscribe(const std::shared_ptr<loopback::EventSink>& sink) {
    std::lock_guard lock(subs_mu_);
    subs_.remove_if([&](const Subscriber& s) { return s.sink == sink; });
  }

  // Once the loop has ended no event goes out any more.
  void close_subscribers() {
    std::lock_guard lock(subs_mu_);
    subs_.clear();
  }

  // Runs main-thread jobs until exit() is called; returns the exit code.
  int loop() {
    std::unique_lock lock(main_mu_);
    for (;;) {
      main_cv_.wait(lock, [&] { return exit_code_.has_value() || !main_queue_.empty(); });
      while (!main_queue_.empty()) {
        auto fn = std::move(main_queue_.front());
        main_queue_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
      }
      if (exit_code_) return *exit_code_;
    }
  }

 private:
  VirtualWindow window_;
  std::mutex subs_mu_;
  std::list<Subscriber> subs_;
  std::mutex main_mu_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::optional<int> exit_code_;
};

// Stream and call ids are short tokens the page makes.
bool valid_token(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// The largest bodies the page sends carry documents: a whole text file for write_text_file (at
// most the 64 MiB that read_text_file hands out) and the configuration document for config_import.
// As a JSON string a text grows at most twice over by its escapes (line breaks, tabs, quotes and
// backslashes become two characters; only control characters that no text holds take six), plus
// room for the path and the envelope.
constexpr std::uint64_t kCallBodyLimit = 2 * file_organizer::kMaxTextFileBytes + (1u << 20);
// The shell's operations take a few short arguments (a target, a dialog's options).
constexpr std::uint64_t kShellBodyLimit = 1u << 20;
// Nothing else takes a body: the page's files are only fetched.
constexpr std::uint64_t kOtherBodyLimit = 64u << 10;

// The I/O threads only parse and write; every call runs on the runtime's pools.
constexpr int kIoThreads = 2;

}  // namespace

App* running_app() { return g_running_app.load(); }
void set_running_app(App* app) { g_running_app.store(app); }

int run_loopback_host(const LoopbackOptions& options, const HostHooks& hooks) {
  // Every connection is a descriptor: take all the host may have (the soft limit is often 1,024).
  (void)platform::raise_open_file_limit();

  LoopbackApp app;
  Bridge bridge(app, options.key.empty() ? make_launch_key() : options.key);
  std::string host_ok_ip, host_ok_name;

  // Once the loop has ended nothing more is served: a page that reconnects then (through a
  // kept-alive connection the server still reads) must not take this ending host for the next one.
  std::atomic<bool> closing{false};

  // Deferred results may come after the loop ended; they go nowhere then.
  struct CallSink {
    std::mutex mu;
    LoopbackApp* app = nullptr;
  };
  auto call_sink = std::make_shared<CallSink>();
  call_sink->app = &app;

  // Calls handed to the workers: none enters the bridge once the host is ending, and the host
  // does not end while one is still inside it.
  struct Calls {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int inside = 0;
  };
  // Shared with the jobs: one that a worker starts only after the host ended still finds it.
  auto calls = std::make_shared<Calls>();
  auto run_call = [&bridge, calls](const Request& request, std::function<void(Response)> done) {
    {
      std::lock_guard lock(calls->mu);
      if (!calls->open) return;
      ++calls->inside;
    }
    bridge.handle(request, std::move(done));
    std::lock_guard lock(calls->mu);
    --calls->inside;
    calls->cv.notify_all();
  };

  loopback::ServerHooks server_hooks;
  // Judged on the header alone, before any byte of a body is read.
  server_hooks.admit = [&](const loopback::RequestHead& head) -> loopback::Verdict {
    if (closing) return loopback::Verdict::refuse(503, "shutting down");
    const std::string host = head.header("host");
    if (host != host_ok_ip && host != host_ok_name) return loopback::Verdict::refuse(403, "forbidden host");
    if (head.method == "GET" && head.path == "/events") {
      auto key = head.query.find("key");
      if (key == head.query.end() || !bridge.key_matches(key->second)) {
        return loopback::Verdict::refuse(403, "forbidden");
      }
      return loopback::Verdict::event_stream();
    }
    if (Bridge::is_call(head.path)) {
      // Any other method is answered by the bridge.
      if (head.method != "POST") return loopback::Verdict::read_body(kOtherBodyLimit);
      if (!bridge.key_matches(head.header("x-kestrav-key"))) return loopback::Verdict::refuse(403, "forbidden");
      if (!bridge.origin_allowed(head.header("origin"))) return loopback::Verdict::refuse(403, "forbidden origin");
      return loopback::Verdict::read_body(head.path.starts_with("/ipc/") ? kCallBodyLimit : kShellBodyLimit);
    }
    return loopback::Verdict::read_body(kOtherBodyLimit);
  };
  server_hooks.serve = [&](Request request, loopback::Answer answer) {
    auto shared = std::make_shared<Request>(std::move(request));
    auto& workers = runtime::Runtime::get().workers();
    // A call from a page whose event stream is open is answered at once; its result follows on
    // that stream, so that long calls never hold the browser's few connections.
    std::string stream = shared->header("x-kestrav-stream");
    std::string call = shared->header("x-kestrav-call");
    if (shared->method == "POST" && Bridge::is_call(shared->path) && valid_token(stream) && valid_token(call) &&
        bridge.key_matches(shared->header("x-kestrav-key")) && bridge.origin_allowed(shared->header("origin")) &&
        app.has_stream(stream)) {
      answer(Response{202, "application/json", Json{{"call", call}}.dump(), {}});
      (void)workers.submit([run_call, shared, call_sink, stream, call] {
        run_call(*shared, [call_sink, stream, call](Response out) {
          Json result = {{"call", call}, {"status", out.status}, {"body", out.body}};
          std::lock_guard lock(call_sink->mu);
          if (!call_sink->app) return;
          call_sink->app->send_to(stream, fmt::format("event: {}\ndata: {}\n\n", kCallResultEvent,
                                                      result.dump(-1, ' ', false, Json::error_handler_t::replace)));
        });
      });
      return;
    }
    if (!workers.submit([run_call, shared, answer] { run_call(*shared, answer); })) {
      answer(Response{503, "text/plain", "shutting down", {}});
    }
  };
  server_hooks.stream_opened = [&app](const loopback::RequestHead& head,
                                      const std::shared_ptr<loopback::EventSink>& sink) {
    auto stream = head.query.find("stream");
    app.subscribe(stream != head.query.end() && valid_token(stream->second) ? stream->second : std::string(), sink);
  };
  server_hooks.stream_closed = [&app](const std::shared_ptr<loopback::EventSink>& sink) { app.unsubscribe(sink); };

  loopback::Server server(std::move(server_hooks));
  auto bound = server.listen(options.port);
  if (!bound) {
    if (options.port > 0)
      std::fprintf(stderr, ": cannot listen on 127.0.0.1:%d\n", options.port);
    else
      std::fprintf(stderr, ": cannot listen on 127.0.0.1\n");
    return 1;
  }
  const int port = *bound;
  host_ok_ip = fmt::format("127.0.0.1:{}", port);
  host_ok_name = fmt::format("localhost:{}", port);
  bridge.set_origins({"http://" + host_ok_ip, "http://" + host_ok_name});

  set_running_app(&app);

  // Ready: the window "main" exists; the set-up step runs before any command is served.
  if (hooks.setup) {
    auto s = hooks.setup(app);
    if (!s) {
      set_running_app(nullptr);
      throw std::runtime_error(s.error());
    }
  }

  // The line promises a server that answers: it is printed once the server accepts.
  server.start(kIoThreads);
  std::printf("kestrav: listening on http://127.0.0.1:%d/#key=%s\n", port, bridge.key().c_str());
  std::fflush(stdout);
  if (hooks.on_listening) hooks.on_listening(port, bridge.key());

  int code = app.loop();
  closing = true;

  if (hooks.on_exit) hooks.on_exit(app);
  {
    std::lock_guard lock(call_sink->mu);
    call_sink->app = nullptr;
  }
  app.close_subscribers();
  {
    std::unique_lock lock(calls->mu);
    calls->open = false;
    calls->cv.wait(lock, [&] { return calls->inside == 0; });
  }
  // Answers already given (the call that ended the loop, for one) still go out.
  server.stop();
  set_running_app(nullptr);
  return code;
}

}  // namespace kestrav::shell
