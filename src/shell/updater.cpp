/*
 * Asks the update server whether a newer release exists and, in a separate step, puts its signed
 * package in place of the program file. check() fetches the manifest, passes its text through
 * read_manifest and keeps the resulting offer under the mutex. download_and_install() needs that
 * kept offer, so a check has to come first; it then streams the package into a new file, verifies
 * it and swaps it in. Progress reaches the caller through a small event throttle.
 */
#include "shell/updater.h"

#include <chrono>

#include <fmt/format.h>

#include "json/parse.h"
#include "platform/http_client.h"
#include "platform/program_file.h"

#ifndef KESTRAV_UPDATER_ENDPOINT
#define KESTRAV_UPDATER_ENDPOINT ""
#endif
#ifndef KESTRAV_UPDATER_PUBKEY
#define KESTRAV_UPDATER_PUBKEY ""
#endif

namespace kestrav::shell {
namespace {

constexpr std::string_view kManifestNotObject = "the release manifest is not a JSON object";
constexpr std::string_view kManifestNoVersion = "the release manifest names no version";
constexpr std::string_view kManifestBadVersion = "the release manifest's version is not a semantic version: {}";
constexpr std::string_view kManifestNoPackage = "the release manifest has no package for {}";
constexpr std::string_view kPackageNotHttps = "the update's address is not https: {}";
constexpr std::string_view kNoOffer = "no update {} was offered; check for updates first";
constexpr std::string_view kInstalling = "an update is already being installed";
constexpr std::string_view kBadKey = "the updater's public key is unusable: {}";
constexpr std::string_view kBadSignatureText = "the update's signature is not base64 text";
constexpr std::chrono::milliseconds kProgressInterval{100};

using Answer = std::expected<Json, std::string>;

// The text of a member when it is a string, else empty.
std::string text_member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Pre-release identifiers compared as the semantic-versioning rules say: numbers by value and
// below words, words by their bytes, a shorter list first when all else is equal.
int compare_pre_release(std::string_view a, std::string_view b) {
  // An empty part means a full release, which ranks above its pre-releases: 1.0.0 against
  // 1.0.0-rc.1 gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (;;) {
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    bool na = all_digits(ia), nb = all_digits(ib);
    int c = 0;
    if (na && nb) {
      // Without leading zeros the longer number is the larger, so length decides first and equal
      // lengths compare as text. 9 comes before 10 because one digit is fewer than two, and
      // without a conversion nothing can overflow.
      c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = ia.compare(ib);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    // The identifiers so far are equal, so the list that ends here comes first: alpha against
    // alpha.1 gives -1, since only the second still has a dot.
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if (da == db) return 0;
      return da == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

// Sends the progress events, Progress at most once per interval (the chunks in between are
// added up).
class ProgressEvents {
 public:
  explicit ProgressEvents(const std::function<void(const Json&)>& sink) : sink_(sink) {}
  void started(std::uint64_t length) {
    sink_(Json{{"event", "Started"}, {"content_length", length}});
    // Backdating the last event by one interval lets the first chunk report at once.
    last_ = std::chrono::steady_clock::now() - kProgressInterval;
  }
  void chunk(std::uint64_t n) {
    pending_ += n;
    auto now = std::chrono::steady_clock::now();
    // Example: after an event, chunks of 1000 and 500 bytes inside 100 ms send nothing; a 200-byte
    // chunk arriving later sends one Progress with chunk_length 1700.
    if (now - last_ < kProgressInterval) return;
    flush();
    last_ = now;
  }
  void finished() {
    // Sends what the throttle still holds, so the chunk lengths add up to the bytes received
    // before Finished goes out.
    flush();
    sink_(Json{{"event", "Finished"}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    sink_(Json{{"event", "Progress"}, {"chunk_length", pending_}});
    pending_ = 0;
  }
  const std::function<void(const Json&)>& sink_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t pending_ = 0;
};

}  // namespace

UpdaterSettings built_in_updater_settings() {
  return UpdaterSettings{KESTRAV_UPDATER_ENDPOINT, KESTRAV_UPDATER_PUBKEY, ""};
}

int compare_versions(const app_context::SemanticVersion& a, const app_context::SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                                     const app_context::SemanticVersion& current) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(fmt::format("the release manifest is not JSON: {}", parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string(kManifestNotObject));
  std::string version = text_member(*parsed, "version");
  if (version.empty()) return std::unexpected(std::string(kManifestNoVersion));
  std::string error;
  auto offered = app_context::parse_semantic_version(version, &error);
  if (!offered) return std::unexpected(fmt::format(fmt::runtime(kManifestBadVersion), version));
  // Equal or older ends here without an error, before the package entry is looked at, so such a
  // manifest may lack a package for this platform.
  if (compare_versions(*offered, current) <= 0) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  // The manifest's own spelling is kept, since download_and_install compares it as text with the
  // version it is asked for.
  offer.version = version;
  offer.notes = text_member(*parsed, "notes");
  offer.pub_date = text_member(*parsed, "pub_date");
  auto platforms = parsed->find("platforms");
  const Json* entry = nullptr;
  if (platforms != parsed->end() && platforms->is_object()) {
    auto it = platforms->find(std::string(kUpdatePlatform));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (entry) {
    offer.url = text_member(*entry, "url");
    offer.signature = text_member(*entry, "signature");
  }
  if (offer.url.empty() || offer.signature.empty()) {
    return std::unexpected(fmt::format(fmt::runtime(kManifestNoPackage), kUpdatePlatform));
  }
  if (!offer.url.starts_with("https://"))
    return std::unexpected(fmt::format(fmt::runtime(kPackageNotHttps), offer.url));
  return std::optional<UpdateOffer>(std::move(offer));
}

// The key is parsed once, from settings_, which is declared first and therefore ready by then. A
// bad key does not stop construction or check(); the error waits in key_ until an install is asked
// for.
Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), key_(parse_public_key_setting(settings_.public_key)) {}

std::expected<Json, std::string> Updater::check() {
  if (!configured()) return std::unexpected(std::string(kUpdatesNotConfigured));
  platform::HttpFetchOptions options;
  options.max_bytes = kManifestMaxBytes;
  options.ca_file = settings_.ca_file;
  auto text = platform::http_fetch_text(settings_.endpoint, options);
  if (!text) return std::unexpected(text.error());
  auto current = app_context::parse_semantic_version(app_context::version_text());
  if (!current) return std::unexpected(std::string("the program's own version does not parse"));
  auto offer = read_manifest(*text, *current);
  if (!offer) return std::unexpected(offer.error());
  // Locked only after the fetch, so a slow server does not hold up an install reading the offer.
  // An answer without an offer clears the earlier one, while a failed check returns above and
  // leaves it in place.
  std::lock_guard lock(mu_);
  offer_ = *offer;
  if (!*offer) return Json(nullptr);
  return Json{{"version", (*offer)->version},
              {"current_version", std::string(app_context::version_text())},
              {"notes", (*offer)->notes},
              {"date", (*offer)->pub_date}};
}

std::expected<void, std::string> Updater::download_and_install(std::string_view version,
                                                               const std::function<void(const Json&)>& progress) {
  if (!configured()) return std::unexpected(std::string(kUpdatesNotConfigured));
  if (!key_) return std::unexpected(fmt::format(fmt::runtime(kBadKey), key_.error()));
  // Works on a copy taken under the lock, so a check running during the download cannot change the
  // address or signature midway. An empty version accepts whatever offer is kept.
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mu_);
    if (offer_ && (version.empty() || offer_->version == version)) offer = offer_;
  }
  if (!offer) return std::unexpected(fmt::format(fmt::runtime(kNoOffer), version));
  // exchange tests and claims the flag in one step. A second caller leaves before release exists,
  // so it cannot clear the flag of the install in progress.
  if (installing_.exchange(true)) return std::unexpected(std::string(kInstalling));
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{installing_};

  // Everything that can be checked before the download is: the folder, the key id and the
  // global signature.
  auto program = platform::program_path();
  if (!program) return std::unexpected(program.error());
  if (auto writable = platform::folder_writable(program->parent_path()); !writable) {
    return std::unexpected(writable.error());
  }
  // replace gets this mode at the end, because the downloaded file starts out not executable.
  auto mode = platform::file_mode(*program);
  if (!mode) return std::unexpected(mode.error());
  auto signature_text = decode_base64(offer->signature);
  if (!signature_text) return std::unexpected(std::string(kBadSignatureText));
  auto signature = parse_signature_file(*signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (auto envelope = verify_signature_envelope(*key_, *signature); !envelope) return std::unexpected(envelope.error());

  // The download goes into a file of our own beside the program, readable by us alone and not
  // executable, removed on any failure.
  auto file = platform::NewFileBeside::create(*program);
  if (!file) return std::unexpected(file.error());
  ProgressEvents events(progress);
  // Keeps the disk's error, as the hook can only answer false; it is reported in preference to the
  // fetch's own.
  std::string write_error;
  platform::HttpFetchOptions options;
  options.max_bytes = kPackageMaxBytes;
  options.ca_file = settings_.ca_file;
  platform::HttpFetchHooks hooks;
  hooks.on_start = [&](std::uint64_t length) { events.started(length); };
  hooks.on_data = [&](const char* data, std::size_t size) {
    if (auto w = file->write(data, size); !w) {
      write_error = w.error();
      return false;
    }
    events.chunk(size);
    return true;
  };
  auto fetched = platform::http_fetch(offer->url, options, hooks);
  if (!fetched) return std::unexpected(write_error.empty() ? fetched.error() : write_error);
  // Finished means the bytes have arrived, not that they are installed: the signature check and
  // the replacement can still fail, which only the return value tells.
  events.finished();

  // The file is checked as it lies on disk, and replace is reached only when the signature holds.
  if (auto verified = verify_file_signature(*key_, *signature, file->path()); !verified) {
    return std::unexpected(verified.error());
  }
  return file->replace(*program, *mode);
}

}  // namespace kestrav::shell
