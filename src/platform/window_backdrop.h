#pragma once
// The system's window backdrop effects. Windows offers Mica (Windows 11) and Acrylic (Windows 10
// version 1809 on); on this platform neither exists and both fail with a text of their own.
//
// The shell hands over the system's own window object; the OS layer knows nothing of the shell.

#include <cstdint>
#include <expected>
#include <string>

namespace kestrav::platform {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

// The system's own window (a GtkWindow* here, a window handle on Windows); may be null.
using NativeWindow = void*;

std::expected<void, std::string> apply_mica_backdrop(NativeWindow window);
std::expected<void, std::string> apply_acrylic_backdrop(NativeWindow window, Rgba tint);

}  // namespace kestrav::platform
