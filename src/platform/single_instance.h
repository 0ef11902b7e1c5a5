#pragma once
// Single-instance enforcement: the first copy of the program listens on a Unix socket; a later
// copy hands its arguments and working directory to it and ends. See
// docs/formats/single_instance_handover.md.
//
// Which copy runs is decided by an exclusive lock on "<socket>.lock", held for the life of the
// running copy: the system drops it when that copy ends in any way, so a socket file left
// behind by a copy that crashed is simply replaced by the next one.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrav::platform {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

using HandOverCallback = std::function<void(HandOver)>;

// Held by the running copy: accepts hand-overs on a thread of its own until destroyed.
class SingleInstanceGuard {
 public:
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  const std::filesystem::path& socket_path() const;

  struct State;
  // Made by acquire_single_instance only.
  explicit SingleInstanceGuard(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// A running copy accepted the hand-over; the caller ends.
struct HandedOver {};

using SingleInstanceOutcome = std::variant<std::unique_ptr<SingleInstanceGuard>, HandedOver>;

// Becomes the running copy (the guard calls `on_hand_over` on its listening thread for every
// hand-over it accepts, only from peers of the same user), or hands `mine` to the running copy.
// Fails with a text when neither is possible.
std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(const std::filesystem::path& socket_path,
                                                                          const HandOver& mine,
                                                                          HandOverCallback on_hand_over);

// "{app_id}.sock" in $XDG_RUNTIME_DIR, else in `fallback_dir`; nothing when neither is known.
std::optional<std::filesystem::path> single_instance_socket_path(
    std::string_view app_id, const std::optional<std::filesystem::path>& fallback_dir);

// The wire form of a hand-over, and its reading (nothing for a message that is not one).
std::string encode_hand_over(const HandOver& h);
std::optional<HandOver> decode_hand_over(std::string_view message);

}  // namespace kestrav::platform
