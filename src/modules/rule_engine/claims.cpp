#include "modules/rule_engine/claims.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;

constexpr auto kCancelPoll = std::chrono::milliseconds(50);

std::string key_of(const fs::path& p) {
  fs::path out = p.lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out.native();
}

}  // namespace

ActionClaims::Claim::~Claim() {
  if (owner_) owner_->release(keys_);
}

ActionClaims& ActionClaims::process() {
  static ActionClaims* claims = new ActionClaims();  // never destroyed: watcher threads may outlive main
  return *claims;
}

std::optional<ActionClaims::Claim> ActionClaims::claim(const std::vector<fs::path>& paths,
                                                       const std::function<void()>& waiting,
                                                       const std::function<bool()>& cancelled) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(key_of(p));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::unique_lock lock(mu_);
  auto free = [&] {
    return std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return held_.contains(k); });
  };
  if (!free()) {
    if (waiting) {
      // Told outside the lock: a pause hook may hold the thread there.
      lock.unlock();
      waiting();
      lock.lock();
    }
    // All or nothing: a claim never holds a part while it waits, so two claims never wait on
    // each other.
    while (!free()) {
      if (cancelled && cancelled()) return std::nullopt;
      cv_.wait_for(lock, kCancelPoll);
    }
  }
  for (const auto& k : keys) held_.insert(k);
  return Claim(this, std::move(keys));
}

std::size_t ActionClaims::held() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

void ActionClaims::release(const std::vector<std::string>& keys) {
  {
    std::lock_guard lock(mu_);
    for (const auto& k : keys) held_.erase(k);
  }
  cv_.notify_all();
}

}  // namespace kestrav::rule_engine
