#pragma once
// The files a rule action is changing right now.
//
// One rule acts from several triggers at once: its watcher, its schedule, Run now and a batch
// run. Two of them meeting on one file would each take the other's fresh copy for a change made
// by someone else, or find the file moved from under them, and report a failure for work that
// was done. So an action claims what it changes (the destination name it writes, the source it
// moves or deletes) before it looks at it, and holds the claim until it is done; another action
// that needs one of those paths waits for the claim to go and then decides afresh on what it
// finds (a copy already in place is skipped as identical, a file already moved is gone).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrav::rule_engine {

class ActionClaims {
 public:
  // Held while it lives; released (and the waiters woken) when it goes.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept : owner_(other.owner_), keys_(std::move(other.keys_)) { other.owner_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();

   private:
    friend class ActionClaims;
    Claim(ActionClaims* owner, std::vector<std::string> keys) : owner_(owner), keys_(std::move(keys)) {}
    ActionClaims* owner_ = nullptr;
    std::vector<std::string> keys_;
  };

  // The claims of the whole process.
  static ActionClaims& process();

  // Claims all of `paths` at once (absolute; compared by their folded text), waiting while any of
  // them is claimed by another action. `waiting` is called once when the claim must wait;
  // `cancelled` is asked every 50 ms meanwhile, and true gives up: nothing (no claim) then.
  std::optional<Claim> claim(const std::vector<std::filesystem::path>& paths, const std::function<void()>& waiting,
                             const std::function<bool()>& cancelled);

  // How many paths are claimed now (for the tests).
  std::size_t held() const;

 private:
  void release(const std::vector<std::string>& keys);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;
};

}  // namespace kestrav::rule_engine
