#pragma once
// Files dropped onto the window arrive as a "text/uri-list"; the page gets their paths.

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace kestrav::shell {

// The event the page receives for each drop, with the payload {"paths": [...]}.
inline constexpr std::string_view kDragDropEvent = "drag-drop";

// The local paths of a URI list (RFC 2483): one URI a line, "#" lines are comments; file URIs
// ("file:///a%20b", "file://localhost/a") become paths, other URIs are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

Json drag_drop_payload(const std::vector<std::string>& paths);

}  // namespace kestrav::shell
