#include "async_task/claim_registry.h"

#include <algorithm>

namespace kestrav {
namespace fs = std::filesystem;

Claim& Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = other.registry_;
    id_ = other.id_;
    other.registry_ = nullptr;
  }
  return *this;
}

void Claim::release() {
  if (registry_) registry_->release(id_);
  registry_ = nullptr;
}

bool paths_overlap(const fs::path& a, const fs::path& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    // The trailing "" of a path that ends in a separator is no component.
    if (i->empty() || j->empty()) break;
    if (*i != *j) return false;
  }
  return true;
}

std::expected<Claim, ClaimConflict> ClaimRegistry::claim(const std::vector<fs::path>& paths, std::string holder) {
  std::lock_guard lock(mu_);
  // The held claims are those of the tasks running now: a handful, so a scan is the cheap way.
  for (const auto& wanted : paths) {
    for (const auto& h : held_) {
      if (paths_overlap(wanted, h.path)) return std::unexpected(ClaimConflict{wanted, h.path, h.holder});
    }
  }
  const std::uint64_t id = next_id_++;
  for (const auto& p : paths) held_.push_back(Held{id, p, holder});
  return Claim(this, id);
}

void ClaimRegistry::release(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(held_, [id](const Held& h) { return h.id == id; });
}

std::size_t ClaimRegistry::size() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

ClaimRegistry& ClaimRegistry::process() {
  static ClaimRegistry registry;
  return registry;
}

}  // namespace kestrav
