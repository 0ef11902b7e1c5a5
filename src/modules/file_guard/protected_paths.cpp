// The process-wide set of protected paths and its lookup.

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_guard/path_parts.h"
#include "platform/file_ops.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::file_guard {
namespace {

// The folder resolved through its links as far as it exists: the deepest ancestor that
// resolves, with the rest of the path appended as written.
Path resolve_existing_prefix(const Path& folder) {
  Path head = folder;
  std::vector<Path> tail;
  for (;;) {
    if (auto real = platform::canonical_path(head)) {
      Path out = *real;
      // The names were collected from the last one upwards, so they are appended in reverse. If
      // /link leads to /data and "new" does not exist, /link/new/sub gives /data/new/sub.
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
      return out;
    }
    // At a root or an empty path there is nothing left to strip, so the folder is returned as it
    // was given; without this the loop would not end.
    if (!head.has_relative_path()) return folder;
    tail.push_back(head.filename());
    head = head.parent_path();
  }
}

}  // namespace

// Builds the form in which paths are compared: "C:\Docs\" becomes "c:/docs". The root "/" loses
// its only slash and becomes the empty key.
std::string normalize_protected_path(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return platform::unicode_lower(key);
}

std::string canonical_protected_form(std::string_view path) {
  if (path.empty()) return {};
  Path given = to_long_path(Path(path));
  // A ".." is read as the kernel reads it (after a link it goes up from the link's target), not
  // folded away by the text, which could name another item.
  for (const auto& part : given) {
    if (part == "..") {
      given = platform::resolve_user_item(given);
      // The loop must end here, since the assignment replaced the path it was iterating over.
      break;
    }
  }
  Path clean = given.lexically_normal();
  auto name = final_name(clean);
  auto parent = parent_of(clean);
  if (!name || !parent || parent->empty()) return clean.string();  // the root
  // Only the parent is resolved. A final component that is a link keeps its own name, so
  // protecting a link does not turn into protecting its target.
  return (resolve_existing_prefix(*parent) / *name).string();
}

// The keys are lower-cased and serve only for comparison. The spellings keep the case, so that
// ProtectedIdentities::now() can find the items on a file system that tells case apart.
ProtectedEntry protected_entry_for(std::string_view path) {
  const std::string canonical = canonical_protected_form(path);
  ProtectedEntry entry{normalize_protected_path(path), normalize_protected_path(canonical), {}};
  if (!canonical.empty()) entry.spellings.push_back(canonical);
  if (!path.empty() && path != canonical) entry.spellings.emplace_back(path);
  return entry;
}

// Keys are counted because entries can share one. If "/link/a" resolves to "/data/a" and "/data/a"
// is also an entry, that key stands at 2, and removing either entry leaves it matching.
void ProtectedPathSet::add_match_locked(const std::string& key) { ++match_keys_[key]; }

void ProtectedPathSet::drop_match_locked(const std::string& key) {
  auto it = match_keys_.find(key);
  if (it != match_keys_.end() && --it->second == 0) match_keys_.erase(it);
}

// The new maps are built before the lock is taken, so readers wait only for the swaps and see
// either the old set or the new one.
void ProtectedPathSet::replace_entries(std::vector<ProtectedEntry> entries) {
  Map<std::string> fresh;
  Map<std::size_t> matches;
  Map<std::vector<std::string>> spellings;
  fresh.reserve(entries.size());
  for (auto& e : entries) {
    auto [it, inserted] = fresh.try_emplace(std::move(e.key), std::move(e.canonical_key));
    // The first of several entries with the same key wins; a later one must not raise the counts,
    // since remove() lowers them once.
    if (!inserted) continue;
    if (!e.spellings.empty()) spellings.emplace(it->first, std::move(e.spellings));
    ++matches[it->first];
    // A canonical key equal to the key is counted once. insert_entry() and remove() use the same
    // condition, which keeps the counts balanced.
    if (!it->second.empty() && it->second != it->first) ++matches[it->second];
  }
  std::unique_lock guard(lock_);
  entries_.swap(fresh);
  match_keys_.swap(matches);
  spellings_.swap(spellings);
}

void ProtectedPathSet::replace(std::vector<std::string> keys) {
  std::vector<ProtectedEntry> entries;
  entries.reserve(keys.size());
  // The keys are stored as given, so they must already be normalised for a lookup to find them.
  for (auto& k : keys) entries.push_back(ProtectedEntry{std::move(k), {}, {}});
  replace_entries(std::move(entries));
}

bool ProtectedPathSet::insert_entry(ProtectedEntry entry) {
  std::unique_lock guard(lock_);
  auto [it, inserted] = entries_.try_emplace(std::move(entry.key), std::move(entry.canonical_key));
  // An existing entry keeps its canonical key and spellings.
  if (!inserted) return false;
  if (!entry.spellings.empty()) spellings_.insert_or_assign(it->first, std::move(entry.spellings));
  add_match_locked(it->first);
  if (!it->second.empty() && it->second != it->first) add_match_locked(it->second);
  return true;
}

bool ProtectedPathSet::remove(std::string_view key) {
  std::unique_lock guard(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  // The counts and spellings are dropped while the entry still exists, because its key and
  // canonical key are read from it.
  drop_match_locked(it->first);
  if (!it->second.empty() && it->second != it->first) drop_match_locked(it->second);
  if (auto sp = spellings_.find(it->first); sp != spellings_.end()) spellings_.erase(sp);
  entries_.erase(it);
  return true;
}

// Looks for an entry's own key only; matches() also finds canonical keys.
bool ProtectedPathSet::contains(std::string_view key) const {
  std::shared_lock guard(lock_);
  return entries_.find(key) != entries_.end();
}

// Both forms are looked up among keys and canonical keys alike, so two paths that reach one item
// through different links still meet.
bool ProtectedPathSet::matches(std::string_view key, std::string_view canonical_key) const {
  std::shared_lock guard(lock_);
  if (match_keys_.find(key) != match_keys_.end()) return true;
  return !canonical_key.empty() && match_keys_.find(canonical_key) != match_keys_.end();
}

bool ProtectedPathSet::has_below(std::string_view key, std::string_view canonical_key) const {
  auto below = [](std::string_view candidate, std::string_view folder) {
    if (folder.empty() && candidate.empty()) return false;
    // The slash test keeps "/a/bc" from counting as below "/a/b". With the empty key of the root,
    // every key that starts with "/" is below it.
    return candidate.size() > folder.size() && candidate.starts_with(folder) && candidate[folder.size()] == '/';
  };
  std::shared_lock guard(lock_);
  // A prefix cannot be looked up by hash, so the keys are walked until one fits.
  for (const auto& [k, count] : match_keys_) {
    if (below(k, key) || (!canonical_key.empty() && below(k, canonical_key))) return true;
  }
  return false;
}

std::vector<std::string> ProtectedPathSet::spellings() const {
  std::shared_lock guard(lock_);
  std::vector<std::string> out;
  for (const auto& [key, canonical] : entries_) {
    auto sp = spellings_.find(key);
    // An entry made from a bare key has no spellings, so its normalised forms stand in.
    if (sp == spellings_.end()) {
      out.push_back(key);
      if (!canonical.empty() && canonical != key) out.push_back(canonical);
      continue;
    }
    out.insert(out.end(), sp->second.begin(), sp->second.end());
  }
  return out;
}

std::size_t ProtectedPathSet::size() const {
  std::shared_lock guard(lock_);
  return entries_.size();
}

ProtectedPathSet& PROTECTED_PATHS() {
  // Created on the first call, which the language makes safe between threads.
  static ProtectedPathSet set;
  return set;
}

void replace_protected_entries(std::vector<ProtectedEntry> entries) {
  PROTECTED_PATHS().replace_entries(std::move(entries));
}
void replace_protected_paths(std::vector<std::string> keys) { PROTECTED_PATHS().replace(std::move(keys)); }
bool insert_protected_entry(ProtectedEntry entry) { return PROTECTED_PATHS().insert_entry(std::move(entry)); }
bool insert_protected_path(std::string key) { return PROTECTED_PATHS().insert(std::move(key)); }
bool remove_protected_path(std::string_view key) { return PROTECTED_PATHS().remove(key); }

// Tests the item itself, not its surroundings: a file inside a protected folder does not match by
// that folder's entry. The path is resolved before matches() takes the lock, so slow file system
// calls do not hold up writers.
bool is_protected(const Path& path) {
  auto& set = PROTECTED_PATHS();
  if (set.size() == 0) return false;  // nothing to resolve the path for
  std::string text = text::lossy_utf8(path.native());
  return set.matches(normalize_protected_path(text), normalize_protected_path(canonical_protected_form(path.native())));
}

bool has_protected_below(const Path& path) {
  auto& set = PROTECTED_PATHS();
  if (set.size() == 0) return false;
  std::string text = text::lossy_utf8(path.native());
  return set.has_below(normalize_protected_path(text),
                       normalize_protected_path(canonical_protected_form(path.native())));
}

Status refuse_protected(const Path& path) {
  if (is_protected(path)) return std::unexpected(fmt::format(msg::kProtected, path.string()));
  return {};
}

ProtectedIdentities ProtectedIdentities::now() {
  ProtectedIdentities out;
  auto& set = PROTECTED_PATHS();
  if (set.size() == 0) return out;
  // The spellings are a copy, so the lock is not held while the items are examined.
  for (const auto& spelling : set.spellings()) {
    // A link is examined as itself. A protected path that cannot be examined adds no identity and
    // is still covered by its name.
    auto st = platform::stat_path(to_long_path(Path(spelling)), false);
    if (!st) continue;
    if (!out.contains(*st)) out.ids_.push_back(Identity{st->dev, st->ino, st->btime});
  }
  return out;
}

bool ProtectedIdentities::contains(const platform::FileStat& item) const {
  return std::any_of(ids_.begin(), ids_.end(), [&item](const Identity& id) {
    // An inode number can be reused after a delete, so a differing birth time means another file.
    return id.dev == item.dev && id.ino == item.ino && !platform::birth_times_differ(id.btime, item.btime);
  });
}

// The name is tested first, then the identity, which also catches a protected file reached by a
// hard link under another name.
Status refuse_protected_content(const Path& path, const platform::FileStat& now,
                                const ProtectedIdentities& protected_items) {
  if (auto refused = refuse_protected(path); !refused) return refused;
  if (protected_items.contains(now)) return std::unexpected(fmt::format(msg::kProtected, path.string()));
  return {};
}

Status refuse_protected_target(const Path& path) {
  if (auto refused = refuse_protected(path); !refused) return refused;
  if (PROTECTED_PATHS().size() == 0) return {};
  auto now = platform::stat_path(to_long_path(path), false);
  // Without attributes there is no identity to compare, so the name test above decides alone.
  if (!now) return {};
  return refuse_protected_content(path, *now);
}

// For operations on a whole folder: a protected path deep inside it refuses them just as the
// folder's own entry does.
Status refuse_protected_tree(const Path& folder) {
  if (is_protected(folder) || has_protected_below(folder)) {
    return std::unexpected(fmt::format(msg::kProtected, folder.string()));
  }
  return {};
}

}  // namespace kestrav::file_guard
