// The loopback host under load, from outside, over raw sockets:
//
//   bench_ipc_calls calls  PORT KEY CALLS THREADS        cheap calls, CALLS spread over THREADS at once
//   bench_ipc_calls fanout PORT KEY STREAMS EVENTS       STREAMS event streams each receiving EVENTS events
//   bench_ipc_calls held   PORT KEY IDLE SLOW CALLS      cheap calls while IDLE idle and SLOW slow
//                                                        connections are held open
//
// Prints one line of figures in microseconds: "p50 p99" (calls, held: and the count of calls that
// got no answer within 10 s, which count as 10 s; calls: then the time until every call had its
// answer), or "total" (fanout: from the first event sent to the last one received by every stream).

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCallTimeout = std::chrono::seconds(10);

int g_port = 0;
std::string g_key;

int connect_to(std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(g_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
      ::close(fd);
      return -1;
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    return false;
  }
  return true;
}

// Appends what arrives next; false on a timeout or close.
bool read_some(int fd, std::string& text, Clock::time_point end) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

// Reads until `text` holds `marker` (or the time runs out); false on a timeout or close.
bool read_until(int fd, std::string& text, const std::string& marker, Clock::time_point end) {
  while (text.find(marker) == std::string::npos) {
    if (!read_some(fd, text, end)) return false;
  }
  return true;
}

std::string host() { return "127.0.0.1:" + std::to_string(g_port); }

std::string call_request(const std::string& command, const std::string& body) {
  // A command name, or a whole path ("/shell/...").
  std::string path = command.starts_with('/') ? command : "/ipc/" + command;
  return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Kestrav-Key: " + g_key +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One call on a connection of its own, as a page's fetch makes it; microseconds, or the
// timeout's when it got no whole answer.
long one_call(const std::string& command, const std::string& body, bool& timed_out) {
  auto start = Clock::now();
  auto end = start + kCallTimeout;
  timed_out = true;
  int fd = connect_to(std::chrono::duration_cast<std::chrono::milliseconds>(kCallTimeout));
  if (fd >= 0) {
    std::string text;
    if (send_all(fd, call_request(command, body)) && read_until(fd, text, "\r\n\r\n", end)) {
      auto cl = text.find("Content-Length: ");
      if (cl == std::string::npos) cl = text.find("content-length: ");
      std::size_t length = cl == std::string::npos ? 0 : std::stoul(text.substr(cl + 16));
      std::size_t head = text.find("\r\n\r\n") + 4;
      while (text.size() < head + length && read_some(fd, text, end)) {
      }
      timed_out = text.size() < head + length || !text.starts_with("HTTP/1.1 200");
    }
    ::close(fd);
  }
  if (timed_out) return std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

long percentile(std::vector<long> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// CALLS cheap calls spread over THREADS threads that all start at once.
std::vector<long> parallel_calls(int calls, int threads, int& timeouts) {
  std::vector<long> times(static_cast<std::size_t>(calls));
  std::atomic<int> next{0}, lost{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = next++; i < calls; i = next++) {
        bool timed_out = false;
        times[static_cast<std::size_t>(i)] = one_call("list_active_tasks", "{}", timed_out);
        if (timed_out) ++lost;
      }
    });
  }
  go = true;
  for (auto& t : pool) t.join();
  timeouts = lost;
  return times;
}

int run_calls(int calls, int threads) {
  int timeouts = 0;
  const auto start = Clock::now();
  auto times = parallel_calls(calls, threads, timeouts);
  const auto all = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  std::printf("%ld %ld %d %ld\n", percentile(times, 0.5), percentile(times, 0.99), timeouts, static_cast<long>(all));
  return 0;
}

int run_fanout(int streams, int events) {
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = connect_to(std::chrono::milliseconds(10000));
    if (fd < 0 || !send_all(fd, "GET /events?key=" + g_key + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")) {
      std::fprintf(stderr, "cannot open event stream %d\n", i);
      return 1;
    }
    std::string text;
    if (!read_until(fd, text, ": connected", Clock::now() + std::chrono::seconds(30))) {
      std::fprintf(stderr, "event stream %d did not open\n", i);
      return 1;
    }
    fds.push_back(fd);
  }
  // Each toggle of the virtual window's maximized state is one event to every stream: a burst of
  // EVENTS of them, one after the other.
  auto start = Clock::now();
  std::thread sender([&] {
    for (int i = 0; i < events; ++i) {
      bool timed_out = false;
      one_call("/shell/window/drag_region_toggle_maximize", "{}", timed_out);
    }
  });
  std::atomic<int> complete{0};
  std::vector<std::thread> readers;
  const std::string marker = "event: window-resized";
  for (int fd : fds) {
    readers.emplace_back([&, fd] {
      std::string text;
      int seen = 0;
      auto end = Clock::now() + std::chrono::seconds(120);
      while (seen < events && Clock::now() < end) {
        if (!read_until(fd, text, marker, end)) break;
        for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker)) {
          ++seen;
          text.erase(0, pos + marker.size());
        }
      }
      if (seen >= events) ++complete;
    });
  }
  sender.join();
  for (auto& r : readers) r.join();
  auto total = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  for (int fd : fds) ::close(fd);
  if (complete != streams) {
    std::fprintf(stderr, "only %d of %d streams got every event\n", complete.load(), streams);
    return 1;
  }
  std::printf("%ld\n", static_cast<long>(total));
  return 0;
}

int run_held(int idle, int slow, int calls) {
  std::vector<int> held;
  for (int i = 0; i < idle + slow; ++i) {
    int fd = connect_to(std::chrono::milliseconds(3000));
    if (fd >= 0) held.push_back(fd);
  }
  // The slow ones send a request line, then one header line every 1.5 s.
  std::vector<int> slow_fds(held.end() - std::min<std::size_t>(held.size(), static_cast<std::size_t>(slow)), held.end());
  for (int fd : slow_fds) send_all(fd, "POST /ipc/list_active_tasks HTTP/1.1\r\nHost: " + host() + "\r\n");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int line = 0; !done; ++line) {
      for (int fd : slow_fds) send_all(fd, "X-Slow-" + std::to_string(line) + ": a\r\n");
      for (int i = 0; i < 15 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int timeouts = 0;
  auto times = parallel_calls(calls, std::max(1, calls / 10), timeouts);
  done = true;
  trickle.join();
  for (int fd : held) ::close(fd);
  std::printf("%ld %ld %d %zu\n", percentile(times, 0.5), percentile(times, 0.99), timeouts, held.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s calls|fanout|held PORT KEY ...\n", argv[0]);
    return 2;
  }
  (void)kestrav::platform::raise_open_file_limit();
  std::string mode = argv[1];
  g_port = std::atoi(argv[2]);
  g_key = argv[3];
  auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
  if (mode == "calls") return run_calls(arg(4), arg(5));
  if (mode == "fanout") return run_fanout(arg(4), arg(5));
  if (mode == "held") return run_held(arg(4), arg(5), arg(6));
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
