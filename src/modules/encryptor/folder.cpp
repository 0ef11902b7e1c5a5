#include "modules/encryptor/folder.h"

#include <optional>

#include <fmt/format.h>

#include "modules/encryptor/durable_file.h"
#include "modules/encryptor/erase.h"
#include "modules/encryptor/messages.h"
#include "modules/encryptor/stream.h"
#include "modules/encryptor/zip_writer.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "platform/fault_point.h"
#include "platform/folder_listing.h"
#include "text/utf8.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressGap = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 1 << 20;
// Entries of 4 GiB or more would need the large-file option.
constexpr std::uint64_t kZipEntryLimit = 4'294'967'296ull;

std::string fmt_text(std::string_view form, auto&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<decltype(args)>(args)...);
}

// The kinds the walks act on: links to files count as files, links to anything else are skipped.
enum class Walked { file, folder, skip };

// Mount points inside the folder are left alone: neither packed nor, later, erased.
Walked walked_kind(const fs::path& path, platform::EntryKind kind) {
  if (kind == platform::EntryKind::folder) return Walked::folder;
  if (kind == platform::EntryKind::file) return Walked::file;
  if (kind == platform::EntryKind::symlink) {
    auto target = platform::stat_path(path, true);
    if (target && target->kind == platform::FileKind::regular) return Walked::file;
  }
  return Walked::skip;
}

class Packer {
 public:
  Packer(const FolderJob& job, ZipWriter& zip, std::uint64_t total, Clock::time_point& last_event, PackedTree& record)
      : job_(job), zip_(zip), total_(total), last_event_(last_event), record_(record) {}

  // `parent`: the record's index of the folder plus one (0: the root).
  Status walk(const fs::path& folder, const std::string& prefix, std::uint32_t parent) {
    auto listing = platform::list_folder(folder.string());
    if (!listing) {
      return std::unexpected(fmt_text(text::kListFailed, folder.string(), platform::describe_error(listing.error())));
    }
    if (listing->stopped) {
      return std::unexpected(fmt_text(text::kListFailed, folder.string(), platform::describe_error(listing->stopped)));
    }
    for (const auto& entry : listing->entries) {
      if (job_.token.is_cancelled()) return std::unexpected(std::string(text::kCancelled));
      if (entry.kind == platform::EntryKind::failed) {
        return std::unexpected(fmt_text(text::kEntryFailed, platform::describe_error(entry.error)));
      }
      fs::path path = folder / entry.name;
      std::string name = prefix + kestrav::text::lossy_utf8(entry.name);
      switch (walked_kind(path, entry.kind)) {
        case Walked::folder: {
          // The folder's own bits and time, as its entry in this listing read them (links not
          // followed): a folder its owner cannot open is recorded so, and unpacks so.
          if (auto a = zip_.add_folder(name, EntryStamp{entry.mode, entry.modified}); !a) {
            return zip_failure(a.error());
          }
          // Unrecorded (it could not be looked at): never erased.
          if (auto st = platform::stat_path(path, false); st) {
            record_.items.push_back(PackedTree::item_of(entry.name, parent, *st, true));
          } else {
            PackedItem unread;
            unread.name = entry.name;
            unread.parent = parent;
            unread.packed = false;
            record_.items.push_back(std::move(unread));
          }
          const auto index = static_cast<std::uint32_t>(record_.items.size());
          if (auto w = walk(path, name + "/", index); !w) return w;
          break;
        }
        case Walked::file:
          if (auto f = pack_file(path, name, entry.kind == platform::EntryKind::symlink, parent); !f) return f;
          break;
        case Walked::skip:
          if (auto st = platform::stat_path(path, false); st) {
            record_.items.push_back(PackedTree::item_of(entry.name, parent, *st, false));
          }
          break;
      }
    }
    return {};
  }

  std::uint64_t files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  Status pack_file(const fs::path& path, const std::string& name, bool link, std::uint32_t parent) {
    auto read_failure = [&](const std::error_code& ec) {
      return std::unexpected(fmt_text(text::kFileReadFailed, path.string(), platform::describe_error(ec)));
    };
    auto file = platform::open_for_reading(path);
    if (!file) return read_failure(file.error());
    auto st = platform::stat_file(*file);
    if (!st) return read_failure(st.error());
    if (st->size >= kZipEntryLimit) {
      return std::unexpected(
          fmt_text(text::kZipEntryFailed, "file of 4 GiB or more needs the ZIP64 large-file option"));
    }
    // The bits and time of the file as opened (a link: of the file it leads to, whose content
    // this is).
    if (auto b = zip_.begin_file(name, st->size, EntryStamp{st->mode, st->mtime_sec}); !b) {
      return zip_failure(b.error());
    }
    // Streamed in chunks through one buffer for the whole walk: a large file never has to fit in
    // memory.
    SecretBuffer& chunk = chunk_;
    std::uint64_t left = st->size;
    std::uint64_t length = 0;
    while (left > 0) {
      chunk.resize(0);
      auto n = platform::read_some(*file, chunk.spare().first(std::min<std::uint64_t>(left, kReadChunk)));
      if (!n) return read_failure(n.error());
      if (*n == 0) break;  // the file shrank meanwhile: what was there is packed
      chunk.resize(*n);
      if (auto w = zip_.write(chunk.span()); !w) return zip_failure(w.error());
      left -= *n;
      length += *n;
    }
    if (auto e = zip_.end_file(); !e) return zip_failure(e.error());
    // The record holds the file as it was opened (a link: the link itself, which is all the
    // erase removes): a file changed after that, or another one under its name, is not erased.
    const std::string entry_name = path.filename().string();
    if (!link) {
      record_.items.push_back(PackedTree::item_of(entry_name, parent, *st, true));
    } else if (auto own = platform::stat_path(path, false); own && own->kind == platform::FileKind::symlink) {
      record_.items.push_back(PackedTree::item_of(entry_name, parent, *own, true));
    }
    files_ += 1;
    bytes_ += length;
    emit(text::kStagePacking);
    return {};
  }

  // The writer's own failures are worded as a packing failure; the output's come through whole.
  Status zip_failure(const std::string& error) const {
    if (zip_.sink_failed()) return std::unexpected(error);
    return std::unexpected(fmt_text(text::kZipEntryFailed, error));
  }

  void emit(std::string_view stage) {
    auto now = Clock::now();
    if (stage == text::kStagePacking && (now < last_event_ || now - last_event_ < kProgressGap)) return;
    send(job_, files_, total_, stage);
    last_event_ = now;
  }

 public:
  static void send(const FolderJob& job, std::uint64_t files, std::uint64_t total, std::string_view stage) {
    if (!job.progress) return;
    ProgressEvent e;
    e.task_id = job.task_id;
    e.processed_files = files;
    e.total_files = total;
    e.stage = std::string(stage);
    job.progress(e);
  }

 private:
  const FolderJob& job_;
  ZipWriter& zip_;
  std::uint64_t total_;
  Clock::time_point& last_event_;
  PackedTree& record_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  SecretBuffer chunk_{kReadChunk};
};

// Whether `inner` is `outer` or lies below it (both resolved).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing "" of a path ending in "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

FolderNames folder_names(const std::string& path) {
  // The cleaned components: empty and "." parts dropped.
  std::vector<std::string> parts;
  bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  FolderNames names;
  std::string last = parts.empty() ? std::string() : parts.back();
  names.folder_name = (last.empty() || last == "..") ? std::string(text::kFolderName) : kestrav::text::lossy_utf8(last);
  fs::path parent = absolute ? fs::path("/") : fs::path();
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) parent /= parts[k];
  if (parts.empty() || parent.empty()) parent = ".";
  names.parent = parent;
  names.output = parent / fmt_text(text::kFolderOutput, names.folder_name);
  return names;
}

std::uint64_t count_folder_files(const fs::path& folder) {
  auto listing = platform::list_folder(folder.string());
  if (!listing) return 0;
  std::uint64_t n = 0;
  for (const auto& entry : listing->entries) {
    if (entry.kind == platform::EntryKind::failed) continue;
    fs::path path = folder / entry.name;
    switch (walked_kind(path, entry.kind)) {
      case Walked::folder:
        n += count_folder_files(path);
        break;
      case Walked::file:
        n += 1;
        break;
      case Walked::skip:
        break;
    }
  }
  return n;
}

Outcome<FolderOutcome> encrypt_folder_job(const FolderJob& job) {
  Clock::time_point last_event = Clock::now();
  const fs::path folder = job.path;
  auto st = platform::stat_path(folder, true);
  if (!st) return std::unexpected(fmt_text(text::kPathNotFound, job.path));
  if (st->kind != platform::FileKind::directory) return std::unexpected(fmt_text(text::kNotDirectory, job.path));

  const FolderNames names = folder_names(job.path);
  // The output (and its temporary beside it) must not lie inside the folder being packed.
  auto resolved_folder = platform::canonical_path(folder);
  auto resolved_parent = platform::canonical_path(names.parent);
  if (!resolved_folder) return std::unexpected(fmt_text(text::kPathNotFound, job.path));
  if (!resolved_parent || lies_within(*resolved_parent, *resolved_folder)) {
    return std::unexpected(fmt_text(text::kOutputInsideFolder, names.output.string()));
  }
  // The folder and the output's name are this job's until it ends; a task on either, or on a
  // folder inside or around the folder, holds them now: refused before anything is read.
  const fs::path claimed_folder = platform::resolve_user_path(folder);
  const fs::path claimed_output = *resolved_parent / names.output.filename();
  std::optional<Claim> claim;
  if (job.claims) {
    auto got = job.claims->claim({claimed_folder, claimed_output}, fmt_text("encrypt_folder {}", job.path));
    if (!got) return std::unexpected(fmt_text(text::kBusy, got.error().wanted.string(), got.error().holder));
    claim.emplace(std::move(*got));
  }
  // A folder that is to be erased afterwards and is protected itself: refused before anything
  // is written. Protected items inside it refuse the erase once the archive is made, each named.
  if (job.secure_erase) {
    if (auto refused = file_guard::refuse_protected(folder); !refused) return std::unexpected(refused.error());
  }

  const std::uint64_t total = count_folder_files(folder);
  if (auto now = Clock::now(); now >= last_event && now - last_event >= kProgressGap) {
    Packer::send(job, 0, total, text::kStagePacking);
    last_event = now;
  }

  // The archive is encrypted as it is made, so the key comes first.
  auto salt = random_salt();
  if (!salt) return std::unexpected(salt.error());
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto key = derive_key(job.password->view(), *salt);
  if (!key) return std::unexpected(key.error());
  auto cipher = GcmStream::start(GcmStream::Direction::encrypt, *key, *nonce);
  key->wipe();
  if (!cipher) return std::unexpected(cipher.error());

  auto failure = [](const std::error_code& ec) {
    return fmt_text(text::kOutputCreateFailed, platform::describe_error(ec));
  };
  auto created = DurableFile::create(names.output);
  if (!created) return std::unexpected(failure(created.error()));
  // Both go as soon as the archive passes the cap: the temporary is removed then, and the rest of
  // the walk only measures the archive.
  std::optional<DurableFile> out(std::move(*created));
  const std::string stored = fmt_text(text::kFolderStoredName, names.folder_name);
  // The size field holds the packed files' total, known only at the end: it is filled in then.
  if (auto h = write_enc_header(file_sink(out->file()), *nonce, *salt, stored, 0); !h) {
    return std::unexpected(h.error());
  }
  std::optional<SealingWriter> sealed(std::in_place, *out, std::move(*cipher), failure);

  const std::uint64_t cap = job.cap;
  ZipWriter zip([&](std::span<const std::byte> data) -> Status {
    if (!sealed) return {};
    if (sealed->length() + data.size() > cap) {
      sealed.reset();
      out.reset();
      return {};
    }
    return sealed->put(data);
  });
  if (auto o = zip.open(); !o) return std::unexpected(fmt_text(text::kZipEntryFailed, o.error()));
  PackedTree record;
  record.root = claimed_folder;
  if (auto root = platform::stat_path(claimed_folder, false); root) record.root_stat = *root;
  Packer packer(job, zip, total, last_event, record);
  if (auto w = packer.walk(folder, "", 0); !w) return std::unexpected(w.error());
  if (auto f = zip.finish(); !f) {
    if (zip.sink_failed()) return std::unexpected(f.error());
    return std::unexpected(fmt_text(text::kZipFinishFailed, f.error()));
  }
  if (job.token.is_cancelled()) return std::unexpected(std::string(text::kCancelled));
  if (!sealed) return std::unexpected(fmt_text(text::kFolderTooLarge, zip.length() >> 20));

  Packer::send(job, packer.files(), total, text::kStageEncrypting);
  if (auto f = sealed->finish(); !f) return std::unexpected(f.error());
  sealed.reset();
  if (auto p = patch_size_field(*out, stored.size(), packer.bytes()); !p) return std::unexpected(failure(p.error()));
  // A taken name is never replaced (it may be the only copy of a folder erased before): the
  // archive takes the first free name of the rename rule, photos.zip.enc, photos.zip_1.enc ...
  auto free = file_guard::free_names(names.output, names.parent);
  const platform::NameSource next = free ? free->source() : platform::NameSource{};
  auto named = out->commit_new(next);
  if (!named) {
    if (named.error() == std::errc::file_exists) {
      return std::unexpected(fmt_text(file_guard::msg::kDestConflict, names.parent.string()));
    }
    return std::unexpected(failure(named.error()));
  }
  out.reset();
  const std::string output = kestrav::text::lossy_utf8(named->string());
  FolderOutcome outcome{output, packer.bytes(), packer.files(), std::nullopt};

  // The encrypted copy is durable: only now may the folder go, and only what was packed.
  platform::pause_point("folder-erase-start");
  if (job.secure_erase) {
    EraseIo io = job.erase_io;
    if (!io.stop_requested) io.stop_requested = [token = job.token] { return token.is_cancelled(); };
    // The erase's own phase: its first count always, then at most one per 100 ms.
    bool told = false;
    io.progress = [&job, &told, &last_event](std::uint64_t done, std::uint64_t files) {
      auto now = Clock::now();
      if (told && (now < last_event || now - last_event < kProgressGap)) return;
      told = true;
      last_event = now;
      Packer::send(job, done, files, text::kStageErasing);
    };
    outcome.erase = erase_recorded(record, io);
  }
  Packer::send(job, packer.files(), total, text::kStageDone);
  return outcome;
}

}  // namespace kestrav::encryptor
