#include "platform/source_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "json/json.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/file_copy.h"

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

// How far "{stem}_{n}{ext}" counts for a file whose name was taken meanwhile.
constexpr int kNumberedNames = 9999;

std::mutex g_note_mu;
std::optional<fs::path> g_note_folder;

std::optional<fs::path> note_folder() {
  std::lock_guard lock(g_note_mu);
  return g_note_folder;
}

// The name with "_{n}" before its extension (the text from its last dot, unless that dot starts
// the name).
std::string numbered(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{}_{}", name, n);
  return fmt::format("{}_{}{}", name.substr(0, dot), n, name.substr(dot));
}

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Gives the file under the hidden name `aside` the name `name` without replacing anything, or
// when another file has it, the first free numbered one; answers the name given.
SysResult<std::string> give_name_back(const AnchoredEntry& aside, const std::string& name) {
  auto renamed = aside.rename_in_folder(name, false);
  if (renamed) return name;
  if (renamed.error() != std::errc::file_exists) return std::unexpected(renamed.error());
  for (int n = 1; n <= kNumberedNames; ++n) {
    std::string other = numbered(name, n);
    renamed = aside.rename_in_folder(other, false);
    if (renamed) return other;
    if (renamed.error() != std::errc::file_exists) return std::unexpected(renamed.error());
  }
  return std::unexpected(errno_code(EEXIST));
}

// The notes of this process's removals: one record in the note folder, "{pid}-{n}.removals", made at
// the first removal, that grows by one line per removal (one write with O_APPEND, not flushed). A
// file created and removed per removal would cost its folder entry and its inode in every flush of
// that file system's journal (an organize run flushes one line of its own journal per copy); a line
// in a file kept open costs a page of it. A line stays true after its removal is over (the hidden
// name is gone then, which the next start sees), so lines are never taken out one by one: the
// record is emptied whenever no removal is in progress and it holds more than kRecordLimit bytes.
constexpr std::uint64_t kRecordLimit = 64 * 1024;
constexpr std::string_view kRecordSuffix = ".removals";

class RemovalRecord {
 public:
  static RemovalRecord& process() {
    static RemovalRecord record;
    return record;
  }

  // Appends one note; a line in progress until done().
  SysResult<void> append(const fs::path& where, const std::string& line) {
    std::lock_guard lock(mu_);
    if (!file_ || where != folder_) {
      file_ = File();
      auto opened = open_new(where);
      if (!opened) return std::unexpected(opened.error());
      file_ = std::move(*opened);
      folder_ = where;
      bytes_ = 0;
    }
    const std::string bytes = line + "\n";
    if (auto w = write_all(file_, std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) return w;
    bytes_ += bytes.size();
    ++in_progress_;
    return {};
  }

  void done() {
    std::lock_guard lock(mu_);
    if (in_progress_ > 0) --in_progress_;
    if (in_progress_ == 0 && bytes_ > kRecordLimit && file_ && ::ftruncate(file_.fd(), 0) == 0) bytes_ = 0;
  }

 private:
  static SysResult<File> open_new(const fs::path& where) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0;; ++attempt) {
      const fs::path path =
          where / fmt::format("{}-{}{}", static_cast<long>(::getpid()), counter.fetch_add(1), kRecordSuffix);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == ENOENT && attempt == 0) {
        std::error_code ec;
        fs::create_directories(where, ec);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
      }
      if (fd >= 0) return File(fd);
      if (errno != EEXIST || attempt >= 8) return std::unexpected(errno_code(errno));  // EEXIST: a leftover
    }
  }

  std::mutex mu_;
  File file_;
  fs::path folder_;
  std::uint64_t bytes_ = 0;
  std::uint64_t in_progress_ = 0;
};

// The note of one removal in progress: written before the rename, done once the hidden name is
// gone again (removed, or the file has a name again). A note that is never done stays true for
// the next start.
class RemovalNote {
 public:
  // No note folder: an empty note, nothing written.
  static SysResult<RemovalNote> write(const fs::path& folder_path, const FileStat& folder, const std::string& hidden,
                                      const std::string& name, const FileStat& file) {
    RemovalNote note;
    auto where = note_folder();
    if (!where) return note;
    Json j = Json::object();
    // Keys in ascending byte order.
    if (file.btime) {
      j["btime_nsec"] = file.btime->nsec;
      j["btime_sec"] = file.btime->sec;
    }
    j["dev"] = file.dev;
    j["folder"] = folder_path.string();
    if (folder.btime) {
      j["folder_btime_nsec"] = folder.btime->nsec;
      j["folder_btime_sec"] = folder.btime->sec;
    }
    j["folder_dev"] = folder.dev;
    j["folder_ino"] = folder.ino;
    j["hidden"] = hidden;
    j["ino"] = file.ino;
    j["mtime_nsec"] = file.mtime_nsec;
    j["mtime_sec"] = file.mtime_sec;
    j["name"] = name;
    j["size"] = file.size;
    // One line (the text escapes every line break a name may hold), written whole: a kill keeps it.
    if (auto w = RemovalRecord::process().append(*where, j.dump()); !w) return std::unexpected(w.error());
    note.written_ = true;
    return note;
  }

  RemovalNote() = default;
  RemovalNote(RemovalNote&& other) noexcept : written_(std::exchange(other.written_, false)) {}
  RemovalNote& operator=(RemovalNote&&) = delete;

  void drop() {
    if (!written_) return;
    RemovalRecord::process().done();
    written_ = false;
  }

 private:
  bool written_ = false;
};

bool same_time(std::int64_t a_sec, std::int64_t a_nsec, std::int64_t b_sec, std::int64_t b_nsec) {
  return a_sec == b_sec && a_nsec == b_nsec;
}

// Whether the file under the hidden name is still the state that was compared in full right
// before the rename (`compared`, the copy's). When the file itself was renamed its change time
// is the rename's now (or a later change's): it may only not be older than it was.
bool still_as_compared(const FileStat& now, const FileStat& compared, bool renamed_itself) {
  if (!renamed_itself) return same_content_state(now, compared);
  return now.dev == compared.dev && now.ino == compared.ino && now.size == compared.size &&
         same_time(now.mtime_sec, now.mtime_nsec, compared.mtime_sec, compared.mtime_nsec) &&
         std::pair(now.ctime_sec, now.ctime_nsec) >= std::pair(compared.ctime_sec, compared.ctime_nsec);
}

}  // namespace

std::expected<void, SourceKept> remove_copied_source(const AnchoredEntry& source, const FileStat& copied,
                                                     bool follow_last) {
  const std::string& name = source.name();
  auto kept = [](std::error_code ec, std::string where, bool missing = false) {
    return std::unexpected(SourceKept{ec, std::move(where), missing});
  };
  // 1. The entry as it is now, compared in full with the version the copy read.
  auto own = source.stat(false);
  if (!own) return kept(own.error(), name, is_not_found(own.error()));
  const bool through_link = follow_last && own->kind == FileKind::symlink;
  auto before = through_link ? source.stat(true) : own;
  if (!before) return kept(before.error(), name);
  if (before->dev != copied.dev || before->ino != copied.ino) {
    return kept(make_error_code(EntryChange::entry_changed), name);
  }
  if (!same_content_state(*before, copied)) return kept(make_error_code(CopyError::source_changed), name);
  auto folder = source.folder_stat();
  if (!folder) return kept(folder.error(), name);
  const fs::path folder_path = source.path().parent_path();

  // 2-3. The note, then the rename to a hidden name that nothing else uses (a leftover of an
  // earlier process of the same number gives way to the next name).
  std::string hidden;
  std::optional<RemovalNote> note;
  for (int attempt = 0;; ++attempt) {
    hidden = temporary_name_beside(fs::path(name)).filename().string();
    auto written = RemovalNote::write(folder_path, *folder, hidden, name, *own);
    if (!written) return kept(written.error(), name);
    note.emplace(std::move(*written));
    auto renamed = source.rename_in_folder(hidden, false);
    if (renamed) break;
    note->drop();
    if (renamed.error() != std::errc::file_exists || attempt >= 8) {
      return kept(renamed.error(), name, is_not_found(renamed.error()));
    }
  }
  fault_point("source-set-aside");
  pause_point("source-set-aside");

  // 4. What the hidden name holds: the entry that was renamed, and the version compared. (The
  // hidden name is reached through the source's own folder descriptor, as every step here.)
  std::error_code refusal;
  auto now_own = stat_at(source.folder(), hidden, false);
  auto now = through_link ? stat_at(source.folder(), hidden, true) : now_own;
  if (!now_own) {
    refusal = now_own.error();
  } else if (!now) {
    refusal = now.error();
  } else if (now_own->dev != own->dev || now_own->ino != own->ino || now->dev != copied.dev || now->ino != copied.ino) {
    refusal = make_error_code(EntryChange::entry_changed);
  } else if (!still_as_compared(*now, copied, !through_link)) {
    refusal = make_error_code(CopyError::source_changed);
  }

  // 5. Removed, or given its name back.
  if (!refusal) {
    if (::unlinkat(source.folder().fd(), hidden.c_str(), 0) == 0) {
      note->drop();
      return {};
    }
    refusal = errno_code(errno);
  }
  auto aside = AnchoredEntry::in_folder(source.folder(), hidden, folder_path / hidden);
  if (!aside) return kept(refusal, hidden);  // the note stays: the next start tries again
  auto given = give_name_back(*aside, name);
  if (!given) return kept(refusal, hidden);
  (void)aside->sync_folder();
  note->drop();
  return kept(refusal, *given);
}

void set_removal_note_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(g_note_mu);
  g_note_folder = std::move(folder);
}

namespace {

std::optional<std::string> read_small(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  std::string bytes;
  std::vector<std::byte> buffer(4096);
  for (;;) {
    auto n = read_some(*file, buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (bytes.size() > (64u << 20)) return std::nullopt;
  }
  return bytes;
}

const std::string* text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_of(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A birth time a note names under two keys, if it names one.
std::optional<BirthTime> birth_time_of(const Json& j, const char* sec_key, const char* nsec_key) {
  auto sec = j.find(sec_key);
  auto nsec = unsigned_of(j, nsec_key);
  if (sec == j.end() || !sec->is_number_integer() || !nsec || *nsec >= 1'000'000'000) return std::nullopt;
  return BirthTime{sec->get<std::int64_t>(), static_cast<std::uint32_t>(*nsec)};
}

enum class NoteEnd { named, dropped, kept };

// One note's removal: its file named again, the note dropped (nothing to do), or kept.
NoteEnd finish_note(const Json& j, RemovalRecovery::Kept& kept) {
  const std::string* folder_text = text_of(j, "folder");
  const std::string* hidden = text_of(j, "hidden");
  const std::string* name = text_of(j, "name");
  auto dev = unsigned_of(j, "dev");
  auto ino = unsigned_of(j, "ino");
  auto folder_dev = unsigned_of(j, "folder_dev");
  auto folder_ino = unsigned_of(j, "folder_ino");
  // Only what a removal writes: a hidden name of the temporaries' form and a plain name, in an
  // absolute folder.
  if (!folder_text || !hidden || !name || !dev || !ino || !folder_dev || !folder_ino) return NoteEnd::dropped;
  if (!is_plain_name(*hidden) || !is_temporary_name(*hidden) || !is_plain_name(*name)) return NoteEnd::dropped;
  const fs::path folder(*folder_text);
  if (!folder.is_absolute()) return NoteEnd::dropped;
  const std::optional<BirthTime> btime = birth_time_of(j, "btime_sec", "btime_nsec");
  const std::optional<BirthTime> folder_btime = birth_time_of(j, "folder_btime_sec", "folder_btime_nsec");
  const fs::path path = folder / *hidden;
  kept.hidden = path.string();

  auto entry = AnchoredEntry::open(path);
  if (!entry) {
    kept.reason = fmt::format("the folder {} cannot be reached: {}", folder.string(), describe_error(entry.error()));
    return NoteEnd::kept;
  }
  auto in_folder = entry->folder_stat();
  if (!in_folder) {
    kept.reason =
        fmt::format("the folder {} cannot be reached: {}", folder.string(), describe_error(in_folder.error()));
    return NoteEnd::kept;
  }
  // Another folder under the path now (the folder was moved away, or a drive is not mounted yet):
  // the file is in the folder the note names, wherever it is.
  if (in_folder->dev != *folder_dev || in_folder->ino != *folder_ino ||
      birth_times_differ(in_folder->btime, folder_btime)) {
    kept.reason = fmt::format("{} is another folder now", folder.string());
    return NoteEnd::kept;
  }
  auto st = entry->stat(false);
  if (!st) {
    if (is_not_found(st.error())) return NoteEnd::dropped;  // removed, or named again
    kept.reason = describe_error(st.error());
    return NoteEnd::kept;
  }
  // Another file under the hidden name: left alone.
  if (st->dev != *dev || st->ino != *ino || birth_times_differ(st->btime, btime)) return NoteEnd::dropped;
  // Without birth times a number handed out again could be shared by chance (another process's
  // temporary of the same name, say): such a file is named back only with the size and
  // last-write time the note names too, and otherwise stays hidden, named at every start.
  if (!st->btime || !btime) {
    auto size = unsigned_of(j, "size");
    auto msec = j.find("mtime_sec");
    auto mnsec = j.find("mtime_nsec");
    const bool same = size && *size == st->size && msec != j.end() && msec->is_number_integer() &&
                      msec->get<std::int64_t>() == st->mtime_sec && mnsec != j.end() && mnsec->is_number_integer() &&
                      mnsec->get<std::int64_t>() == st->mtime_nsec;
    if (!same) {
      kept.reason = "the hidden file is not of the size and last-write time its note names";
      return NoteEnd::kept;
    }
  }
  auto given = give_name_back(*entry, *name);
  if (!given) {
    kept.reason = describe_error(given.error());
    return NoteEnd::kept;
  }
  (void)entry->sync_folder();
  return NoteEnd::named;
}

}  // namespace

RemovalRecovery finish_interrupted_removals() {
  RemovalRecovery out;
  auto where = note_folder();
  if (!where) return out;
  std::error_code ec;
  std::vector<fs::path> records;
  for (fs::directory_iterator it(*where, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") && name.ends_with(kRecordSuffix)) records.push_back(it->path());
  }
  std::sort(records.begin(), records.end());
  for (const auto& record : records) {
    auto bytes = read_small(record);
    if (!bytes) {
      out.kept.push_back(RemovalRecovery::Kept{record.string(), "the record cannot be read"});
      continue;
    }
    // The lines of notes that stay, written back in place of the record.
    std::string staying;
    std::string_view rest(*bytes);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // A line cut short (a power cut while it was written) does not parse: it says nothing.
      Json j = Json::parse(line, nullptr, false);
      RemovalRecovery::Kept kept;
      const NoteEnd outcome = j.is_object() ? finish_note(j, kept) : NoteEnd::dropped;
      if (outcome == NoteEnd::named) ++out.named;
      if (outcome != NoteEnd::kept) continue;
      out.kept.push_back(std::move(kept));
      staying.append(line);
      staying.push_back('\n');
    }
    if (staying.empty()) {
      (void)remove_file(record);
    } else if (staying.size() != bytes->size()) {
      (void)replace_file(record, staying);
    }
  }
  return out;
}

}  // namespace kestrav::platform
