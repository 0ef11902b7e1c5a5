#pragma once
// The four appearance and view preferences: their keys, accepted values, defaults and texts.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrav::preferences {

// How a family of commands reports a failed checkout and a failed write.
struct FailureTexts {
  std::string_view pool_failure;
  std::string_view write_failure;
};

// get_preference, set_preference, the two switches and the last view.
inline constexpr FailureTexts kNamedFailures{"db error: {}", "save error: {}"};
// The language, theme and accent colour.
inline constexpr FailureTexts kPlainFailures{": {}", ": {}"};

struct Choice {
  std::string_view key;
  std::string_view arg;  // the setter's argument name
  std::span<const std::string_view> accepted;
  std::string_view fallback;  // what the getter answers when nothing can be read
  FailureTexts failures;
  bool names_view;  // refused with "unsupported view: {}" rather than the list
};

inline constexpr std::array<std::string_view, 7> kLanguages = {"zh-CN", "en", "ja", "de", "fr", "pt", "es"};
inline constexpr std::array<std::string_view, 6> kThemes = {"dark",      "dark-blue", "dark-purple",
                                                           "dark-green", "dark-red",  "light"};
inline constexpr std::array<std::string_view, 5> kAccents = {"indigo", "blue", "purple", "green", "orange"};
inline constexpr std::array<std::string_view, 11> kViews = {
    "help",       "launcher",   "settings",    "organizer",   "diskguard",  "encryptor",
    "virtualdir", "ruleengine", "cleanengine", "smartdelete", "activitylog"};

inline constexpr Choice kLanguageChoice{"language", "lang", kLanguages, "", kPlainFailures, false};
inline constexpr Choice kThemeChoice{"theme", "theme", kThemes, "dark", kPlainFailures, false};
inline constexpr Choice kAccentChoice{"accent_color", "accent", kAccents, "indigo", kPlainFailures, false};
inline constexpr Choice kLastViewChoice{"last_view", "view", kViews, "launcher", kNamedFailures, true};

// The refusal text for `value`, or nothing when it is one of the accepted values (byte for byte).
std::optional<std::string> refuse_choice(const Choice& choice, std::string_view value);

}  // namespace kestrav::preferences
