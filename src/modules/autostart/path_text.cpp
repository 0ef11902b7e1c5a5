/*
 * Turns path bytes into valid text; replaced bytes cannot be recovered from it.
 */
#include "modules/autostart/autostart.h"
#include "text/utf8.h"

namespace kestrav::autostart {

std::string path_text(std::string_view bytes) { return text::lossy_utf8(bytes); }

}  // namespace kestrav::autostart
