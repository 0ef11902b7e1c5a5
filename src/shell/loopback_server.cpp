#include "shell/loopback_server.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "runtime/asio.h"

namespace kestrav::shell::loopback {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Connections waiting to be accepted; the kernel caps it at net.core.somaxconn.
constexpr int kBacklog = 1024;
// After a failed accept (no descriptor left, no memory) the next try waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// A buffer that grew past this for one large header is given back once the request is done.
constexpr std::size_t kIdleBufferBytes = 16 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kStreamHeader =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n";
constexpr std::string_view kStreamHello = ": connected\n\n";
constexpr std::string_view kStreamPing = ": ping\n\n";

// Answers and event frames reach a connection only while the server runs: once it stopped,
// nothing is posted to its I/O context any more.
struct Gate {
  std::mutex mu;
  bool open = true;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Ends of a connection that need no answer: the client went away, or its time ran out (the
// stream has closed the socket then).
bool quiet_end(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
         ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

}  // namespace

std::string RequestHead::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

Verdict Verdict::refuse(int status, std::string text) {
  Verdict v;
  v.kind = Kind::refuse;
  v.refusal.status = status;
  v.refusal.content_type = "text/plain";
  v.refusal.body = std::move(text);
  return v;
}

Verdict Verdict::read_body(std::uint64_t limit) {
  Verdict v;
  v.kind = Kind::read_body;
  v.body_limit = limit;
  return v;
}

Verdict Verdict::event_stream() {
  Verdict v;
  v.kind = Kind::event_stream;
  return v;
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (plus_is_blank && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

class Session;

struct ServerCore {
  ServerCore(ServerHooks h, Limits l) : hooks(std::move(h)), limits(l) {}

  void accept();
  void add(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(sessions_mu);
    sessions.emplace(s.get(), s);
  }
  void remove(Session* s) {
    std::shared_ptr<Session> last;  // released outside the lock
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(s);
    if (it == sessions.end()) return;
    last = std::move(it->second);
    sessions.erase(it);
  }

  ServerHooks hooks;
  Limits limits;
  // Declared first, destroyed last: handlers still queued in it own the connections they serve.
  asio::io_context ioc;
  // The acceptor and its pause on a strand of their own: stop() closes it from outside.
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  asio::steady_timer accept_pause{acceptor.get_executor()};
  // Requests handed to `serve` whose answer is not written yet.
  std::atomic<int> answering{0};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::mutex sessions_mu;
  // Every open connection, also those that wait for an answer from a pool and have no I/O pending.
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions;
  std::vector<std::thread> threads;
  bool stopped = false;
};

// One connection: requests one after another (pipelined ones wait in the buffer, so answers go
// out in order), or, once it was asked for one, an event stream. Everything runs on the
// connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // From a stopped server (no I/O thread runs any more): closes the socket.
  void close_now() {
    finished_ = true;
    stream_.close();
  }

  // Thread-safe: hands a value to a handler on the strand while the server runs.
  template <class Fn>
  static void post_to(const std::shared_ptr<Gate>& gate, const std::weak_ptr<Session>& weak, Fn&& fn) {
    std::lock_guard lock(gate->mu);
    if (!gate->open) return;
    auto self = weak.lock();
    if (!self) return;
    auto ex = self->stream_.get_executor();
    asio::post(ex, [self = std::move(self), fn = std::forward<Fn>(fn)]() mutable { fn(*self); });
  }

  void queue_frames(std::string frames) {
    if (!streaming_ || finished_) return;
    pending_ += frames;
    stream_write();
  }

  void take_answer(Response r) {
    if (!waiting_ || finished_) return;
    waiting_ = false;
    write_answer(std::move(r), !keep_alive_);
  }

 private:
  class Sink final : public EventSink {
   public:
    Sink(std::shared_ptr<Gate> gate, std::weak_ptr<Session> session)
        : gate_(std::move(gate)), session_(std::move(session)) {}
    void send(std::string frames) override {
      post_to(gate_, session_, [frames = std::move(frames)](Session& s) mutable { s.queue_frames(std::move(frames)); });
    }

   private:
    std::shared_ptr<Gate> gate_;
    std::weak_ptr<Session> session_;
  };

  // ---- requests ---------------------------------------------------------------------------

  void read_header() {
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.header_bytes));
    // The body's limit depends on the request; it is set once the header has been judged.
    parser_->body_limit(boost::none);
    // One deadline for the whole request, header and body.
    stream_.expires_after(core_.limits.request_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return refuse(431, "request header fields too large");
      if (quiet_end(ec)) return finish();
      return refuse(400, "bad request");
    }
    const auto& req = parser_->get();
    // One length only, and never a list or two copies of it; no coding but chunked; one Host,
    // one Origin and one key, so that what was checked is what the request carries.
    if (req.count(http::field::content_length) > 1 ||
        req[http::field::content_length].find(',') != std::string_view::npos) {
      return refuse(400, "conflicting content length");
    }
    if (auto te = req.count(http::field::transfer_encoding);
        te > 1 || (te == 1 && !beast::iequals(req[http::field::transfer_encoding], "chunked"))) {
      return refuse(400, "unsupported transfer encoding");
    }
    if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1 || req.count("X-Kestrav-Key") > 1) {
      return refuse(400, "repeated header");
    }

    head_ = RequestHead{};
    head_.method = std::string(req.method_string());
    std::string_view target = req.target();
    auto q = target.find('?');
    head_.path = percent_decode(target.substr(0, q), false);
    if (q != std::string_view::npos) {
      std::string_view query = target.substr(q + 1);
      while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        std::string name = percent_decode(pair.substr(0, eq), true);
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
        if (!name.empty()) head_.query.emplace(std::move(name), std::move(value));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      }
    }
    for (const auto& field : req) head_.headers[lower(field.name_string())] = std::string(field.value());

    Verdict verdict;
    try {
      verdict = core_.hooks.admit(head_);
    } catch (const std::exception&) {
      verdict = Verdict::refuse(500, "internal error");
    }
    switch (verdict.kind) {
      case Verdict::Kind::refuse:
        return write_answer(std::move(verdict.refusal), true);
      case Verdict::Kind::event_stream:
        return open_stream();
      case Verdict::Kind::read_body:
        break;
    }

    auto length = parser_->content_length();
    if (length && *length > verdict.body_limit) return refuse(413, "request body too large");
    parser_->body_limit(verdict.body_limit);
    bool has_body = parser_->chunked() || (length && *length > 0);
    if (has_body && req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
      // Only now, with the request admitted, may the client send its body.
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) return self->finish();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return on_body({});
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    if (ec) {
      if (ec == http::error::body_limit) return refuse(413, "request body too large");
      if (quiet_end(ec)) return finish();
      return refuse(400, "bad request");
    }
    auto message = parser_->release();
    parser_.reset();
    keep_alive_ = message.keep_alive();
    head_request_ = message.method() == http::verb::head;
    version_ = message.version();
    Request request{std::move(head_.method), std::move(head_.path), std::move(head_.headers),
                    std::move(message.body())};
    head_ = RequestHead{};
    waiting_ = true;
    answering_ = true;
    ++core_.answering;
    Answer answer = [gate = core_.gate, weak = weak_from_this()](Response r) {
      post_to(gate, weak, [r = std::move(r)](Session& s) mutable { s.take_answer(std::move(r)); });
    };
    try {
      core_.hooks.serve(std::move(request), std::move(answer));
    } catch (const std::exception&) {
      waiting_ = false;
      write_answer(Response{500, "text/plain", "internal error", {}}, true);
    }
  }

  // The answer to a served request is out (or will never be).
  void answered() {
    if (!answering_) return;
    answering_ = false;
    --core_.answering;
  }

  void refuse(int status, std::string text) {
    version_ = 11;
    head_request_ = false;
    write_answer(Response{status, "text/plain", std::move(text), {}}, true);
  }

  void write_answer(Response r, bool close_after) {
    auto& res = response_.emplace();
    res.version(version_);
    res.result(static_cast<unsigned>(r.status));
    res.set(http::field::content_type, r.content_type.empty() ? "application/octet-stream" : r.content_type);
    for (auto& [name, value] : r.headers) res.insert(name, value);
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(!close_after);
    std::size_t size = r.body.size();
    res.body() = std::move(r.body);
    res.prepare_payload();
    if (head_request_) {
      // The answer to HEAD names the length of the body it leaves out.
      res.body().clear();
      res.content_length(size);
    }
    stream_.expires_after(core_.limits.write_deadline);
    http::async_write(stream_, res, [self = shared_from_this(), close_after](error_code ec, std::size_t) {
      self->response_.reset();
      self->answered();
      if (ec) return self->finish();
      if (close_after) return self->drain_and_close();
      self->read_header();
    });
  }

  // After a refusal: no more answers, and whatever body the client still sends is read and
  // dropped for a short while, so that closing does not reset the connection under the answer.
  void drain_and_close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_.expires_after(core_.limits.drain_after_refusal);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->drain();
    });
  }

  // ---- the event stream -------------------------------------------------------------------

  void open_stream() {
    auto length = parser_->content_length();
    if (parser_->chunked() || (length && *length > 0)) return refuse(400, "an event stream takes no body");
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    streaming_ = true;
    sink_ = std::make_shared<Sink>(core_.gate, weak_from_this());
    try {
      core_.hooks.stream_opened(head_, sink_);
    } catch (const std::exception&) {
      sink_.reset();
      streaming_ = false;
      return refuse(500, "internal error");
    }
    head_ = RequestHead{};
    out_.assign(kStreamHeader);
    pending_.assign(kStreamHello);
    ping_.emplace(stream_.get_executor());
    // The stream lives until its client goes: no deadline on the read that notices it, one on
    // every write.
    stream_.expires_never();
    stream_read();
    stream_write();
    arm_ping();
  }

  void stream_read() {
    stream_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](error_code ec, std::size_t) {
      // The client closed the stream (or broke it): that ends it now, not at the next ping.
      if (ec) return self->finish();
      // Nothing a client sends on an event stream means anything; it is dropped.
      self->stream_read();
    });
  }

  void stream_write() {
    if (writing_ || finished_ || pending_.empty()) return;
    writing_ = true;
    out_ += fmt::format("{:x}\r\n", pending_.size());
    out_ += pending_;
    out_ += "\r\n";
    pending_.clear();
    stream_.expires_after(core_.limits.write_deadline);
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      self->wrote_since_ping_ = true;
      if (self->out_.capacity() > kIdleBufferBytes) self->out_ = std::string();
      else self->out_.clear();
      if (ec) return self->finish();
      self->stream_write();
    });
  }

  void arm_ping() {
    ping_->expires_after(core_.limits.ping_interval);
    ping_->async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->finished_) return;
      if (!self->wrote_since_ping_ && !self->writing_ && self->pending_.empty()) {
        self->pending_.assign(kStreamPing);
        self->stream_write();
      }
      self->wrote_since_ping_ = false;
      self->arm_ping();
    });
  }

  // ---- the end ------------------------------------------------------------------------------

  void finish() {
    if (finished_) return;
    finished_ = true;
    answered();
    if (ping_) ping_->cancel();
    if (streaming_) {
      streaming_ = false;
      auto sink = std::move(sink_);
      try {
        if (core_.hooks.stream_closed) core_.hooks.stream_closed(sink);
      } catch (const std::exception&) {
      }
    }
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    core_.remove(this);
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  RequestHead head_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool waiting_ = false;
  bool answering_ = false;
  bool finished_ = false;
  // The event stream.
  bool streaming_ = false;
  bool writing_ = false;
  bool wrote_since_ping_ = false;
  std::shared_ptr<Sink> sink_;
  std::string pending_;  // frames not yet written
  std::string out_;      // the chunk being written
  std::optional<asio::steady_timer> ping_;
};

void ServerCore::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little instead of failing at once again.
      accept_pause.expires_after(kAcceptPause);
      accept_pause.async_wait([this](error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    add(session);
    session->start();
    accept();
  });
}

Server::Server(ServerHooks hooks, Limits limits) : core_(std::make_unique<ServerCore>(std::move(hooks), limits)) {}

Server::~Server() { stop(); }

std::expected<int, std::string> Server::listen(int port) {
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  auto& acceptor = core_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return std::unexpected(ec.message());
  }
  auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  return static_cast<int>(local.port());
}

void Server::start(int threads) {
  auto& core = *core_;
  core.accept();
  for (int i = 0; i < threads; ++i) {
    core.threads.emplace_back([&core] {
      pthread_setname_np(pthread_self(), "kestrav-http");
      for (;;) {
        try {
          core.ioc.run();
          return;
        } catch (const std::exception& e) {
          // A handler that threw loses its connection, never the server.
          std::fprintf(stderr, "kestrav: loopback host: %s\n", e.what());
        }
      }
    });
  }
}

void Server::stop() {
  auto& core = *core_;
  if (core.stopped) return;
  core.stopped = true;
  if (!core.threads.empty()) {
    // No new connection; the answers still on their way (a call that ended the program, say) get
    // a moment to go out.
    asio::post(core.acceptor.get_executor(), [&core] {
      error_code ignored;
      core.acceptor.close(ignored);
      core.accept_pause.cancel();
    });
    auto end = std::chrono::steady_clock::now() + core.limits.stop_grace;
    while (core.answering.load() > 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  {
    std::lock_guard lock(core.gate->mu);
    core.gate->open = false;
  }
  core.ioc.stop();
  for (auto& t : core.threads) t.join();
  core.threads.clear();
  // No I/O thread runs now: the sockets can be closed from here.
  error_code ignored;
  core.acceptor.close(ignored);
  core.accept_pause.cancel();
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(core.sessions_mu);
    sessions.swap(core.sessions);
  }
  for (auto& entry : sessions) entry.second->close_now();
}

}  // namespace kestrav::shell::loopback
