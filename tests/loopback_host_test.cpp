// The loopback host in process: events reach every subscriber in order, as one JSON line each.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <httplib.h>

#include "async_task/task_registry.h"
#include "shell/host.h"

using namespace kestrav;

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
