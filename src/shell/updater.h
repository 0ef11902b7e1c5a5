#pragma once
// The self-update: a release manifest fetched from the update server, then a signed download
// that replaces the program file. Nothing here starts by itself; the page calls it, and asks first
// whether the build has a release server at all (a build without one never checks).
//
// Manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}},
// the signature being the base64 text of the package's minisign signature file.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "json/json.h"
#include "shell/update_signature.h"

namespace kestrav::shell {

struct UpdaterSettings {
  // The release manifest's address (https).
  std::string endpoint;
  // The base64 text of the minisign public-key file that every package must be signed with.
  std::string public_key;
  // Trusted certificate authorities (PEM file) for the update server; empty: the system's.
  std::string ca_file;

  // Whether there is a release server to ask: an address and a key. Without, every check and
  // download answers kUpdatesNotConfigured and nothing goes over the network.
  bool configured() const { return !endpoint.empty() && !public_key.empty(); }
};

inline constexpr std::string_view kUpdatesNotConfigured = "updates are not configured for this build";

// The settings compiled into the program (the CMake cache variables KESTRAV_UPDATER_ENDPOINT and
// KESTRAV_UPDATER_PUBKEY, empty unless a packager sets them). The program itself has no way to
// change them.
UpdaterSettings built_in_updater_settings();

// The event that reports a download: {"event": "Started", "content_length"},
// {"event": "Progress", "chunk_length"}, {"event": "Finished"}.
inline constexpr std::string_view kUpdaterProgressEvent = "updater-progress";

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::uint64_t kManifestMaxBytes = 64 * 1024;
inline constexpr std::uint64_t kPackageMaxBytes = 512ull * 1024 * 1024;

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file's text
};

// -1, 0 or 1 as `a` comes before, with or after `b` in semantic-version precedence (build
// metadata ignored).
int compare_versions(const app_context::SemanticVersion& a, const app_context::SemanticVersion& b);

// Reads a manifest: the offer when it names a version strictly greater than `current`, nullopt
// when it does not; an error for a manifest that is malformed or offers a newer version without
// a usable https package for this platform.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                                     const app_context::SemanticVersion& current);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  bool configured() const { return settings_.configured(); }

  // Fetches the manifest. Answers null when no newer version is offered, otherwise
  // {"version", "current_version", "notes", "date"}; the offer is kept for the install.
  std::expected<Json, std::string> check();

  // Downloads the offered `version` (the last check's), verifies its signature and puts it in
  // place of the program file. `progress` gets each event's payload.
  std::expected<void, std::string> download_and_install(std::string_view version,
                                                        const std::function<void(const Json&)>& progress);

 private:
  UpdaterSettings settings_;
  std::expected<UpdatePublicKey, std::string> key_;
  std::mutex mu_;
  std::optional<UpdateOffer> offer_;
  std::atomic<bool> installing_{false};
};

}  // namespace kestrav::shell
