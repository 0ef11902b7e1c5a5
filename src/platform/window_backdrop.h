#pragma once
// The system's window backdrop effects. Windows offers Mica (Windows 11) and Acrylic (Windows 10
// version 1809 on); on this platform neither exists and both fail with a text of their own.

#include <cstdint>
#include <expected>
#include <string>

#include "shell/app.h"

namespace kestrav::platform {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

std::expected<void, std::string> apply_mica_backdrop(shell::Window& window);
std::expected<void, std::string> apply_acrylic_backdrop(shell::Window& window, Rgba tint);

}  // namespace kestrav::platform
