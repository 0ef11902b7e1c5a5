#pragma once
// The loopback host's HTTP/1.1 layer: one event-driven server on 127.0.0.1 (Boost.Beast on the
// program's Asio), with no thread per connection. An idle, slow or closed connection costs a
// socket and a small buffer; every request is judged once its header is complete, before any
// byte of its body is read, and handed on only once it was admitted and arrived whole.
//
// The host decides what a request may do (admit), answers it (serve) and keeps the event streams
// it opened; this layer keeps the limits, the deadlines, the order of pipelined answers and the
// event streams' framing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge.h"

namespace kestrav::shell::loopback {

struct Limits {
  // The request line and every header line together.
  std::size_t header_bytes = 64 * 1024;
  // A whole request, from the first wait for it to its last body byte.
  std::chrono::seconds request_deadline{30};
  // Writing one answer (or one batch of event frames).
  std::chrono::seconds write_deadline{30};
  // How long a refused request's unread body is drained after the answer, so that the answer is
  // not lost to a reset while the client is still sending.
  std::chrono::milliseconds drain_after_refusal{2000};
  // How long stop() waits for answers that are still on their way.
  std::chrono::milliseconds stop_grace{2000};
  // The comment line an event stream gets when nothing else was sent for this long.
  std::chrono::seconds ping_interval{15};
};

// A request whose header is complete.
struct RequestHead {
  std::string method;
  std::string path;                            // percent-decoded, without the query
  std::map<std::string, std::string> query;    // decoded names and values ("+" is a blank)
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lower_name) const;
};

// What the host makes of a request head.
struct Verdict {
  enum class Kind {
    refuse,        // answer `refusal` at once and close the connection; the body is never read
    read_body,     // read a body of at most `body_limit` bytes, then serve the request
    event_stream,  // answer with an event stream (the request must have no body)
  };
  Kind kind = Kind::refuse;
  Response refusal;
  std::uint64_t body_limit = 0;

  static Verdict refuse(int status, std::string text);
  static Verdict read_body(std::uint64_t limit);
  static Verdict event_stream();
};

// A connected event stream. Thread-safe; frames sent after the stream closed are dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues ready-made frames ("event: NAME\ndata: PAYLOAD\n\n") for the client.
  virtual void send(std::string frames) = 0;
};

// Called once with the answer, from any thread.
using Answer = std::function<void(Response)>;

struct ServerHooks {
  // On an I/O thread, for every complete request head: keep it short.
  std::function<Verdict(const RequestHead&)> admit;
  // On an I/O thread, for every admitted request with its body: hand anything longer than a
  // look-up to a pool and call `answer` from there. Answers go out in the order of the requests.
  std::function<void(Request, Answer)> serve;
  // An event stream opens (before its first byte goes out) and closes (its client went away, or
  // the server stops).
  std::function<void(const RequestHead&, const std::shared_ptr<EventSink>&)> stream_opened;
  std::function<void(const std::shared_ptr<EventSink>&)> stream_closed;
};

struct ServerCore;

class Server {
 public:
  Server(ServerHooks hooks, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and listens; answers the port, or the system's
  // error text.
  std::expected<int, std::string> listen(int port);
  // Starts accepting and serving on `threads` I/O threads.
  void start(int threads);
  // Closes the listening socket and every connection, joins the I/O threads. Answers and event
  // frames that arrive later are dropped.
  void stop();

 private:
  std::unique_ptr<ServerCore> core_;
};

// Decodes %XX sequences (and "+" as a blank when `plus_is_blank`); anything else stays as sent.
std::string percent_decode(std::string_view text, bool plus_is_blank);

}  // namespace kestrav::shell::loopback
