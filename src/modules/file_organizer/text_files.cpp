/*
 * Reads and replaces whole text files and describes paths for the page. Reading enforces a size
 * limit and valid UTF-8; writing first follows links to the real target, checks it, then swaps in
 * a complete new file. The path queries change nothing and report what cannot be found as null or
 * false. Errors come back as text that names the path the caller gave, even when a link led
 * elsewhere.
 */
#include "modules/file_organizer/text_files.h"

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_organizer/messages.h"
#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& path, std::string_view reason) {
  return fmt::format(fmt::runtime(kTextFileError), path, reason);
}

// Where a write to `path` lands: the final target of a chain of links, else the path itself.
fs::path write_target(const fs::path& path) {
  // Follows one link per turn. A relative link counts from the link's own folder: /a/l pointing to
  // b/f gives /a/b/f. A dangling link yields its missing target, so a write creates that file. The
  // 40 hops bound a loop of links; what comes back then is still a link, which write_text_file_at
  // refuses as not regular.
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    auto st = platform::stat_path(current, false);
    if (!st || st->kind != platform::FileKind::symlink) return current;
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

}  // namespace

std::expected<std::string, std::string> read_text_file_at(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(failure(path, platform::describe_error(file.error())));
  auto st = platform::stat_file(*file);
  if (!st) return std::unexpected(failure(path, platform::describe_error(st.error())));
  // Checked before the reserve, so an oversized file costs no memory. A file of exactly the limit
  // passes. The shift turns bytes into MiB for the message: 67108864 >> 20 is 64.
  if (st->size > kMaxTextFileBytes) {
    return std::unexpected(failure(path, fmt::format(fmt::runtime(kTooLarge), kMaxTextFileBytes >> 20)));
  }
  std::string bytes;
  bytes.reserve(st->size);
  std::vector<std::byte> buffer(1 << 16);
  for (;;) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::unexpected(failure(path, platform::describe_error(n.error())));
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    // The size is checked again because the file can grow after the stat; the excess held is at
    // most one 64 KiB buffer.
    if (bytes.size() > kMaxTextFileBytes) {
      return std::unexpected(failure(path, fmt::format(fmt::runtime(kTooLarge), kMaxTextFileBytes >> 20)));
    }
  }
  // Checked on the whole content, since a multi-byte character can straddle two reads.
  if (!text::is_valid_utf8(bytes)) return std::unexpected(failure(path, kNotUtf8));
  return bytes;
}

std::expected<void, std::string> write_text_file_at(const std::string& path, const std::string& content) {
  // Resolved once, so that the checks, the stat and the new file all use the same target. Renaming
  // over `path` itself would replace the link instead of the file behind it.
  const fs::path target = write_target(path);
  // The new content replaces a protected file neither by its own name nor through a link.
  if (auto refused = file_guard::refuse_protected(path); !refused) return std::unexpected(refused.error());
  if (auto refused = file_guard::refuse_protected_target(target); !refused) return std::unexpected(refused.error());
  auto existing = platform::stat_path(target, false);
  if (existing && existing->kind == platform::FileKind::directory) {
    return std::unexpected(failure(path, platform::describe_error(platform::errno_code(EISDIR))));
  }
  // Pipes, devices, sockets and a link left over from too many hops end here, as a rename would
  // put a regular file in their place.
  if (existing && existing->kind != platform::FileKind::regular) {
    return std::unexpected(failure(path, platform::describe_error(platform::errno_code(ENXIO))));
  }
  // The new content is written whole beside the file and renamed over it: a failure or a kill
  // leaves the old content, never a truncated file.
  auto out = platform::DurableFile::create(target);
  if (!out) return std::unexpected(failure(path, platform::describe_error(out.error())));
  // The rename brings in a new file with its own mode and owner, so the old ones are carried over
  // before the commit. A refused change of owner does not stop the write.
  if (existing) {
    out->set_final_mode(existing->mode);
    (void)platform::set_owner(out->file(), existing->uid, existing->gid);
  }  // a new file gets the mode of a plain creation: 0666 less the umask
  auto data = std::as_bytes(std::span(content.data(), content.size()));
  if (auto w = out->write(data); !w) return std::unexpected(failure(path, platform::describe_error(w.error())));
  if (auto c = out->commit(); !c) return std::unexpected(failure(path, platform::describe_error(c.error())));
  return {};
}

// "a.tar.GZ" gives "gz", and "name." gives an empty string.
std::string info_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Extension, size and modified are filled for regular files only; for a folder or a missing path
// they stay null.
Json path_info(const std::string& path) {
  auto st = platform::stat_path(path, true);
  const bool exists = st.has_value();
  const bool is_dir = exists && st->kind == platform::FileKind::directory;
  const bool is_file = exists && st->kind == platform::FileKind::regular;
  Json out = Json::object();
  auto canonical = platform::canonical_path(path);
  out["canonical"] =
      canonical ? Json(file_guard::to_display_path(text::lossy_utf8(canonical->native()))) : Json(nullptr);
  out["exists"] = exists;
  out["extension"] = nullptr;
  out["is_dir"] = is_dir;
  out["is_file"] = is_file;
  out["modified"] = nullptr;
  out["size"] = nullptr;
  if (is_file) {
    const std::string name = fs::path(path).filename().native();
    // A name that is not valid UTF-8 gives an empty extension, not null, because its bytes could
    // not go into JSON text.
    out["extension"] = text::is_valid_utf8(name) ? info_extension(name) : std::string();
    // The file can vanish after the first stat; size and modified then stay null although exists
    // is true.
    if (auto again = platform::stat_path(path, true)) {
      std::int64_t sec = again->mtime_sec - (again->mtime_nsec < 0 ? 1 : 0);
      // A time before 1970 is left as null.
      if (sec >= 0) out["modified"] = sec;
      out["size"] = again->size;
    }
  }
  return out;
}

// Any failed stat counts as not existing, one refused for lack of permission included.
bool path_exists(const std::string& path) { return platform::stat_path(path, true).has_value(); }

}  // namespace kestrav::file_organizer
