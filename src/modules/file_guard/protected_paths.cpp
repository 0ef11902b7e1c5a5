// The process-wide set of protected paths and its lookup.

#include <mutex>

#include "modules/file_guard/file_guard.h"
#include "platform/text_case.h"

namespace kestrav::file_guard {

std::string normalize_protected_path(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return platform::unicode_lower(key);
}

void ProtectedPathSet::replace(std::vector<std::string> keys) {
  Keys fresh;
  fresh.reserve(keys.size());
  for (auto& k : keys) fresh.insert(std::move(k));
  std::unique_lock guard(lock_);
  keys_.swap(fresh);
}

bool ProtectedPathSet::insert(std::string key) {
  std::unique_lock guard(lock_);
  return keys_.insert(std::move(key)).second;
}

bool ProtectedPathSet::remove(std::string_view key) {
  std::unique_lock guard(lock_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

bool ProtectedPathSet::contains(std::string_view key) const {
  std::shared_lock guard(lock_);
  return keys_.find(key) != keys_.end();
}

std::size_t ProtectedPathSet::size() const {
  std::shared_lock guard(lock_);
  return keys_.size();
}

ProtectedPathSet& PROTECTED_PATHS() {
  static ProtectedPathSet set;
  return set;
}

void replace_protected_paths(std::vector<std::string> keys) { PROTECTED_PATHS().replace(std::move(keys)); }
bool insert_protected_path(std::string key) { return PROTECTED_PATHS().insert(std::move(key)); }
bool remove_protected_path(std::string_view key) { return PROTECTED_PATHS().remove(key); }

bool is_protected(const Path& path) { return PROTECTED_PATHS().contains(normalize_protected_path(path.native())); }

}  // namespace kestrav::file_guard
