#include "shell/assets.h"

namespace kestrav::shell {
namespace {

constexpr std::string_view kPlaceholderPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Kestrav</title></head>
<body><h1>Kestrav</h1><p id="status">loading…</p>
<script>
const key = new URLSearchParams(location.hash.slice(1)).get('key') || '';
fetch('/ipc/list_active_tasks', {method: 'POST', headers: {'X-Kestrav-Key': key, 'Content-Type': 'application/json'}, body: '{}'})
  .then(r => r.text()).then(t => { document.getElementById('status').textContent = t; });
</script></body></html>
)HTML";

}  // namespace

AssetResponse serve_asset(std::string_view) {
  AssetResponse r;
  r.content_type = "text/html";
  r.body = std::string(kPlaceholderPage);
  return r;
}

}  // namespace kestrav::shell
