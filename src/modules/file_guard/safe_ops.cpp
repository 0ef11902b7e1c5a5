// Moves, copies and permanent deletes of single files.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_guard/path_parts.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/source_removal.h"
#include "platform/target_tree.h"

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

void remove_quietly(const Path& path) { (void)platform::remove_file(to_long_path(path)); }

template <class T = platform::File>
Outcome<T> open_failure(const Path& source, const std::error_code& ec) {
  if (is_access_denied(ec)) return std::unexpected(fmt::format(msg::kReadDenied, text(source)));
  return std::unexpected(fmt::format(msg::kOpenFailed, text(source), describe_error(ec)));
}

Outcome<platform::File> open_source(const Path& source) {
  auto src = platform::open_for_reading(to_long_path(source));
  if (!src) return open_failure(source, src.error());
  return std::move(*src);
}

std::string create_error(const Path& destination, const std::error_code& ec) {
  if (is_access_denied(ec)) return fmt::format(msg::kWriteDenied, text(destination));
  return fmt::format(msg::kCreateFailed, text(destination), describe_error(ec));
}

bool is_cancelled(const StablePolicy& policy);

// The text of a failed copy of `source`; `shown` names the destination.
std::string copy_failure(const Path& source, const Path& shown, const platform::CopyFailure& failure) {
  if (failure.side == platform::CopySide::destination) {
    return fmt::format(msg::kWriteFailed, text(shown), describe_error(failure.error));
  }
  if (failure.error == std::errc::operation_canceled) return fmt::format(msg::kCopyCancelled, text(source));
  if (failure.error == platform::CopyError::source_changed) return fmt::format(msg::kSourceChanged, text(source));
  return fmt::format(msg::kReadFailed, text(source), describe_error(failure.error));
}

// What the copy of a guarded operation is told: the stop of `stop` (the task's token, or the
// program's exit) ends the copy between two chunks, while bytes are left to write: a copy that
// has all its bytes runs to its end.
platform::CopyControl copy_control(const GuardOptions& options) {
  platform::CopyControl control;
  control.after_chunk = options.after_chunk;
  control.stopped = [&options] { return is_cancelled(options.stable); };
  return control;
}

// A copy of `source` in a hidden temporary beside `destination`, not yet flushed or named. The
// copy is never readable by more people than the original.
using PendingCopy = platform::TemporaryCopy;

// With `into`, the temporary is made in that folder (of a target tree), by its descriptor. The
// bytes are read from `src` (the source, open), or from the source opened by its path.
Outcome<PendingCopy> copy_to_temporary(const Path& source, const Path& destination, const GuardOptions& options,
                                       const platform::TargetFolder* into = nullptr,
                                       const platform::File* src = nullptr) {
  std::optional<platform::File> opened;
  if (!src) {
    auto by_path = open_source(source);
    if (!by_path) return std::unexpected(by_path.error());
    opened.emplace(std::move(*by_path));
    src = &*opened;
  }
  auto out = into ? platform::DurableFile::create_in(*into, destination.filename().string())
                  : platform::DurableFile::create(to_long_path(destination));
  if (!out) return std::unexpected(create_error(destination, out.error()));
  auto copy = platform::copy_to_temporary(*src, std::move(*out), copy_control(options));
  if (!copy) return std::unexpected(copy_failure(source, destination, copy.error()));
  copy->file.set_final_mode(copy->source.mode & 0777);
  return std::move(*copy);
}

// A copy holds as many bytes as its source's size said (a file whose size tells nothing of its
// content, as some system files, is refused).
Status check_length(const Path& source, const PendingCopy& copy) {
  if (copy.bytes == copy.source.size) return {};
  return std::unexpected(fmt::format(msg::kSizeMismatch, copy.source.size, copy.bytes, text(source)));
}

// Gives a finished copy the first free name of `names`; the failure texts name the first one.
Outcome<Path> name_copy(PendingCopy& copy, FreeNames& names, const Path& target_folder) {
  auto named = copy.file.commit_new(names.source());
  if (named) return *named;
  if (named.error() == std::errc::file_exists) return std::unexpected(fmt::format(msg::kDestConflict, text(target_folder)));
  if (named.error() == std::errc::no_space_on_device || named.error() == std::errc::io_error) {
    return std::unexpected(fmt::format(msg::kWriteFailed, text(names.first()), describe_error(named.error())));
  }
  return std::unexpected(create_error(names.first(), named.error()));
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
Outcome<T> path_changed(const Path& path, const std::error_code& ec, const SeenItem& seen) {
  return std::unexpected(path_changed_text(path, ec, seen));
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
    if (platform::is_entry_change(entry.error())) return path_changed<AnchoredSource>(source, entry.error(), seen);
    out.failure = entry.error();
    return out;
  }
  auto st = entry->check(seen);
  if (!st && platform::is_entry_change(st.error())) return path_changed<AnchoredSource>(source, st.error(), seen);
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
  if (platform::is_entry_change(now.error())) return path_changed<void>(source, now.error(), seen);
  if (is_not_found(now.error())) return std::unexpected(fmt::format(msg::kNotFound, text(source)));
  return std::unexpected(fmt::format(msg::kSourceUnresolved, text(source), describe_error(now.error())));
}

// The failure text of a permanent delete whose anchoring, check or unlink failed.
Status removal_failure(const Path& path, const std::error_code& ec, const SeenItem& seen) {
  if (platform::is_entry_change(ec)) return path_changed<void>(path, ec, seen);
  if (is_not_found(ec)) return std::unexpected(fmt::format(msg::kNotFound, text(path)));
  if (is_access_denied(ec)) return std::unexpected(fmt::format(msg::kDeleteDenied, text(path)));
  return std::unexpected(fmt::format(msg::kDeleteFailed, text(path), describe_error(ec)));
}

bool unlocked(platform::OpenElsewhere state) {
  return state == platform::OpenElsewhere::no || state == platform::OpenElsewhere::unknown;
}

}  // namespace

std::string path_changed_text(const Path& path, const std::error_code& ec, const SeenItem& seen) {
  std::string reason = describe_error(ec);
  if (ec == platform::EntryChange::link_in_path) {
    if (auto link = platform::first_link_on_path(to_long_path(path))) {
      reason = fmt::format(msg::kLinkNamed, ec.message(), text(*link));
    }
  } else if (seen.since_start && ec == platform::EntryChange::folder_changed) {
    reason = msg::kFolderChangedSinceStart;
  } else if (seen.since_start && ec == platform::EntryChange::entry_changed) {
    reason = msg::kItemChangedSinceStart;
  }
  return fmt::format(fmt::runtime(seen.since_start ? msg::kPathChangedSinceStart : msg::kPathChanged), text(path), reason);
}

SeenItem seen_since_start() {
  SeenItem seen;
  seen.since_start = true;
  return seen;
}

Path to_long_path(const Path& path) {
  if (path.is_absolute()) return path;
  auto cwd = platform::current_folder();
  return (cwd ? *cwd : Path(".")) / path;
}

bool is_file_unlocked(const Path& path) { return unlocked(platform::probe_open_elsewhere(to_long_path(path))); }

namespace {

enum class Poll { gone, waiting, stable };

// One poll of the stability test: the size (0 when it cannot be read) against the poll before,
// then whether the file is unlocked; stable on the second quiet poll in a row.
Poll poll_stable(const Path& path, const Path& long_path, std::optional<std::uint64_t>& last_size, bool& quiet) {
  auto st = platform::stat_path(long_path, true);
  if (!st && is_not_found(st.error())) return Poll::gone;
  const std::uint64_t size = st ? st->size : 0;
  if (size != last_size) {
    last_size = size;
    quiet = false;
  } else if (is_file_unlocked(path)) {
    if (quiet) return Poll::stable;
    quiet = true;
  } else {
    quiet = false;
  }
  return Poll::waiting;
}

Status timed_out(const Path& path, const StablePolicy& policy) {
  const double seconds = std::chrono::duration<double>(policy.timeout).count();
  if (is_file_unlocked(path)) return std::unexpected(fmt::format(msg::kStillWriting, seconds, text(path)));
  return std::unexpected(fmt::format(msg::kInUseTimeout, seconds, text(path)));
}

Status vanished(const Path& path) { return std::unexpected(fmt::format(msg::kNotFound, text(path))); }

// Set once by end_stable_waits(): every wait of the process is cancelled.
std::atomic<bool> g_waits_ended{false};

bool is_cancelled(const StablePolicy& policy) {
  return g_waits_ended.load(std::memory_order_acquire) || (policy.cancelled && policy.cancelled());
}

Status cancelled_wait(const Path& path) { return std::unexpected(fmt::format(msg::kWaitCancelled, text(path))); }

// The pause between two polls; a cancellation cuts it short within this step.
constexpr auto kCancelCheckStep = std::chrono::milliseconds(50);

void pause_between_polls(const StablePolicy& policy) {
  if (policy.sleep) {
    policy.sleep(policy.interval);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + policy.interval;
  for (;;) {
    if (is_cancelled(policy)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kCancelCheckStep));
  }
}

// Waits that come next are polled along with the one that runs, this many at most.
constexpr std::size_t kWatchAhead = 512;

}  // namespace

Status wait_until_stable(const Path& path, const StablePolicy& policy) {
  const Path long_path = to_long_path(path);
  auto own = platform::stat_path(long_path, false);
  if (own && is_link(*own)) return {};
  if (!own && is_not_found(own.error())) return vanished(path);
  if (policy.watched) {
    if (auto outcome = policy.watched(path)) return *outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + policy.timeout;
  std::optional<std::uint64_t> last_size;
  bool quiet = false;
  for (;;) {
    if (is_cancelled(policy)) return cancelled_wait(path);
    if (std::chrono::steady_clock::now() > deadline) return timed_out(path, policy);
    switch (poll_stable(path, long_path, last_size, quiet)) {
      case Poll::gone:
        return vanished(path);
      case Poll::stable:
        return {};
      case Poll::waiting:
        break;
    }
    pause_between_polls(policy);
  }
}

bool is_stopped(std::string_view error) {
  return error.starts_with(msg::kWaitCancelledCode) || error.starts_with(msg::kCopyCancelledCode);
}

bool changed_while_copied(std::string_view error) {
  // A move whose copy stands beside the source already is not tried again (that would copy once more).
  return error.starts_with(msg::kSourceChangedCode) && error.find(msg::kBothStandMark) == std::string_view::npos;
}

void end_stable_waits() { g_waits_ended.store(true, std::memory_order_release); }

void StableWatch::add(const Path& path) {
  if (!index_.emplace(path.native(), entries_.size()).second) return;
  entries_.push_back(Entry{path, to_long_path(path), std::nullopt, false, false});
}

StablePolicy StableWatch::policy() {
  StablePolicy p = policy_;
  p.watched = [this](const Path& path) { return wait(path); };
  return p;
}

std::optional<Status> StableWatch::wait(const Path& path) {
  auto found = index_.find(path.native());
  if (found == index_.end()) return std::nullopt;
  const std::size_t at = found->second;
  // By index, not by reference: the pause between two polls may add files (see add()).
  auto own = [&]() -> Entry& { return entries_[at]; };
  const auto deadline = std::chrono::steady_clock::now() + policy_.timeout;
  if (is_cancelled(policy_)) return cancelled_wait(own().path);
  if (own().passed) {
    // Its test passed while earlier files had their turn: one more quiet poll confirms it.
    own().passed = false;
    switch (poll_stable(own().path, own().long_path, own().last_size, own().quiet)) {
      case Poll::gone:
        return vanished(own().path);
      case Poll::stable:
        return Status{};
      case Poll::waiting:
        pause_between_polls(policy_);  // it changed: the test starts over
        break;
    }
  }
  for (;;) {
    if (is_cancelled(policy_)) return cancelled_wait(own().path);
    if (std::chrono::steady_clock::now() > deadline) return timed_out(own().path, policy_);
    switch (poll_stable(own().path, own().long_path, own().last_size, own().quiet)) {
      case Poll::gone:
        return vanished(own().path);
      case Poll::stable:
        return Status{};
      case Poll::waiting:
        break;
    }
    const std::size_t end = std::min(entries_.size(), at + 1 + kWatchAhead);
    for (std::size_t i = at + 1; i < end; ++i) {
      Entry& e = entries_[i];
      if (e.passed) continue;
      switch (poll_stable(e.path, e.long_path, e.last_size, e.quiet)) {
        case Poll::gone:
          // Its own wait will tell (a file may come back before its turn).
          e.last_size.reset();
          e.quiet = false;
          break;
        case Poll::stable:
          e.passed = true;
          break;
        case Poll::waiting:
          break;
      }
    }
    pause_between_polls(policy_);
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

std::optional<Path> FreeNames::next() {
  if (!state_) return std::nullopt;
  while (state_->number < kMaxNumberedNames) {
    const int n = ++state_->number;
    std::string candidate = state_->stem.empty() ? fmt::format("_{}{}", n, state_->extension)
                                                 : fmt::format("{}_{}{}", state_->stem, n, state_->extension);
    if (!validate_file_name(candidate)) continue;
    return state_->folder / candidate;
  }
  return std::nullopt;
}

std::function<std::optional<Path>()> FreeNames::source() {
  FreeNames shared = *this;
  return [shared]() mutable { return shared.next(); };
}

Outcome<FreeNames> free_names(const Path& source, const Path& target_folder) {
  auto name = final_name(source);
  if (!name) return std::unexpected(fmt::format(msg::kNoFileName, text(source)));
  if (auto valid = validate_file_name(*name); !valid) return std::unexpected(valid.error());
  const NameParts parts = split_name(*name);
  FreeNames names;
  names.first_ = target_folder / *name;
  names.state_ = std::make_shared<FreeNames::State>(FreeNames::State{target_folder, parts.stem, parts.extension, 0});
  return names;
}

Outcome<Path> unique_destination(const Path& source, const Path& target_folder) {
  auto names = free_names(source, target_folder);
  if (!names) return std::unexpected(names.error());
  auto is_free = [](const Path& p) {
    auto st = platform::stat_path(to_long_path(p), false);
    return !st && is_not_found(st.error());
  };
  if (is_free(names->first())) return names->first();
  while (auto candidate = names->next()) {
    if (is_free(*candidate)) return *candidate;
  }
  return std::unexpected(fmt::format(msg::kDestConflict, text(target_folder)));
}

Outcome<std::uint64_t> copy_in_chunks(const Path& source, const Path& destination) {
  auto src = open_source(source);
  if (!src) return std::unexpected(src.error());
  auto dst = platform::open_for_overwrite(to_long_path(destination));
  if (!dst) return std::unexpected(create_error(destination, dst.error()));
  auto run = platform::copy_bytes(*src, *dst);
  if (!run) {
    dst->close();
    remove_quietly(destination);
    return std::unexpected(copy_failure(source, destination, run.error()));
  }
  (void)platform::set_permissions(*dst, run->source.mode & 0777);
  return run->bytes;
}

namespace {

// The folder a path-based copy or move writes into: made when missing, resolved now (the links
// its path holds now are followed), and anchored, so that the temporary and the final name are
// made in that one folder.
Outcome<platform::TargetFolder> anchor_target(const Path& target_folder, bool create = true) {
  if (create) {
    if (auto d = ensure_dir(target_folder); !d) return std::unexpected(d.error());
  }
  auto tree = platform::TargetTree::open(to_long_path(target_folder), false);
  if (!tree) {
    if (platform::is_entry_change(tree.error())) return path_changed<platform::TargetFolder>(target_folder, tree.error(), seen_since_start());
    return std::unexpected(create_error(target_folder, tree.error()));
  }
  auto into = tree->folder(tree->root(), false);
  if (!into) {
    if (platform::is_entry_change(into.error())) return path_changed<platform::TargetFolder>(target_folder, into.error(), seen_since_start());
    return std::unexpected(create_error(target_folder, into.error()));
  }
  return std::move(*into);
}

// `shown` is the folder as the caller named it: the free names and the texts use it.
// The source has been waited for.
Outcome<Path> copy_into(const Path& source, const platform::TargetFolder& into, const Path& shown,
                        const GuardOptions& options) {
  auto names = free_names(source, shown);
  if (!names) return std::unexpected(names.error());

  auto copy = copy_to_temporary(source, names->first(), options, &into);
  if (!copy) return std::unexpected(copy.error());
  if (auto whole = check_length(source, *copy); !whole) return std::unexpected(whole.error());
  auto named = name_copy(*copy, *names, shown);
  if (named && options.copied) options.copied(copy->source);
  return named;
}

Outcome<Path> copy_over_into(const Path& source, const platform::TargetFolder& into, const Path& destination,
                             bool preserve_timestamps, const ReplaceCheck& check, const GuardOptions& options) {
  // Replacing a file removes the old one: a protected one stays.
  if (auto refused = refuse_protected(destination); !refused) return std::unexpected(refused.error());
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());

  auto copy = copy_to_temporary(source, destination, options, &into);
  if (!copy) return std::unexpected(copy.error());
  if (auto whole = check_length(source, *copy); !whole) return std::unexpected(whole.error());
  // The last-write time of the version copied.
  if (preserve_timestamps) {
    (void)platform::set_modified_time(copy->file.file(), copy->source.mtime_sec, copy->source.mtime_nsec);
  }
  platform::pause_point("target-before-replace");
  // The replace is decided here, on the file about to be replaced, not when the copy began.
  std::optional<std::string> refused;
  auto last_check = [&](const std::optional<FileStat>& now) -> platform::SysResult<void> {
    if (auto p = refuse_protected(destination); !p) {
      refused = p.error();
      return std::unexpected(platform::errno_code(ECANCELED));
    }
    if (!check || !now) return {};
    if (auto ok = check(*now); !ok) {
      refused = ok.error();
      return std::unexpected(platform::errno_code(ECANCELED));
    }
    return {};
  };
  if (auto done = copy->file.commit(last_check); !done) {
    if (refused) return std::unexpected(*refused);
    if (done.error() == std::errc::no_space_on_device || done.error() == std::errc::io_error) {
      return std::unexpected(fmt::format(msg::kWriteFailed, text(destination), describe_error(done.error())));
    }
    return std::unexpected(create_error(destination, done.error()));
  }
  if (options.copied) options.copied(copy->source);
  return destination;
}

}  // namespace

Outcome<Path> safe_copy(const Path& source, const Path& target_folder, const GuardOptions& options) {
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  auto into = anchor_target(target_folder);
  if (!into) return std::unexpected(into.error());
  return copy_into(source, *into, target_folder, options);
}

Outcome<Path> safe_copy(const Path& source, const platform::TargetFolder& into, const GuardOptions& options) {
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  return copy_into(source, into, into.path(), options);
}

Outcome<Path> safe_copy_over(const Path& source, const Path& destination, bool preserve_timestamps,
                             const GuardOptions& options) {
  auto name = final_name(destination);
  auto folder = parent_of(destination);
  if (!name || !folder) return std::unexpected(fmt::format(msg::kNoFileName, text(destination)));
  if (auto refused = refuse_protected(destination); !refused) return std::unexpected(refused.error());
  auto into = anchor_target(folder->empty() ? Path(".") : *folder, false);
  if (!into) return std::unexpected(into.error());
  return copy_over_into(source, *into, destination, preserve_timestamps, {}, options);
}

Outcome<Path> safe_copy_over(const Path& source, const platform::TargetFolder& into, const std::string& name,
                             bool preserve_timestamps, const ReplaceCheck& check, const GuardOptions& options) {
  if (auto valid = validate_file_name(name); !valid) return std::unexpected(valid.error());
  return copy_over_into(source, into, into.path() / name, preserve_timestamps, check, options);
}

namespace {

// Why a copied source was kept, and where it is now when it had to take another name.
std::string source_kept_text(const Path& source, const platform::AnchoredEntry& from,
                             const platform::SourceKept& kept) {
  std::string failure;
  if (kept.error == platform::CopyError::source_changed || platform::is_entry_change(kept.error)) {
    failure = fmt::format(msg::kSourceChanged, text(source));
  } else if (is_access_denied(kept.error)) {
    failure = fmt::format(msg::kDeleteSourceDenied, text(source));
  } else {
    failure = fmt::format(msg::kDeleteSourceFailed, text(source), describe_error(kept.error));
  }
  if (kept.name != from.name()) {
    failure = fmt::format(msg::kSourceNowAt, failure, text(source.parent_path() / kept.name));
  }
  return failure;
}

// The copy half of a move onto another file system: the copy stands complete, flushed and under
// its free name before the source is removed; when anything fails the source stays and the copy
// goes. The source is the anchored entry: its state is read, compared and removed through the
// folder that was checked, never through a path that may have been swapped meanwhile.
Outcome<Path> move_by_copy(const Path& source, const platform::AnchoredEntry& from, FreeNames& names,
                           const platform::TargetFolder& into, const Path& target_folder, bool preserve_timestamps,
                           const GuardOptions& options) {
  if (!is_file_unlocked(source)) return std::unexpected(fmt::format(msg::kInUseMove, text(source)));

  // What the source looks like before the copy; the copy counts only if it still looks the same
  // once the copy is complete.
  auto before = from.stat(true);
  // A source that became a link after the scan of a regular file is never copied as the file
  // it points to.
  const auto changed = platform::make_error_code(platform::EntryChange::entry_changed);
  auto own = from.stat(false);
  if (options.source_seen.kind == platform::FileKind::regular) {
    if (own && own->kind != platform::FileKind::regular) return path_changed<Path>(source, changed, options.source_seen);
  }
  // The path must still lead to the item in the checked folder: a folder on it swapped for a link
  // meanwhile refuses the copy, which would take a file the path no longer names.
  if (before) {
    auto by_path = platform::stat_path(to_long_path(source), true);
    if (by_path && (by_path->dev != before->dev || by_path->ino != before->ino)) {
      return path_changed<Path>(source, changed, options.source_seen);
    }
  }
  // The bytes are read from the item in the checked folder (a link there stands for the file it
  // leads to, which is opened by the path).
  std::optional<platform::File> src;
  if (own && own->kind != platform::FileKind::symlink) {
    auto opened = from.open_for_reading();
    if (!opened) return open_failure<Path>(source, opened.error());
    src.emplace(std::move(*opened));
  }
  auto copy = copy_to_temporary(source, names.first(), options, &into, src ? &*src : nullptr);
  if (!copy) return std::unexpected(copy.error());
  // The bytes copied must come from the item in the checked folder, not through a path that
  // was swapped meanwhile.
  if (before && (copy->source.dev != before->dev || copy->source.ino != before->ino)) {
    return path_changed<Path>(source, changed, options.source_seen);
  }
  // Written between the first look and the copy's start.
  if (!before || !platform::same_content_state(*before, copy->source)) {
    return std::unexpected(fmt::format(msg::kSourceChanged, text(source)));
  }
  if (auto whole = check_length(source, *copy); !whole) return std::unexpected(whole.error());
  // Like a rename, the move keeps the owner (where we may set it) and the permissions.
  (void)platform::set_owner(copy->file.file(), before->uid, before->gid);
  copy->file.set_final_mode(before->mode & 0777);
  if (preserve_timestamps) {
    (void)platform::set_modified_time(copy->file.file(), before->mtime_sec, before->mtime_nsec);
  }
  auto after = from.stat(true);
  const bool source_gone = !after && is_not_found(after.error());
  if (!source_gone && (!after || !platform::same_content_state(copy->source, *after))) {
    return std::unexpected(fmt::format(msg::kSourceChanged, text(source)));
  }
  auto made = platform::stat_file(copy->file.file());
  if (!made) return std::unexpected(create_error(names.first(), made.error()));
  auto destination = name_copy(*copy, names, target_folder);
  if (!destination) return destination;
  // Someone else removed the source meanwhile: the complete copy is now the only one.
  if (source_gone) return destination;
  // The copy as it was named: a copy that must go again goes from the folder it was named in,
  // and only while it is still that copy.
  std::optional<FileStat> named_copy;
  if (auto st = platform::stat_at(into.folder(), destination->filename().string(), false);
      st && st->dev == made->dev && st->ino == made->ino) {
    named_copy = *st;
  }
  platform::fault_point("move-copy-named");
  platform::pause_point("move-before-source-removed");

  // Flushing and naming the copy can take a while: the source goes only while it is the version
  // copied (platform/source_removal.h).
  auto removed = platform::remove_copied_source(from, copy->source, true);
  if (!removed) {
    const platform::SourceKept& kept = removed.error();
    // Someone else removed the source meanwhile: the complete copy is now the only one.
    if (kept.missing) return destination;
    std::string failure = source_kept_text(source, from, kept);
    auto copy_entry = named_copy ? into.entry(destination->filename().string())
                                 : platform::SysResult<platform::AnchoredEntry>(std::unexpected(std::error_code()));
    if (!(copy_entry && platform::remove_copied_source(*copy_entry, *named_copy))) {
      failure = fmt::format(msg::kBothStand, failure, text(*destination));
    }
    return std::unexpected(failure);
  }
  (void)from.sync_folder();
  platform::fault_point("move-source-removed");
  return destination;
}

}  // namespace

namespace {

// `shown` is the folder as the caller named it: the free names and the texts use it.
Outcome<Path> move_into(const Path& source, const platform::TargetFolder* anchored_into, const Path& shown,
                        bool preserve_timestamps, const GuardOptions& options) {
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
    auto target = anchored_into ? Outcome<Path>(anchored_into->path()) : resolve_target(shown);
    if (!target) return std::unexpected(target.error());
    if (is_within(*target, *canonical_source)) {
      return std::unexpected(fmt::format(msg::kTargetInsideSource, text(*canonical_source), text(*target)));
    }
  }

  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  std::optional<platform::TargetFolder> made;
  if (!anchored_into) {
    auto folder = anchor_target(shown);
    if (!folder) return std::unexpected(folder.error());
    made.emplace(std::move(*folder));
  }
  const platform::TargetFolder& into = anchored_into ? *anchored_into : *made;
  auto names = free_names(source, shown);
  if (!names) return std::unexpected(names.error());

  if (auto same = recheck_source(source, *anchored, options.source_seen); !same) return std::unexpected(same.error());
  const platform::AnchoredEntry& from = *anchored->entry;
  // On one file system a rename out of the checked folder into the anchored one that replaces
  // nothing takes the first free name and keeps every timestamp.
  std::optional<Path> candidate = names->first();
  bool other_volume = false;
  while (candidate) {
    auto to = into.entry(candidate->filename().string());
    if (!to) return std::unexpected(create_error(*candidate, to.error()));
    auto renamed = from.move_to(*to, false);
    if (renamed) return *candidate;
    if (renamed.error() != std::errc::file_exists) {
      other_volume = true;
      break;
    }
    candidate = names->next();
  }
  if (!other_volume) return std::unexpected(fmt::format(msg::kDestConflict, text(shown)));
  return move_by_copy(source, from, *names, into, shown, preserve_timestamps, options);
}

}  // namespace

Outcome<Path> safe_move(const Path& source, const Path& target_folder, bool preserve_timestamps,
                        const GuardOptions& options) {
  return move_into(source, nullptr, target_folder, preserve_timestamps, options);
}

Outcome<Path> safe_move(const Path& source, const platform::TargetFolder& into, bool preserve_timestamps,
                        const GuardOptions& options) {
  return move_into(source, &into, into.path(), preserve_timestamps, options);
}

Outcome<std::optional<Path>> finish_interrupted_move(const Path& source, const platform::TargetFolder& into,
                                                     const std::string& name, const GuardOptions& options) {
  using Answer = Outcome<std::optional<Path>>;
  const Path copy_path = into.path() / name;
  auto anchored = anchor_source(source, options.source_seen);
  if (!anchored) return std::unexpected(anchored.error());
  if (anchored->entry && !anchored->first) {
    auto present = anchored->entry->stat(false);
    if (!present && is_not_found(present.error())) return Answer(std::nullopt);
  }
  if (auto s = wait_until_stable(source, options.stable); !s) return std::unexpected(s.error());
  if (auto same = recheck_source(source, *anchored, options.source_seen); !same) return std::unexpected(same.error());
  const platform::AnchoredEntry& from = *anchored->entry;
  const auto changed = platform::make_error_code(platform::EntryChange::entry_changed);
  if (options.source_seen.kind == platform::FileKind::regular) {
    auto own = from.stat(false);
    if (own && own->kind != platform::FileKind::regular) return path_changed<std::optional<Path>>(source, changed, options.source_seen);
  }
  if (!is_file_unlocked(source)) return std::unexpected(fmt::format(msg::kInUseMove, text(source)));

  // The source as it is compared: the descriptor read must be the anchored entry.
  auto src = from.open_for_reading();
  if (!src) return std::unexpected(fmt::format(msg::kOpenFailed, text(source), describe_error(src.error())));
  // Read once its last change lies in the past, so that a save during the comparison shows even
  // where the file system keeps coarse times.
  auto src_st = platform::settled_state(*src, [&options] { return is_cancelled(options.stable); });
  if (!src_st) {
    if (src_st.error() == std::errc::operation_canceled) {
      return std::unexpected(fmt::format(msg::kCopyCancelled, text(source)));
    }
    if (src_st.error() == platform::CopyError::source_changed) {
      return std::unexpected(fmt::format(msg::kSourceChanged, text(source)));
    }
    return std::unexpected(fmt::format(msg::kOpenFailed, text(source), describe_error(src_st.error())));
  }
  if (anchored->first && (src_st->dev != anchored->first->dev || src_st->ino != anchored->first->ino)) {
    return path_changed<std::optional<Path>>(source, changed, options.source_seen);
  }

  // The file under the name: a regular file of the same size that is not the source itself.
  auto to = into.entry(name);
  if (!to) return Answer(std::nullopt);
  auto to_st = to->stat(false);
  if (!to_st || to_st->kind != platform::FileKind::regular || to_st->size != src_st->size ||
      (to_st->dev == src_st->dev && to_st->ino == src_st->ino)) {
    return Answer(std::nullopt);
  }
  auto copy = to->open_for_reading();
  if (!copy) return Answer(std::nullopt);
  auto copy_st = platform::stat_file(*copy);
  if (!copy_st || copy_st->dev != to_st->dev || copy_st->ino != to_st->ino) return Answer(std::nullopt);

  auto equal = platform::same_bytes(*src, *copy, [&options] { return is_cancelled(options.stable); });
  if (!equal) {
    if (equal.error() == std::errc::operation_canceled) {
      return std::unexpected(fmt::format(msg::kCopyCancelled, text(source)));
    }
    return std::unexpected(fmt::format(msg::kReadFailed, text(source), describe_error(equal.error())));
  }
  if (!*equal) return Answer(std::nullopt);
  // Both still as they were when the comparison began: the copy under its name, and the source
  // the very file compared.
  auto copy_now = to->stat(false);
  if (!copy_now || !platform::same_content_state(*copy_st, *copy_now)) return Answer(std::nullopt);
  auto src_now = platform::stat_file(*src);
  if (!src_now || !platform::same_content_state(*src_st, *src_now)) {
    return std::unexpected(fmt::format(msg::kSourceChanged, text(source)));
  }

  // The source goes only while it is the version compared (platform/source_removal.h).
  if (auto removed = platform::remove_copied_source(from, *src_st); !removed) {
    const platform::SourceKept& kept = removed.error();
    // Someone else removed the source meanwhile: the copy is the only one, the move is done.
    if (kept.missing) return Answer(copy_path);
    return std::unexpected(source_kept_text(source, from, kept));
  }
  (void)from.sync_folder();
  return Answer(copy_path);
}

Status safe_remove_file(const Path& path, const SeenItem& seen) {
  if (auto refused = refuse_protected(path); !refused) return refused;
  auto entry = platform::AnchoredEntry::open(path);
  if (!entry) return removal_failure(path, entry.error(), seen);
  auto own = entry->check(seen);
  if (!own) return removal_failure(path, own.error(), seen);
  if (!is_link(*own)) {
    // The lock test opens the item through the folder that was checked, and that descriptor
    // must be the item examined.
    auto opened = entry->open_for_reading();
    auto opened_stat = opened ? platform::stat_file(*opened) : platform::SysResult<FileStat>(std::unexpected(opened.error()));
    if (opened_stat && (opened_stat->dev != own->dev || opened_stat->ino != own->ino)) {
      return removal_failure(path, platform::make_error_code(platform::EntryChange::entry_changed), seen);
    }
    if (!opened || !opened_stat || !unlocked(platform::probe_open_elsewhere(*opened))) {
      return std::unexpected(fmt::format(msg::kInUseDelete, text(path)));
    }
  }
  if (auto removed = entry->remove_file(); !removed) return removal_failure(path, removed.error(), seen);
  return {};
}

}  // namespace kestrav::file_guard
