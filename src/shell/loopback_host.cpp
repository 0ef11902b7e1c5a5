// The loopback host: the bridge over HTTP on 127.0.0.1, for machines without a display and for
// end-to-end tests in a real browser. The window "main" is virtual here.

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "shell/bridge.h"
#include "shell/host.h"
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
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

class LoopbackApp final : public App {
 public:
  LoopbackApp() : window_(*this) {}

  void emit(std::string_view event, const Json& payload) override {
    std::string frame =
        fmt::format("event: {}\ndata: {}\n\n", event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(subs_mu_);
    for (auto& sub : subs_) {
      std::lock_guard l(sub->mu);
      sub->queue.push_back(frame);
      sub->cv.notify_one();
    }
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

  std::shared_ptr<Subscriber> subscribe(std::string stream) {
    auto sub = std::make_shared<Subscriber>();
    sub->stream = std::move(stream);
    std::lock_guard lock(subs_mu_);
    subs_.push_back(sub);
    return sub;
  }

  // Whether a page's stream is connected now.
  bool has_stream(std::string_view stream) {
    std::lock_guard lock(subs_mu_);
    for (auto& sub : subs_) {
      if (sub->stream == stream) return true;
    }
    return false;
  }

  // Sends one frame to the page's stream only (its newest connection); dropped when it is gone.
  void send_to(std::string_view stream, const std::string& frame) {
    std::lock_guard lock(subs_mu_);
    for (auto it = subs_.rbegin(); it != subs_.rend(); ++it) {
      auto& sub = *it;
      if (sub->stream != stream) continue;
      std::lock_guard l(sub->mu);
      sub->queue.push_back(frame);
      sub->cv.notify_one();
      return;
    }
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(subs_mu_);
    subs_.remove(sub);
  }

  void close_subscribers() {
    std::lock_guard lock(subs_mu_);
    for (auto& sub : subs_) {
      std::lock_guard l(sub->mu);
      sub->closed = true;
      sub->cv.notify_all();
    }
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
  std::list<std::shared_ptr<Subscriber>> subs_;
  std::mutex main_mu_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::optional<int> exit_code_;
};

std::map<std::string, std::string> lower_headers(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : req.headers) {
    std::string key = k;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[key] = v;
  }
  return out;
}

// Stream and call ids are short tokens the page makes.
bool valid_token(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

void write_response(httplib::Response& res, Response r) {
  res.status = r.status;
  for (auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(std::move(r.body), r.content_type.empty() ? "application/octet-stream" : r.content_type);
}

}  // namespace

App* running_app() { return g_running_app.load(); }
void set_running_app(App* app) { g_running_app.store(app); }

int run_loopback_host(const LoopbackOptions& options, const HostHooks& hooks) {
  LoopbackApp app;
  Bridge bridge(app, options.key.empty() ? make_launch_key() : options.key);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };

  int port = 0;
  std::string host_ok_ip, host_ok_name;

  // Once the loop has ended nothing more is served: a page that reconnects then (through a
  // kept-alive connection the server still reads) must not take this ending host for the next one.
  std::atomic<bool> closing{false};
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (closing) {
      res.status = 503;
      res.set_header("Connection", "close");
      res.set_content("shutting down", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (host != host_ok_ip && host != host_ok_name) {
      res.status = 403;
      res.set_content("forbidden host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Deferred results may come after the loop ended; they go nowhere then.
  struct CallSink {
    std::mutex mu;
    LoopbackApp* app = nullptr;
  };
  auto call_sink = std::make_shared<CallSink>();
  call_sink->app = &app;

  auto via_bridge = [&](const httplib::Request& req, httplib::Response& res) {
    Request r{req.method, req.path, lower_headers(req), req.body};
    // A call from a page whose event stream is open is answered at once; its result follows on
    // that stream, so that long calls never hold the browser's few connections.
    std::string stream = r.header("x-kestrav-stream");
    std::string call = r.header("x-kestrav-call");
    if (req.method == "POST" && Bridge::is_call(r.path) && valid_token(stream) && valid_token(call) &&
        bridge.key_matches(r.header("x-kestrav-key")) && bridge.origin_allowed(r.header("origin")) &&
        app.has_stream(stream)) {
      bridge.handle(r, [call_sink, stream, call](Response out) {
        Json result = {{"call", call}, {"status", out.status}, {"body", out.body}};
        std::lock_guard lock(call_sink->mu);
        if (!call_sink->app) return;
        call_sink->app->send_to(stream, fmt::format("event: {}\ndata: {}\n\n", kCallResultEvent,
                                                    result.dump(-1, ' ', false, Json::error_handler_t::replace)));
      });
      res.status = 202;
      res.set_content(Json{{"call", call}}.dump(), "application/json");
      return;
    }
    std::promise<Response> answered;
    auto fut = answered.get_future();
    bridge.handle(r, [&answered](Response out) { answered.set_value(std::move(out)); });
    write_response(res, fut.get());
  };
  server.Post(R"(/ipc/.*)", via_bridge);
  server.Get(R"(/events)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!bridge.key_matches(req.get_param_value("key"))) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return;
    }
    std::string stream = req.get_param_value("stream");
    auto sub = app.subscribe(valid_token(stream) ? stream : std::string());
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(sub->mu);
          sub->cv.wait_for(lock, std::chrono::seconds(15), [&] { return sub->closed || !sub->queue.empty(); });
          if (sub->closed) return false;
          if (sub->queue.empty()) {
            std::string ping = ": ping\n\n";
            lock.unlock();
            return sink.write(ping.data(), ping.size());
          }
          std::string frames;
          while (!sub->queue.empty()) {
            frames += sub->queue.front();
            sub->queue.pop_front();
          }
          lock.unlock();
          return sink.write(frames.data(), frames.size());
        },
        [&app, sub](bool) { app.unsubscribe(sub); });
  });
  server.Get(R"(.*)", via_bridge);
  server.Post(R"(.*)", via_bridge);

  if (options.port > 0) {
    if (!server.bind_to_port("127.0.0.1", options.port)) {
      std::fprintf(stderr, ": cannot listen on 127.0.0.1:%d\n", options.port);
      return 1;
    }
    port = options.port;
  } else {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, ": cannot listen on 127.0.0.1\n");
      return 1;
    }
  }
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

  std::atomic<bool> listener_done{false};
  std::thread listener([&] {
    server.listen_after_bind();
    listener_done = true;
  });
  // The line promises a server that answers, and stop() only reaches a server that runs: wait
  // until the accept loop is up.
  while (!server.is_running() && !listener_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  while (!listener_done) {
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  listener.join();
  set_running_app(nullptr);
  return code;
}

}  // namespace kestrav::shell
