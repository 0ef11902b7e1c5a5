/*
 * Decides by a file lock whether this process becomes the running copy or passes its arguments to
 * the one that already is. acquire_single_instance alternates between trying the lock and
 * hand_over, the client side; once it has the lock it binds the socket, and State::serve answers
 * clients on a separate thread. The client sends one encoded message and ends its writing side;
 * the server reads up to that end, decodes, replies and only then runs the callback. The guard's
 * destructor wakes the thread through a pipe, joins it and removes the socket file before the lock
 * goes.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/process.h"

namespace kestrav::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic = "kestrav-handover-1\n";
constexpr std::string_view kAccepted = "OK\n";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kPeerTimeoutMs = 5000;
// How long a new copy waits for a running copy that holds the lock but is not listening yet.
constexpr auto kConnectPatience = std::chrono::seconds(5);

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so just one object closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string errno_text() { return os_error_text(errno); }

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // `>=` keeps room for the terminating NUL, which the zeroed `addr` supplies: with the 108 bytes
  // Linux has here, a path of 107 fits and one of 108 is refused.
  if (p.size() >= sizeof addr.sun_path) {
    return std::unexpected(fmt::format("the single-instance socket path is too long: {}", p));
  }
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

// The kernel supplies these credentials, not the peer's own message. A failed query counts as
// another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so an interrupted poll does not extend the deadline. The cast drops
    // fractions: with 0.9 ms left the count is 0 and the wait is over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // Errors and hang-ups also count as ready; the caller's send or recv then reports them.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would end
    // the process. MSG_DONTWAIT keeps a full buffer from blocking past the deadline: EAGAIN leads
    // back to wait_ready.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; nothing on a timeout, an error or too much data.
std::optional<std::string> read_to_end(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
    // Exactly `limit` bytes are accepted. The check follows the append, so `out` can exceed the
    // limit by at most one buffer before it is dropped.
    if (out.size() > limit) return std::nullopt;
  }
}

enum class Connect { Handed, NotListening, Failed };

// Hands `mine` to the copy that listens on `addr`.
Connect hand_over(const sockaddr_un& addr, const HandOver& mine, std::string& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = errno_text();
    return Connect::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // ENOENT means there is no socket file yet, ECONNREFUSED that nobody listens on it, as after a
    // crash or between bind and listen. Such states can pass, so the caller tries again.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Connect::NotListening;
    error = fmt::format("cannot reach the running copy: {}", errno_text());
    return Connect::Failed;
  }
  // Our arguments go only to a copy that runs as the same user.
  if (!peer_is_same_user(fd.get())) {
    error = "the single-instance socket belongs to another user";
    return Connect::Failed;
  }
  // One deadline covers sending and the reply together.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  if (!send_all(fd.get(), encode_hand_over(mine), deadline)) {
    error = "the running copy did not take the hand-over";
    return Connect::Failed;
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The server replies only after it has seen the end of the message, which the shutdown signals;
  // without it both sides would wait for their deadlines. A server that closes without answering
  // yields an empty string, which is treated as a refusal.
  auto reply = read_to_end(fd.get(), 64, deadline);
  if (!reply || *reply != kAccepted) {
    error = "the running copy refused the hand-over";
    return Connect::Failed;
  }
  return Connect::Handed;
}

}  // namespace

// The thread uses this through a raw pointer, so it must outlive the thread. Members are destroyed
// in reverse order: the listener closes before the lock, so no later copy gets the lock while this
// one still listens.
struct SingleInstanceGuard::State {
  fs::path socket_path;
  Fd lock;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  HandOverCallback on_hand_over;
  std::thread thread;

  // Handles one peer at a time: a slow peer or a long callback delays the next peer and also the
  // guard's destructor.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so a stop takes precedence over waiting clients. The byte
      // need not be read, as the thread ends here.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      if (!peer_is_same_user(peer.get())) continue;  // closed without an answer
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
      auto message = read_to_end(peer.get(), kMaxMessage, deadline);
      if (!message) continue;
      auto decoded = decode_hand_over(*message);
      if (!decoded) continue;
      (void)send_all(peer.get(), kAccepted, deadline);
      // Closing ends the client's read_to_end, so the other copy can finish without waiting for
      // the callback.
      peer.reset();
      if (on_hand_over) on_hand_over(std::move(*decoded));
    }
  }
};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  char one = 1;
  (void)!::write(state_->wake_write.get(), &one, 1);
  // The thread must be finished before `state_` is destroyed. The guard must therefore not be
  // destroyed from inside the callback, which runs on this very thread and cannot join itself.
  if (state_->thread.joinable()) state_->thread.join();
  // Still holding the lock, so the socket file is ours to remove.
  ::unlink(state_->socket_path.c_str());
}

const fs::path& SingleInstanceGuard::socket_path() const { return state_->socket_path; }

// For cwd "/tmp" and args "a" and "b c" the magic is followed by "/tmp", "a" and "b c", each ended
// by a NUL. A field must not contain a NUL, which would split it in two.
std::string encode_hand_over(const HandOver& h) {
  std::string out(kMagic);
  out += h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view message) {
  if (!message.starts_with(kMagic)) return std::nullopt;
  message.remove_prefix(kMagic.size());
  std::vector<std::string> fields;
  while (!message.empty()) {
    auto end = message.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // every field ends with NUL
    fields.emplace_back(message.substr(0, end));
    // Skips the field and its NUL: for "/tmp" the NUL is found at 4 and 5 bytes go.
    message.remove_prefix(end + 1);
  }
  // The working directory is required but may be empty: the magic alone is refused, the magic and
  // one NUL give an empty cwd and no arguments.
  if (fields.empty()) return std::nullopt;
  HandOver h;
  h.cwd = std::move(fields.front());
  h.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return h;
}

std::optional<fs::path> single_instance_socket_path(std::string_view app_id,
                                                    const std::optional<fs::path>& fallback_dir) {
  std::string name = fmt::format("{}.sock", app_id);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset.
  if (runtime && *runtime) return fs::path(runtime) / name;
  if (fallback_dir) return *fallback_dir / name;
  return std::nullopt;
}

std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(const fs::path& socket_path,
                                                                          const HandOver& mine,
                                                                          HandOverCallback on_hand_over) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  std::error_code ec;
  // The error is not examined: if the folder is missing, opening the lock file below fails and
  // reports it.
  if (socket_path.has_parent_path()) fs::create_directories(socket_path.parent_path(), ec);

  fs::path lock_path = socket_path;
  lock_path += ".lock";
  // The lock belongs to the open file, so O_CLOEXEC keeps a program started later from inheriting
  // it and holding it after this copy ends. The lock file stays on disk; removing it could let two
  // copies lock different files of the same name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));

  auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    // Tried again on each pass, so if the running copy ends meanwhile, this one takes its place.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;  // no copy is running: this one is it
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
    }
    std::string error;
    switch (hand_over(*addr, mine, error)) {
      case Connect::Handed:
        return SingleInstanceOutcome(HandedOver{});
      case Connect::Failed:
        return std::unexpected(error);
      case Connect::NotListening:
        break;
    }
    // Tested after an attempt, so at least one hand-over is tried.
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(
          fmt::format("a running copy holds {} but does not answer on {}", lock_path.string(), socket_path.string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // A socket file left by a copy that ended without removing it is replaced.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text());
  // bind creates the socket file and fails if the name exists, hence the unlink before it.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(fmt::format("cannot bind {}: {}", socket_path.string(), errno_text()));
  }
  ::chmod(socket_path.c_str(), 0600);
  // Until this call clients get ECONNREFUSED and retry, so none connects before the mode is set.
  if (::listen(listener.get(), 16) != 0) {
    return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text()));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(errno_text());

  auto state = std::make_unique<SingleInstanceGuard::State>();
  state->socket_path = socket_path;
  state->lock = std::move(lock);
  state->listener = std::move(listener);
  state->wake_read = Fd(wake[0]);
  state->wake_write = Fd(wake[1]);
  state->on_hand_over = std::move(on_hand_over);
  // Stays valid when `state` moves into the guard, since only the owning pointer moves.
  auto* raw = state.get();
  // Started last, because serve reads the fields set above without a lock.
  state->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "kestrav-instance");
    raw->serve();
  });
  return SingleInstanceOutcome(std::make_unique<SingleInstanceGuard>(std::move(state)));
}

}  // namespace kestrav::platform
