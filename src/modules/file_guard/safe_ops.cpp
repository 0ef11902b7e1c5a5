// Moves, copies and permanent deletes of single files.

#include <array>
#include <cerrno>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_guard/path_parts.h"
#include "platform/file_ops.h"

namespace kestrav::file_guard {
namespace {

using platform::describe_error;
using platform::FileKind;
using platform::FileStat;
using platform::is_access_denied;
using platform::is_not_found;

std::string text(const Path& p) { return p.string(); }

// Symbolic links stand for the links of the rule, and so do pipes, sockets and devices: items
// whose content is never read, waited for or copied as a file's.
bool is_link(const FileStat& st) { return st.kind == FileKind::symlink || st.kind == FileKind::other; }

std::uint64_t size_or_zero(const Path& path) {
  auto st = platform::stat_path(to_long_path(path), true);
  return st ? st->size : 0;
}

void remove_quietly(const Path& path) { (void)platform::remove_file(to_long_path(path)); }

// Gives back a claimed destination that nothing was written to.
void drop_claim(const Path& destination) {
  auto st = platform::stat_path(to_long_path(destination), false);
  if (st && st->kind == FileKind::regular && st->size == 0) remove_quietly(destination);
}

// A copy whose destination is still open, so that it can be flushed and stamped.
struct OpenCopy {
  platform::File destination;
  std::uint64_t count = 0;
  FileStat source_stat;
};

Outcome<OpenCopy> copy_open(const Path& source, const Path& destination,
                            const std::function<void(std::uint64_t)>& after_chunk) {
  auto src = platform::open_for_reading(to_long_path(source));
  if (!src) {
    if (is_access_denied(src.error())) return std::unexpected(fmt::format(msg::kReadDenied, text(source)));
    return std::unexpected(fmt::format(msg::kOpenFailed, text(source), describe_error(src.error())));
  }
  auto dst = platform::open_for_overwrite(to_long_path(destination));
  if (!dst) {
    if (is_access_denied(dst.error())) return std::unexpected(fmt::format(msg::kWriteDenied, text(destination)));
    return std::unexpected(fmt::format(msg::kCreateFailed, text(destination), describe_error(dst.error())));
  }
  OpenCopy run;
  if (auto st = platform::stat_file(*src)) {
    run.source_stat = *st;
    // The copy is never readable by more people than the original.
    (void)platform::set_permissions(*dst, st->mode & 0777);
  }
  std::vector<std::byte> buffer(kCopyBufferSize);
  for (;;) {
    auto n = platform::read_some(*src, buffer);
    if (!n) {
      dst->close();
      remove_quietly(destination);
      return std::unexpected(fmt::format(msg::kReadFailed, text(source), describe_error(n.error())));
    }
    if (*n == 0) break;
    if (auto w = platform::write_all(*dst, std::span<const std::byte>(buffer.data(), *n)); !w) {
      dst->close();
      remove_quietly(destination);
      return std::unexpected(fmt::format(msg::kWriteFailed, text(destination), describe_error(w.error())));
    }
    run.count += *n;
    if (after_chunk) after_chunk(run.count);
  }
  run.destination = std::move(*dst);
  return run;
}

Status check_name_chars(std::string_view name) {
  static constexpr std::array<char, 9> kForbidden = {'<', '>', ':', '"', '/', '\\', '|', '?', '*'};
  for (char c : kForbidden) {
    if (name.find(c) != std::string_view::npos) {
      return std::unexpected(fmt::format(msg::kForbiddenChar, c, name));
    }
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return std::unexpected(fmt::format(msg::kControlChar, name));
  }
  return {};
}

bool is_reserved_device_name(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto r : kPlain) {
    if (head == r) return true;
  }
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9') {
    return true;
  }
  return false;
}

// The first `max` bytes of a text, cut back to the start of a character.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

struct NameParts {
  std::string stem;
  std::string extension;  // with its dot
};

NameParts split_name(const std::string& name) {
  if (name == "..") return {name, ""};
  if (!name.empty() && name.front() == '.' && name.find('.', 1) == std::string::npos) return {"", name};
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) return {name.substr(0, dot), name.substr(dot)};
  return {name, ""};
}

// The target folder in canonical form, where its missing tail is appended to the canonical
// form of its nearest existing ancestor.
Outcome<Path> resolve_target(const Path& target) {
  std::deque<std::string> missing;
  Path current = target;
  for (;;) {
    if (auto canon = platform::canonical_path(current)) {
      Path out = *canon;
      for (const auto& n : missing) out /= n;
      return out;
    }
    auto name = final_name(current);
    if (!name) return std::unexpected(fmt::format(msg::kTargetNoName, text(target)));
    missing.push_front(*name);
    auto parent = parent_of(current);
    if (!parent || parent->empty()) return std::unexpected(fmt::format(msg::kTargetNoAncestor, text(target)));
    current = *parent;
  }
}

// Whether `inner` is `outer` or lies below it, comparing whole components.
bool is_within(const Path& inner, const Path& outer) {
  std::string in = inner.string();
  std::string out = outer.string();
  if (in == out) return true;
  if (!out.empty() && out.back() != '/') out += '/';
  return in.starts_with(out);
}

template <class T>
Outcome<T> path_changed(const Path& path, const std::error_code& ec) {
  return std::unexpected(fmt::format(msg::kPathChanged, text(path), describe_error(ec)));
}

// A move's source, reached without links, and its attributes when it was first anchored.
struct AnchoredSource {
  std::optional<platform::AnchoredEntry> entry;
  std::optional<FileStat> first;
  std::error_code failure;  // why there is no entry
};

// Anchors a move's source and compares it with what the scan saw. Only a changed path fails
// here; a source that is missing or out of reach is left to the move's own tests and texts.
Outcome<AnchoredSource> anchor_source(const Path& source, const SeenItem& seen) {
  AnchoredSource out;
  auto entry = platform::AnchoredEntry::open(source);
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return path_changed<AnchoredSource>(source, entry.error());
    out.failure = entry.error();
    return out;
  }
  auto st = entry->check(seen);
  if (!st && platform::is_entry_change(st.error())) return path_changed<AnchoredSource>(source, st.error());
  if (st) out.first = *st;
  out.entry = std::move(*entry);
  return out;
}

// Right before the source is renamed or copied: still the item first anchored, still as seen.
Status recheck_source(const Path& source, const AnchoredSource& anchored, const SeenItem& seen) {
  if (!anchored.entry) {
    return std::unexpected(fmt::format(msg::kSourceUnresolved, text(source), describe_error(anchored.failure)));
  }
  SeenItem same = seen;
  if (anchored.first) {
    same.dev = anchored.first->dev;
    same.ino = anchored.first->ino;
  }
  auto now = anchored.entry->check(same);
  if (now) return {};
  if (platform::is_entry_change(now.error())) return path_changed<void>(source, now.error());
  if (is_not_found(now.error())) return std::unexpected(fmt::format(msg::kNotFound, text(source)));
  return std::unexpected(fmt::format(msg::kSourceUnresolved, text(source), describe_error(now.error())));
}

// The failure text of a permanent delete whose anchoring, check or unlink failed.
Status removal_failure(const Path& path, const std::error_code& ec) {
  if (platform::is_entry_change(ec)) return path_changed<void>(path, ec);
  if (is_not_found(ec)) return std::unexpected(fmt::format(msg::kNotFound, text(path)));
  if (is_access_denied(ec)) return std::unexpected(fmt::format(msg::kDeleteDenied, text(path)));
  return std::unexpected(fmt::format(msg::kDeleteFailed, text(path), describe_error(ec)));
}

bool unlocked(platform::OpenElsewhere state) {
  return state == platform::OpenElsewhere::no || state == platform::OpenElsewhere::unknown;
}

bool same_content_state(const FileStat& a, const FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec;
}

}  // namespace

Path to_long_path(const Path& path) {
  if (path.is_absolute()) return path;
  auto cwd = platform::current_folder();
  return (cwd ? *cwd : Path(".")) / path;
}

bool is_file_unlocked(const Path& path) { return unlocked(platform::probe_open_elsewhere(to_long_path(path))); }

bool claim_new_file(const Path& path) { return platform::create_new(to_long_path(path)).has_value(); }

Status wait_until_stable(const Path& path, const StablePolicy& policy) {
  const Path long_path = to_long_path(path);
  auto own = platform::stat_path(long_path, false);
  if (own && is_link(*own)) return {};
  if (!own && is_not_found(own.error())) return std::unexpected(fmt::format(msg::kNotFound, text(path)));

  const auto deadline = std::chrono::steady_clock::now() + policy.timeout;
  const double seconds = std::chrono::duration<double>(policy.timeout).count();
  std::optional<std::uint64_t> last_size;
  bool stable = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (is_file_unlocked(path)) return std::unexpected(fmt::format(msg::kStillWriting, seconds, text(path)));
      return std::unexpected(fmt::format(msg::kInUseTimeout, seconds, text(path)));
    }
    auto st = platform::stat_path(long_path, true);
    if (!st && is_not_found(st.error())) return std::unexpected(fmt::format(msg::kNotFound, text(path)));
    const std::uint64_t size = st ? st->size : 0;
    if (size != last_size) {
      last_size = size;
      stable = false;
    } else if (is_file_unlocked(path)) {
      if (stable) return {};
      stable = true;
    } else {
      stable = false;
    }
    if (policy.sleep) {
      policy.sleep(policy.interval);
    } else {
      std::this_thread::sleep_for(policy.interval);
    }
  }
}

Status ensure_dir(const Path& folder) {
  const Path long_path = to_long_path(folder);
  if (auto st = platform::stat_path(long_path, true)) {
    if (st->kind == FileKind::directory) return {};
    return std::unexpected(fmt::format(msg::kMkdirFailed, text(folder), describe_error(platform::errno_code(ENOTDIR))));
  }
  if (auto made = platform::make_folders(long_path); !made) {
    if (is_access_denied(made.error())) return std::unexpected(fmt::format(msg::kMkdirDenied, text(folder)));
    return std::unexpected(fmt::format(msg::kMkdirFailed, text(folder), describe_error(made.error())));
  }
  return {};
}

Status validate_file_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string(msg::kEmptyName));
  if (name.size() >= 256) return std::unexpected(fmt::format(msg::kNameTooLong, utf8_prefix(name, 32)));
  if (auto chars = check_name_chars(name); !chars) return chars;
  if (name.back() == ' ' || name.back() == '.') return std::unexpected(fmt::format(msg::kBadLastChar, name));
  if (is_reserved_device_name(name)) return std::unexpected(fmt::format(msg::kReservedName, name));
  return {};
}

Outcome<Path> unique_destination(const Path& source, const Path& target_folder) {
  auto name = final_name(source);
  if (!name) return std::unexpected(fmt::format(msg::kNoFileName, text(source)));
  if (auto valid = validate_file_name(*name); !valid) return std::unexpected(valid.error());
  const NameParts parts = split_name(*name);

  Path first = target_folder / *name;
  if (claim_new_file(first)) return first;
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = parts.stem.empty() ? fmt::format("_{}{}", n, parts.extension)
                                               : fmt::format("{}_{}{}", parts.stem, n, parts.extension);
    if (!validate_file_name(candidate)) continue;
    Path path = target_folder / candidate;
    if (claim_new_file(path)) return path;
  }
  return std::unexpected(fmt::format(msg::kDestConflict, text(target_folder)));
}

Outcome<std::uint64_t> copy_in_chunks(const Path& source, const Path& destination) {
  auto run = copy_open(source, destination, {});
  if (!run) return std::unexpected(run.error());
  return run->count;
}

Outcome<Path> safe_copy(const Path& source, const Path& target_folder, const GuardOptions& options) {
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  if (auto d = ensure_dir(target_folder); !d) return std::unexpected(d.error());
  auto destination = unique_destination(source, target_folder);
  if (!destination) return destination;

  const std::uint64_t size = size_or_zero(source);
  auto run = copy_open(source, *destination, options.after_chunk);
  if (!run) {
    drop_claim(*destination);
    return std::unexpected(run.error());
  }
  run->destination.close();
  if (run->count != size) {
    remove_quietly(*destination);
    return std::unexpected(fmt::format(msg::kSizeMismatch, size, run->count, text(source)));
  }
  return destination;
}

Outcome<Path> safe_copy_over(const Path& source, const Path& destination, bool preserve_timestamps,
                             const GuardOptions& options) {
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  auto name = final_name(destination);
  auto folder = parent_of(destination);
  if (!name || !folder) return std::unexpected(fmt::format(msg::kNoFileName, text(destination)));
  const Path dir = folder->empty() ? Path(".") : *folder;

  // A hidden temporary name beside the destination, claimed so that nothing else is overwritten.
  std::optional<Path> temporary;
  for (int n = 0; n <= kMaxNumberedNames && !temporary; ++n) {
    Path candidate = dir / fmt::format(".{}.{}.part", *name, n);
    if (claim_new_file(candidate)) temporary = candidate;
  }
  if (!temporary) return std::unexpected(fmt::format(msg::kDestConflict, text(dir)));

  const std::uint64_t size = size_or_zero(source);
  auto run = copy_open(source, *temporary, options.after_chunk);
  if (!run) {
    remove_quietly(*temporary);
    return std::unexpected(run.error());
  }
  auto discard = [&] {
    run->destination.close();
    remove_quietly(*temporary);
  };
  if (run->count != size) {
    discard();
    return std::unexpected(fmt::format(msg::kSizeMismatch, size, run->count, text(source)));
  }
  if (preserve_timestamps) {
    if (auto st = platform::stat_path(to_long_path(source), true)) {
      (void)platform::set_modified_time(run->destination, st->mtime_sec, st->mtime_nsec);
    }
  }
  if (auto synced = platform::sync_file(run->destination); !synced) {
    discard();
    return std::unexpected(fmt::format(msg::kWriteFailed, text(destination), describe_error(synced.error())));
  }
  run->destination.close();
  if (auto renamed = platform::rename_path(to_long_path(*temporary), to_long_path(destination)); !renamed) {
    remove_quietly(*temporary);
    if (is_access_denied(renamed.error())) return std::unexpected(fmt::format(msg::kWriteDenied, text(destination)));
    return std::unexpected(fmt::format(msg::kCreateFailed, text(destination), describe_error(renamed.error())));
  }
  (void)platform::sync_folder(to_long_path(dir));
  return destination;
}

Outcome<Path> safe_move(const Path& source, const Path& target_folder, bool preserve_timestamps,
                        const GuardOptions& options) {
  const Path long_source = to_long_path(source);
  auto anchored = anchor_source(source, options.source_seen);
  if (!anchored) return std::unexpected(anchored.error());
  auto own = platform::stat_path(long_source, false);
  if (!(own && is_link(*own))) {
    auto canonical_source = platform::canonical_path(long_source);
    if (!canonical_source) {
      return std::unexpected(
          fmt::format(msg::kSourceUnresolved, text(source), describe_error(canonical_source.error())));
    }
    auto target = resolve_target(target_folder);
    if (!target) return std::unexpected(target.error());
    if (is_within(*target, *canonical_source)) {
      return std::unexpected(fmt::format(msg::kTargetInsideSource, text(*canonical_source), text(*target)));
    }
  }

  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  if (auto d = ensure_dir(target_folder); !d) return std::unexpected(d.error());
  auto destination = unique_destination(source, target_folder);
  if (!destination) return destination;
  const Path long_destination = to_long_path(*destination);

  if (auto same = recheck_source(source, *anchored, options.source_seen); !same) {
    drop_claim(*destination);
    return std::unexpected(same.error());
  }
  const platform::AnchoredEntry& from = *anchored->entry;
  // On one file system the rename replaces the claimed empty file and keeps every timestamp.
  if (from.move_to(long_destination, true)) return destination;

  if (!is_file_unlocked(source)) {
    drop_claim(*destination);
    return std::unexpected(fmt::format(msg::kInUseMove, text(source)));
  }

  // What the source looks like before the copy; the copy counts only if it still looks the same
  // once the copy is on the disk.
  auto before = from.stat(true);
  const std::uint64_t size = before ? before->size : 0;
  auto run = copy_open(source, *destination, options.after_chunk);
  if (!run) {
    drop_claim(*destination);
    return std::unexpected(run.error());
  }
  auto discard_copy = [&] {
    run->destination.close();
    remove_quietly(*destination);
  };
  // The bytes copied must come from the item in the checked folder, not through a path that
  // was swapped meanwhile.
  if (before && (run->source_stat.dev != before->dev || run->source_stat.ino != before->ino)) {
    discard_copy();
    return std::unexpected(fmt::format(msg::kPathChanged, text(source),
                                       describe_error(platform::make_error_code(platform::EntryChange::entry_changed))));
  }
  if (run->count != size) {
    discard_copy();
    return std::unexpected(fmt::format(msg::kSizeMismatch, size, run->count, text(source)));
  }

  if (before) {
    // Like a rename, the move keeps the owner (where we may set it) and the permissions.
    (void)platform::set_owner(run->destination, before->uid, before->gid);
    (void)platform::set_permissions(run->destination, before->mode & 0777);
    if (preserve_timestamps) {
      (void)platform::set_modified_time(run->destination, before->mtime_sec, before->mtime_nsec);
    }
  }
  if (auto synced = platform::sync_file(run->destination); !synced) {
    discard_copy();
    return std::unexpected(fmt::format(msg::kWriteFailed, text(*destination), describe_error(synced.error())));
  }
  (void)platform::sync_folder(long_destination.parent_path());

  auto after = from.stat(true);
  if (!after && is_not_found(after.error())) {
    // Someone else removed the source meanwhile: the complete copy is now the only one.
    run->destination.close();
    return destination;
  }
  if (!before || !after || !same_content_state(*before, *after)) {
    discard_copy();
    return std::unexpected(fmt::format(msg::kSourceChanged, text(source)));
  }

  if (auto removed = from.remove_file(); !removed) {
    discard_copy();
    if (is_access_denied(removed.error())) {
      return std::unexpected(fmt::format(msg::kDeleteSourceDenied, text(source)));
    }
    return std::unexpected(fmt::format(msg::kDeleteSourceFailed, text(source), describe_error(removed.error())));
  }
  run->destination.close();
  (void)from.sync_folder();
  return destination;
}

Status safe_remove_file(const Path& path, const SeenItem& seen) {
  auto entry = platform::AnchoredEntry::open(path);
  if (!entry) return removal_failure(path, entry.error());
  auto own = entry->check(seen);
  if (!own) return removal_failure(path, own.error());
  if (!is_link(*own)) {
    // The lock test opens the item through the folder that was checked, and that descriptor
    // must be the item examined.
    auto opened = entry->open_for_reading();
    auto opened_stat = opened ? platform::stat_file(*opened) : platform::SysResult<FileStat>(std::unexpected(opened.error()));
    if (opened_stat && (opened_stat->dev != own->dev || opened_stat->ino != own->ino)) {
      return removal_failure(path, platform::make_error_code(platform::EntryChange::entry_changed));
    }
    if (!opened || !opened_stat || !unlocked(platform::probe_open_elsewhere(*opened))) {
      return std::unexpected(fmt::format(msg::kInUseDelete, text(path)));
    }
  }
  if (auto removed = entry->remove_file(); !removed) return removal_failure(path, removed.error());
  return {};
}

}  // namespace kestrav::file_guard
