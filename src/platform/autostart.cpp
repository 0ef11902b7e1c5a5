/*
 * Writes, removes and looks for a desktop entry that starts a program at logon. The public calls
 * first resolve the folder with autostart_dir and then join the entry name to it, so they agree on
 * the path as long as the environment stays the same. Writing goes on to create missing folders,
 * build the text with the command escaped for the Exec key, and put it in place through a
 * DurableFile. No state is kept between calls.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/durable_write.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Creates every missing folder of `dir`, each with mode 0700 as the XDG base-directory rules
// ask for folders a program creates.
std::expected<void, std::string> make_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  // Climbs from the deepest folder until one exists. For /home/u/.config/autostart with only
  // /home/u present, missing holds autostart, then .config, and the reversed loop below creates
  // .config first.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    // The parent of "/" is "/" itself, so without this the climb would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder between the look and this
    // call. The check after the loop catches a name taken by something other than a folder.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(os_error_text(ENOTDIR));
  return {};
}

std::expected<void, std::string> write_replacing(const fs::path& target, std::string_view text) {
  auto out = DurableFile::create(target);
  if (!out) return std::unexpected(os_error_text(out.error().value()));
  // The temporary file is created with mode 0600; this mode is applied to it during commit.
  out->set_final_mode(0644);
  if (auto w = out->write(std::as_bytes(std::span(text.data(), text.size()))); !w) {
    return std::unexpected(os_error_text(w.error().value()));
  }
  if (auto c = out->commit(); !c) return std::unexpected(os_error_text(c.error().value()));
  return {};
}

// Appends to the name rather than replacing an extension, so "a.b" gives "a.b.desktop".
fs::path entry_path(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".desktop"); }

}  // namespace

std::expected<fs::path, std::string> autostart_dir() {
  // A relative value is ignored and the lookup falls through to the home folder.
  if (auto v = env("XDG_CONFIG_HOME"); v && fs::path(*v).is_absolute()) return fs::path(*v) / "autostart";
  std::optional<std::string> home = env("HOME");
  if (!home) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (!home) return std::unexpected(std::string("the home folder is unknown"));
  return fs::path(*home) / ".config" / "autostart";
}

// Escapes in two passes, the reverse of how a reader undoes them. For a$b the first pass gives
// "a\$b" with its quotes, and the second doubles the backslash to give "a\\$b". A single backslash
// in the argument therefore ends up as four.
std::string desktop_exec_arg(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    // Doubled with or without quotes, since a lone percent sign starts a field code in an Exec
    // key: 50% becomes 50%%.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (quote) quoted.push_back('"');

  // String-value escapes, which a reader undoes before it splits the arguments.
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string autostart_entry_text(std::string_view command) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Kestrav\n";
  text += "Exec=" + desktop_exec_arg(command) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::expected<void, AutostartError> write_autostart_entry(std::string_view name, std::string_view command) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(AutostartError{AutostartError::Kind::Folder, dir.error()});
  if (auto made = make_dirs(*dir); !made) {
    return std::unexpected(AutostartError{AutostartError::Kind::Folder, made.error()});
  }
  if (auto w = write_replacing(entry_path(*dir, name), autostart_entry_text(command)); !w) {
    return std::unexpected(AutostartError{AutostartError::Kind::Write, w.error()});
  }
  return {};
}

std::expected<void, AutostartError> remove_autostart_entry(std::string_view name) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(AutostartError{AutostartError::Kind::Folder, dir.error()});
  ::unlink(entry_path(*dir, name).c_str());
  return {};
}

bool autostart_entry_present(std::string_view name) {
  auto dir = autostart_dir();
  if (!dir) return false;
  fs::path p = entry_path(*dir, name);
  std::error_code ec;
  // A folder or a missing path ends here, before the stream is opened.
  if (!fs::is_regular_file(p, ec)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  char c;
  in.read(&c, 1);
  // An empty file sets the end and fail bits but not the bad bit, so it still counts as present.
  return !in.bad();
}

}  // namespace kestrav::platform
