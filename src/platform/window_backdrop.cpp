/*
 * Both backdrop calls ignore their arguments and fail at once with a fixed text, so callers must
 * always handle the error result.
 */
#include "platform/window_backdrop.h"

namespace kestrav::platform {

std::expected<void, std::string> apply_mica_backdrop(NativeWindow) {
  return std::unexpected(std::string("the Mica backdrop is not available on this system (it needs Windows 11)"));
}

std::expected<void, std::string> apply_acrylic_backdrop(NativeWindow, Rgba) {
  return std::unexpected(
      std::string("the Acrylic backdrop is not available on this system (it needs Windows 10 version 1809 or later)"));
}

}  // namespace kestrav::platform
