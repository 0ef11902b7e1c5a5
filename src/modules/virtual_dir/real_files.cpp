// Plain commands on real files: listing every file below a folder, opening, revealing and
// showing the properties of a path in the desktop's file manager, and the MD5 of a file.
//
// The file manager is reached with argument vectors only, and is handed nothing but the
// file:// URI of an existing absolute path, so no text can read as an option or a web address.

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/virtual_dir/followed_walk.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "platform/file_ops.h"
#include "text/utf8.h"

namespace kestrav::virtual_dir {
namespace {

std::string with(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

// How long the reveal call may take before the fallback opens the parent folder instead.
constexpr std::chrono::seconds kRevealWait{4};
constexpr std::string_view kFileManagerDest = "org.freedesktop.FileManager1";
constexpr std::string_view kFileManagerPath = "/org/freedesktop/FileManager1";

std::mutex& openers_mu() {
  static std::mutex mu;
  return mu;
}
Openers& openers_slot() {
  static Openers o;
  return o;
}

std::vector<std::string> file_manager_call(std::string_view method, std::string_view uri) {
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          "3",
          "--dest",
          std::string(kFileManagerDest),
          "--object-path",
          std::string(kFileManagerPath),
          "--method",
          fmt::format("{}.{}", kFileManagerDest, method),
          fmt::format("['{}']", uri),
          ""};
}

std::string absolute_text(const std::string& path) { return file_guard::to_long_path(path).string(); }

}  // namespace

Openers current_openers() {
  Openers o;
  {
    std::lock_guard lock(openers_mu());
    o = openers_slot();
  }
  if (!o.spawn) o.spawn = platform::system_spawner();
  if (!o.run) {
    o.run = [](const std::vector<std::string>& argv) {
      auto ran = platform::run_captured(argv, std::chrono::duration_cast<std::chrono::milliseconds>(kRevealWait));
      if (!ran) return std::expected<int, std::string>(std::unexpected(ran.error()));
      if (ran->timed_out) return std::expected<int, std::string>(std::unexpected(std::string("timed out")));
      return std::expected<int, std::string>(ran->exit_status);
    };
  }
  return o;
}

void set_openers(Openers openers) {
  std::lock_guard lock(openers_mu());
  openers_slot() = std::move(openers);
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result list_files_in_dir(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::unexpected(with(kPathNotDirectory, path));
  // The texts are gathered in one buffer and sorted as views, so the walk makes no allocation
  // per file.
  std::string texts;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in `texts`
  walk_followed(path, true, kListMaxDepth, [&](const FoundFile& f) {
    const std::size_t at = texts.size();
    if (text::is_valid_utf8(f.path)) {
      texts.append(f.path);
    } else {
      texts.append(text::lossy_utf8(f.path));
    }
    spans.emplace_back(at, texts.size() - at);
  });
  std::vector<std::string_view> files;
  files.reserve(spans.size());
  for (const auto& [at, size] : spans) files.emplace_back(texts.data() + at, size);
  std::sort(files.begin(), files.end());
  Json out = Json::array();
  auto& list = out.get_ref<Json::array_t&>();
  list.reserve(files.size());
  for (std::string_view f : files) list.emplace_back(std::string(f));
  return out;
}

Result open_path(const std::string& path, const Openers& openers) {
  if (!path_is_readable(path)) return std::unexpected(with(kPathNotFound, path));
  auto started = openers.spawn({"xdg-open", file_uri(absolute_text(path))});
  if (!started) return std::unexpected(with(kCauseForm, started.error()));
  return Json(nullptr);
}

Result reveal_in_explorer(const std::string& path, const Openers& openers) {
  if (!path.starts_with('/')) return std::unexpected(with(kInvalidPath, path));
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(with(kPathNotFound, path));
  std::string target = path;
  if (st->kind != platform::FileKind::directory) {
    // A file is selected in its folder by the desktop's file manager; where no file manager
    // answers on the session bus, its folder is opened instead.
    auto shown = openers.run(file_manager_call("ShowItems", file_uri(path)));
    if (shown && *shown == 0) return Json(nullptr);
    target = parent_text(path).value_or("/");
  }
  auto started = openers.spawn({"xdg-open", file_uri(target)});
  if (!started) return std::unexpected(with(kCauseForm, started.error()));
  return Json(nullptr);
}

Result show_file_properties(const std::string& path, const Openers& openers) {
  if (!path_is_readable(path)) return std::unexpected(with(kPathNotFound, path));
  // Started and not examined: the answer is the same whether a sheet appears or not.
  (void)openers.spawn(file_manager_call("ShowItemProperties", file_uri(absolute_text(path))));
  return Json(nullptr);
}

Result compute_file_md5(const std::string& path) {
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(with(kPathNotFound, path));
  if (st->kind == platform::FileKind::directory) return std::unexpected(with(kPathNotDirectory, path));
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(with(kReadError, platform::describe_error(file.error())));

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return std::unexpected(with(kReadError, "the MD5 digest is not available"));
  }
  std::vector<std::byte> buffer(kMd5BufferSize);
  // To the end of the file, whatever its size said: a read that fails fails the digest.
  for (;;) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::unexpected(with(kReadError, platform::describe_error(n.error())));
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return Json(out);
}

}  // namespace kestrav::virtual_dir
