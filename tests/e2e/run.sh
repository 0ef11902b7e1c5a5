#!/usr/bin/env bash
# Page tests in headless Chromium and window tests under Xvfb, against the real program.
#
#   bash tests/e2e/run.sh [path/to/kestrav]      (default: build/kestrav)
#
# Needs Debian's chromium, xvfb, openbox, xdotool, x11-utils, imagemagick and libgtk-3-dev
# (scripts/setup installs them) and the npm packages of tests/e2e (installed here when missing). Screenshots
# go to tests/e2e/output/. Exits non-zero when a test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/kestrav}
if [ ! -x "$bin" ]; then
  echo "e2e: no program at $bin (build it first: scripts/build)" >&2
  exit 1
fi
export KESTRAV_BIN=$(realpath "$bin")
cd "$here"
# Installed again when the lock file names what node_modules does not hold yet.
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
rm -rf output && mkdir -p output
# The drag source of the drop test, a small GTK program.
cc -O1 -o output/drag_source drag_source.c $(pkg-config --cflags --libs gtk+-3.0)
# The window tests' capture loop: the window's frames many times a second.
cc -O1 -o output/frame_sampler frame_sampler.c $(pkg-config --cflags --libs x11)

xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
# A display of our own: Xvfb takes a free number itself and writes it once it accepts clients, so
# two runs at once never share one. A loaded machine can take many seconds to bring it up.
rm -f output/display
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>output/display >output/xvfb.log 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 600); do
  if [ -s output/display ]; then display=":$(tr -d '[:space:]' <output/display)"; break; fi
  sleep 0.1
done
if [ "$display" = ":" ] || [ -z "$display" ] || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
  echo "e2e: the virtual display did not come up (output/xvfb.log)" >&2
  exit 1
fi
# A window manager, as on a desktop: maximizing is the window manager's work. It is up once the
# window it names on the root exists (the root's property alone can outlive an earlier one); one
# that exits or does not come up is started again, and its log is shown if it never does.
wm_running() {
  local id
  id=$(DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
  [ -n "$id" ] && DISPLAY="$display" xprop -id "$id" _NET_WM_NAME >/dev/null 2>&1
}
wm_up=""
for attempt in 1 2 3; do
  DISPLAY="$display" openbox --sm-disable >>output/openbox.log 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 300); do
    if wm_running; then wm_up=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wm_up" ] && break
  echo "e2e: the window manager did not come up on $display (attempt $attempt)" >&2
  kill "$wm_pid" 2>/dev/null || true
  wait "$wm_pid" 2>/dev/null || true
  wm_pid=""
done
if [ -z "$wm_up" ]; then
  echo "e2e: the window manager did not start on $display (output/openbox.log):" >&2
  cat output/openbox.log >&2
  exit 1
fi
export KESTRAV_TEST_DISPLAY="$display"

# Every *.test.mjs, one file at a time, each with its own time limit. The page tests drive a real
# program on a shared machine: a file that fails runs once more, and both runs stay in the output.
status=0
for file in *.test.mjs; do
  echo "== e2e: $file"
  if ! timeout 300 node --test --test-reporter=spec "$file"; then
    echo "e2e: $file failed; running it once more"
    timeout 300 node --test --test-reporter=spec "$file" || status=1
  fi
done
exit $status
