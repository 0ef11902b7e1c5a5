/*
 * Stores a file as its XOR against a base file, rebuilds it from that delta, and lists or deletes
 * the stored deltas. Storing and restoring share the same XOR step and the same little-endian
 * length fields, and both write through a temporary that gets its final name only after all pieces
 * are in it. Lengths are held in 64 bits while they are checked, so sums of two 32-bit fields
 * cannot wrap. Listing reads only the header of each delta, to show the base path recorded there.
 */
#include "modules/smart_delete/delta.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_guard/path_parts.h"
#include "modules/smart_delete/messages.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "text/utf8.h"

namespace kestrav::smart_delete {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::describe_error;

template <class... A>
std::string formatted(std::string_view form, A&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<A>(args)...);
}

// A denied access gets its own text without the system's description, so it can be told apart from
// other read failures.
std::string read_error(const std::string& shown, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return formatted(msg::kReadDenied, shown);
  return formatted(msg::kReadFailed, shown, describe_error(ec));
}

std::string write_error(const std::string& shown, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return formatted(msg::kWriteDenied, shown);
  return formatted(msg::kWriteFailed, shown, describe_error(ec));
}

// Appends up to `limit` bytes of the open file to `out` (to its end when
// `limit` is none).
std::error_code read_into(const platform::File& file, Bytes& out, std::optional<std::uint64_t> limit) {
  // Reading in 1 MiB steps makes the buffer grow with the bytes that arrive, not with the limit. A
  // limit of 2.5 MiB asks for 1, 1 and then 0.5 MiB when each read is filled.
  constexpr std::size_t kStep = 1 << 20;
  std::uint64_t got = 0;
  for (;;) {
    std::size_t want = kStep;
    if (limit) {
      if (got >= *limit) return {};
      want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, *limit - got));
    }
    const std::size_t at = out.size();
    out.resize(at + want);
    auto n = platform::read_some(file, std::as_writable_bytes(std::span(out.data() + at, want)));
    if (!n) {
      // The room added for the failed read is cut off again; bytes from earlier reads stay in
      // `out`.
      out.resize(at);
      return n.error();
    }
    // A read may return less than was asked for, so the buffer is trimmed to what came before the
    // next round appends to it.
    out.resize(at + *n);
    got += *n;
    // A read of zero bytes is the end of the file and counts as success even below the limit. A
    // caller that needs an exact length must compare the size itself.
    if (*n == 0) return {};
  }
}

std::expected<Bytes, std::string> read_file(const std::string& path, std::optional<std::uint64_t> limit = {}) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(read_error(path, file.error()));
  Bytes out;
  if (auto ec = read_into(*file, out, limit)) return std::unexpected(read_error(path, ec));
  return out;
}

void put_u32(Bytes& out, std::uint64_t v) {
  // The lowest byte goes first: 300 is stored as 2C 01 00 00. Bits above the 32nd are dropped, so
  // callers must have held the value to kMaxDeltaLength.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Needs at + 4 to lie within `in`, since the index is not checked here. The 64-bit result lets
// callers add offsets to it without overflow.
std::uint64_t get_u32(const Bytes& in, std::uint64_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
  return v;
}

// The pieces in a hidden temporary beside `target`, not yet flushed or named.
std::expected<platform::DurableFile, std::string> write_temporary(
    const fs::path& target, const std::string& shown, std::initializer_list<std::span<const std::uint8_t>> pieces) {
  // The temporary is created next to its target, which takes both a folder and a final name. A
  // path lacking either is answered as a write error of the "is a directory" kind.
  if (!file_guard::final_name(target) || !file_guard::parent_of(target)) {
    return std::unexpected(write_error(shown, platform::errno_code(EISDIR)));
  }
  auto file = platform::DurableFile::create(target);
  if (!file) return std::unexpected(write_error(shown, file.error()));
  for (auto piece : pieces) {
    if (auto w = file->write(std::as_bytes(piece)); !w) return std::unexpected(write_error(shown, w.error()));
  }
  // The caller must still commit the returned file: commit_new for a delta, which may not replace
  // anything, and commit for a restored output, which may.
  return std::move(*file);
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  // This is only a view, so the text behind it must outlive the write that uses it.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The base path stored in a delta file's header, or "" when it cannot be read
// or is not UTF-8.
std::string stored_base_path(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return {};
  Bytes head;
  if (read_into(*file, head, 4) || head.size() < 4) return {};
  const std::uint64_t length = get_u32(head, 0);
  Bytes text;
  // The length comes from the file and may be far larger than the file. Since read_into stops at
  // the end, such a header costs no huge allocation and ends as a short read, hence as "".
  if (read_into(*file, text, length) || text.size() < length) return {};
  std::string out(text.begin(), text.end());
  return text::is_valid_utf8(out) ? out : std::string();
}

}  // namespace

// XOR undoes itself, so one function serves both directions: 5A against 0F gives 55, and 55
// against 0F gives 5A again. This holds only with the same base bytes.
void delta_xor(std::span<std::uint8_t> data, std::span<const std::uint8_t> base) {
  const std::size_t n = std::min(data.size(), base.size());
  for (std::size_t i = 0; i < n; ++i) data[i] ^= base[i];
}

std::expected<DeltaStoreResult, std::string> store_delta_file(const DeltaStoreRequest& request) {
  // Both files must open, in this order, before anything else is read.
  auto base_file = platform::open_for_reading(request.base_path);
  if (!base_file) return std::unexpected(read_error(request.base_path, base_file.error()));
  auto similar_file = platform::open_for_reading(request.similar_path);
  if (!similar_file) return std::unexpected(read_error(request.similar_path, similar_file.error()));
  // The size is asked of the open file, not of its path, so it describes the very file that is
  // read below even if the name is pointed elsewhere.
  auto similar_stat = platform::stat_file(*similar_file);
  if (!similar_stat) return std::unexpected(read_error(request.similar_path, similar_stat.error()));
  // The length fields are 32 bits wide: a file they cannot describe is refused
  // before it is read.
  if (similar_stat->size > kMaxDeltaLength)
    return std::unexpected(formatted(msg::kTooLargeForDelta, request.similar_path));
  // The base path's byte count goes into a 32-bit field of its own and needs the same bound as the
  // data.
  if (request.base_path.size() > kMaxDeltaLength) {
    return std::unexpected(formatted(msg::kTooLargeForDelta, request.base_path));
  }

  Bytes data;
  // One byte more than a field holds tells a file that grew past the limit
  // while it was read.
  if (auto ec = read_into(*similar_file, data, kMaxDeltaLength + 1)) {
    return std::unexpected(read_error(request.similar_path, ec));
  }
  if (data.size() > kMaxDeltaLength) return std::unexpected(formatted(msg::kTooLargeForDelta, request.similar_path));
  Bytes base;
  // Base bytes beyond the similar file's length would never be used, so they are not read. A
  // shorter base is fine: with 10 data bytes and a 4-byte base, the last 6 are stored unchanged.
  if (auto ec = read_into(*base_file, base, data.size())) return std::unexpected(read_error(request.base_path, ec));
  base_file->close();
  similar_file->close();
  delta_xor(data, base);

  // The folder is created only now, after both files have been read, so an unreadable input leaves
  // no new folder behind.
  if (auto made = platform::make_folders(request.delta_dir); !made) {
    return std::unexpected(formatted(msg::kMkdirFailed, request.delta_dir, describe_error(made.error())));
  }
  const auto similar_name = file_guard::final_name(request.similar_path);
  // The whole file name is kept and the extension added, so "photo.jpg" becomes "photo.jpg.delta".
  // Bytes that are not valid UTF-8 are replaced, and a path without a final name uses the fixed
  // fallback.
  std::string name = similar_name ? text::lossy_utf8(*similar_name) : std::string(msg::kUnknownName);
  name += '.';
  name += msg::kDeltaExtension;
  // The finished delta takes the first free name (the plain one, then the numbered ones) without
  // replacing anything: no empty or partial delta ever stands under a name that is listed.
  auto names = file_guard::free_names(fs::path(name), request.delta_dir);
  if (!names) return std::unexpected(names.error());

  Bytes header;
  put_u32(header, request.base_path.size());
  Bytes data_length;
  put_u32(data_length, data.size());
  const std::string first_path = names->first().string();
  // The order of the pieces is the file format: path length, path, data length, data.
  // restore_from_delta finds each part by adding up the lengths before it.
  auto written = write_temporary(names->first(), first_path, {header, bytes_of(request.base_path), data_length, data});
  if (!written) return std::unexpected(written.error());
  // The first name only placed the temporary. The name finally taken comes from the source and may
  // be a numbered one, so the result must report `named` and not first_path.
  auto named = written->commit_new(names->source());
  if (!named) {
    if (named.error() == std::errc::file_exists) {
      return std::unexpected(formatted(file_guard::msg::kDestConflict, request.delta_dir));
    }
    return std::unexpected(write_error(first_path, named.error()));
  }
  // The 8 stands for the two four-byte length fields: a 20-byte base path and 1000 data bytes make
  // a file of 1028 bytes.
  return DeltaStoreResult{named->string(), data.size(), 8 + request.base_path.size() + data.size()};
}

std::expected<void, std::string> restore_from_delta(const DeltaRestoreRequest& request) {
  auto delta = read_file(request.delta_path);
  if (!delta) return std::unexpected(delta.error());
  // Every length is checked against the file's length before it is used.
  const std::uint64_t n = delta->size();
  if (n < 4) return std::unexpected(formatted(msg::kDeltaTooShort, request.delta_path));
  const std::uint64_t length = get_u32(*delta, 0);
  // The 8 covers both length fields, so passing this test also makes the read of the second one at
  // 4 + length valid. With a 20-byte path that field lies at offsets 24 to 27 and the data starts
  // at 28.
  if (n < length + 8) return std::unexpected(formatted(msg::kDeltaBadBasePath, request.delta_path));
  const std::uint64_t data_length = get_u32(*delta, 4 + length);
  // Bytes after the announced data are tolerated and ignored; only a file that is too short is
  // refused.
  if (n < length + 8 + data_length) return std::unexpected(formatted(msg::kDeltaBadData, request.delta_path));

  // The base is the one named by the request; the path stored in the delta is merely stepped over.
  // No more than data_length bytes can matter, so the read stops there.
  auto base = read_file(request.base_path, data_length);
  if (!base) return std::unexpected(base.error());
  // The span points into the delta's own buffer, which is decoded in place. `delta` must therefore
  // stay alive and unresized until the output has been written.
  std::span<std::uint8_t> data(delta->data() + 8 + length, static_cast<std::size_t>(data_length));
  delta_xor(data, *base);

  const fs::path output(request.output_path);
  // The rebuilt file replaces what stands at the output; a protected file stays, whatever name
  // it is reached by.
  if (auto refused = file_guard::refuse_protected_target(output); !refused) return std::unexpected(refused.error());
  const fs::path parent = output.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::make_folders(parent); !made) {
      return std::unexpected(formatted(msg::kMkdirFailed, parent.string(), describe_error(made.error())));
    }
  }
  auto written = write_temporary(output, request.output_path, {data});
  if (!written) return std::unexpected(written.error());
  if (auto c = written->commit(); !c) return std::unexpected(write_error(request.output_path, c.error()));
  return {};
}

std::expected<std::vector<DeltaInfo>, std::string> list_delta_files(const std::string& delta_dir) {
  if (!platform::stat_path(delta_dir, true)) return std::vector<DeltaInfo>{};
  auto listing = platform::list_folder(delta_dir);
  if (!listing) return std::unexpected(formatted(msg::kListError, describe_error(listing.error())));
  std::vector<DeltaInfo> out;
  for (const auto& e : listing->entries) {
    if (e.kind == platform::EntryKind::failed) continue;
    const auto dot = e.name.rfind('.');
    // The last dot splits the name: "a.jpg.delta" gives "a.jpg" and "delta". A name whose only dot
    // comes first, such as ".delta", would leave no original name and is skipped.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(e.name).substr(dot + 1);
    // The comparison is exact, so "a.DELTA" is not listed.
    if (extension != msg::kDeltaExtension) continue;
    // The raw name is used to open the file, because the lossy text shown to the user may no
    // longer match the name on disk.
    const std::string path = platform::join_path(delta_dir, e.name);
    DeltaInfo info;
    info.delta_path = text::lossy_utf8(path);
    info.original_name = text::lossy_utf8(std::string_view(e.name).substr(0, dot));
    info.delta_size = e.size;
    info.created_at = e.created;
    // An unreadable header leaves this empty but keeps the entry in the list, so the user can
    // still see and delete it.
    info.base_path = stored_base_path(path);
    out.push_back(std::move(info));
  }
  // Entries with equal creation times keep the order in which the folder listing gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const DeltaInfo& a, const DeltaInfo& b) { return a.created_at > b.created_at; });
  return out;
}

std::expected<void, std::string> delete_delta_file(const std::string& delta_path) {
  // The user's own links on the way are followed once, here; from then on the file is reached
  // through its checked folder, and only the file examined below is removed.
  auto anchored = platform::AnchoredEntry::open(platform::resolve_user_item(delta_path));
  if (!anchored) return std::unexpected(formatted(msg::kDeleteError, describe_error(anchored.error())));
  auto st = anchored->stat();
  if (!st) return std::unexpected(formatted(msg::kDeleteError, describe_error(st.error())));
  // Only a regular file may go: a folder or another kind of entry is refused even when its name
  // ends in ".delta".
  if (st->kind != platform::FileKind::regular) {
    return std::unexpected(formatted(msg::kDeleteError, formatted(msg::kNotRegular, delta_path)));
  }
  const auto name = file_guard::final_name(delta_path);
  if (!name || !name->ends_with(".delta")) {
    return std::unexpected(formatted(msg::kDeleteError, formatted(msg::kNotDeltaName, delta_path)));
  }
  if (file_guard::is_protected(delta_path)) return std::unexpected(formatted(file_guard::msg::kProtected, delta_path));
  // Device, inode and creation time of the file just examined are recorded as its identity. The
  // creation time helps tell it from a newer file that was given the same inode number.
  platform::SeenEntry seen;
  seen.kind = platform::FileKind::regular;
  seen.dev = st->dev;
  seen.ino = st->ino;
  seen.btime = st->btime;
  seen.since_start = true;
  // The removal is conditional on that identity, which ties it to the checks above: a different
  // file put under the name in between is reported as an error.
  if (auto removed = anchored->remove_file_if(seen); !removed) {
    return std::unexpected(formatted(msg::kDeleteError, describe_error(removed.error())));
  }
  return {};
}

}  // namespace kestrav::smart_delete
