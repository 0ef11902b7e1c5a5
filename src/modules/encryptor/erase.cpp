#include "modules/encryptor/erase.h"

#include <algorithm>

#include <fmt/format.h>

#include "modules/encryptor/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/folder_listing.h"
#include "platform/secure_random.h"

namespace kestrav::encryptor {
namespace fs = std::filesystem;

namespace {

std::string path_failure(const fs::path& path, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return fmt::format(fmt::runtime(text::kAccessDenied), path.string());
  return fmt::format(fmt::runtime(text::kPathFailed), path.string(), platform::describe_error(ec));
}

std::string pass_failure(int pass, const std::string& cause) {
  return fmt::format(fmt::runtime(text::kOverwritePass), pass, cause);
}

}  // namespace

Status overwrite_pass(const fs::path& path, std::uint64_t size, int pass, const EraseIo& io) {
  auto file = io.open(path);
  if (!file) return std::unexpected(path_failure(path, file.error()));
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEraseChunk)));
  const std::byte fill = pass == 0 ? std::byte{0x00} : std::byte{0xFF};
  if (pass != 2) std::fill(buffer.begin(), buffer.end(), fill);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    std::span<std::byte> chunk(buffer.data(), n);
    if (pass == 2) {
      auto r = io.random ? io.random(chunk) : platform::fill_random(chunk);
      if (!r) return std::unexpected(pass_failure(pass, r.error()));
    }
    if (auto w = io.write(*file, chunk); !w)
      return std::unexpected(pass_failure(pass, platform::describe_error(w.error())));
    remaining -= n;
  }
  if (auto s = io.sync(*file); !s) return std::unexpected(pass_failure(pass, platform::describe_error(s.error())));
  return {};
}

Status secure_erase_file(const fs::path& path, const EraseIo& io) {
  if (auto refused = file_guard::refuse_protected(path); !refused) return refused;
  // The size is read once, without following a link: a link then fails at pass 0.
  auto st = platform::stat_path(path, false);
  if (!st) return std::unexpected(path_failure(path, st.error()));
  if (st->size > 0) {
    for (int pass = 0; pass < 3; ++pass) {
      if (auto r = overwrite_pass(path, st->size, pass, io); !r) return r;
    }
  }
  if (auto r = platform::remove_file(path); !r) return std::unexpected(path_failure(path, r.error()));
  return {};
}

namespace {

// The walk of secure_erase_tree, once the tree was found free of protected paths.
Status erase_tree_walk(const fs::path& folder, const EraseIo& io) {
  auto listing = platform::list_folder(folder.string());
  if (!listing) return std::unexpected(platform::describe_error(listing.error()));
  for (const auto& entry : listing->entries) {
    fs::path path = folder / entry.name;
    if (entry.kind == platform::EntryKind::failed) return std::unexpected(platform::describe_error(entry.error));
    Status done;
    if (entry.kind == platform::EntryKind::folder) {
      done = erase_tree_walk(path, io);
    } else if (entry.kind == platform::EntryKind::symlink) {
      // A link goes as a link: nothing it points to is opened.
      if (auto r = platform::remove_file(path); !r) done = std::unexpected(path_failure(path, r.error()));
    } else {
      // Files, and anything else (a mount point included), which the passes refuse to open.
      done = secure_erase_file(path, io);
    }
    if (!done) return done;
  }
  if (listing->stopped) return std::unexpected(platform::describe_error(listing->stopped));
  std::error_code ec;
  if (!fs::remove(folder, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(fmt::format(fmt::runtime(text::kRemoveEmptiedFolder), platform::describe_error(ec)));
  }
  return {};
}

}  // namespace

Status secure_erase_tree(const fs::path& folder, const EraseIo& io) {
  // Asked once for the whole tree before the first pass, so that nothing is overwritten of a
  // tree that holds a protected path.
  if (auto refused = file_guard::refuse_protected_tree(folder); !refused) return refused;
  return erase_tree_walk(folder, io);
}

}  // namespace kestrav::encryptor
