#pragma once
// The user's well-known folders as the XDG Base Directory and user-dirs conventions place them,
// and the temporary folders. Environment variables are read at every call.

#include <filesystem>
#include <optional>

namespace kestrav::platform {

// $HOME.
std::optional<std::filesystem::path> home_folder();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::optional<std::filesystem::path> cache_folder();
// $XDG_STATE_HOME when absolute, else ~/.local/state.
std::optional<std::filesystem::path> state_folder();

enum class UserFolder { desktop, download, documents };

// The folder named in $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), as
// XDG_DESKTOP_DIR, XDG_DOWNLOAD_DIR or XDG_DOCUMENTS_DIR ("$HOME/..." or an absolute path);
// ~/Desktop, ~/Downloads or ~/Documents when the file does not name it; nothing when the file
// sets it to the home folder itself, which turns it off.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// The process's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_folder();
// The system-wide temporary folder that survives a restart: /var/tmp, or $KESTRAV_SYSTEM_TEMP
// when that is set (set and empty: none).
std::optional<std::filesystem::path> system_temp_folder();

}  // namespace kestrav::platform
