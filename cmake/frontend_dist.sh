#!/usr/bin/env bash
# Builds frontend/dist when it is missing or older than its sources, then embeds it.
#
#   frontend_dist.sh FRONTEND_DIR EMBED_TOOL OUTPUT_FILE
#
# Several build folders may share one source tree: the whole step runs under a lock on
# FRONTEND_DIR/.build.lock, so that one build never reads a dist that another is writing.
set -euo pipefail
fe=$1
tool=$2
output=$3
dist="$fe/dist"

how_to_build="build it with:  (cd frontend && npm ci && npm run build)   or run scripts/setup first"

exec 9>"$fe/.build.lock"
flock 9

sources_newer_than() {
  find "$fe/index.html" "$fe/vite.config.ts" "$fe/tsconfig.json" "$fe/package.json" "$fe/package-lock.json" "$fe/src" "$fe/public" \
    -type f -newer "$1" -print -quit 2>/dev/null
}

if [ ! -f "$dist/index.html" ] || [ -n "$(sources_newer_than "$dist/index.html")" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    if [ ! -f "$dist/index.html" ]; then
      echo "error: the front-end is not built (frontend/dist is missing) and npm is not installed." >&2
      echo "error: install Node.js and npm, then $how_to_build" >&2
      exit 1
    fi
    echo "warning: frontend/dist is older than its sources and npm is not installed; embedding it as it is" >&2
  else
    cd "$fe"
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    if ! npm run --silent build >"$fe/.build.log" 2>&1; then
      cat "$fe/.build.log" >&2
      echo "error: the front-end build failed; $how_to_build" >&2
      exit 1
    fi
    touch "$dist/index.html"
    cd - >/dev/null
  fi
fi

# Embed again only when dist or the tool changed since the last run. The tool rewrites the
# table only when its content changes; the stamp records the run.
stamp="$output.stamp"
if [ -f "$output" ] && [ -f "$stamp" ] && [ "$stamp" -nt "$tool" ] && [ -z "$(find "$dist" -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
"$tool" "$dist" "$output"
touch "$stamp"
