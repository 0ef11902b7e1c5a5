# Starting our program without a window and calling its commands as the page does, over the
# loopback bridge. Source after common.sh.
#
#   headless_start HOME_DIR   starts `kestrav --headless` with its data folders under HOME_DIR;
#                             sets HEADLESS_PID, HEADLESS_PORT, HEADLESS_KEY, HEADLESS_DB
#   headless_call NAME JSON   POST /ipc/NAME; prints the answer (fails on anything but 200)
#   headless_call_command NAME FILE
#                             the curl command line (for bench_compare) that posts FILE and reads
#                             the whole answer
#   headless_rss_mib          resident memory of the program now, in MiB
#   headless_stop             ends it (SIGTERM, then waits)

headless_start() {
  local home=$1 out line i
  mkdir -p "$home"/{data,config,runtime,home}
  chmod 700 "$home/runtime"
  out=$home/stdout.txt
  : >"$out"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" HOME="$home/home" "$(bench_bin kestrav)" --headless >"$out" 2>"$home/stderr.txt" &
  HEADLESS_PID=$!
  for ((i = 0; i < 600; i++)); do
    line=$(grep -m1 'kestrav: listening on http://127.0.0.1:' "$out" || true)
    [ -n "$line" ] && break
    kill -0 "$HEADLESS_PID" 2>/dev/null || bench_fail "kestrav --headless ended: $(cat "$home/stderr.txt")"
    sleep 0.05
  done
  [ -n "$line" ] || bench_fail "kestrav --headless did not start"
  line=${line#*http://127.0.0.1:}
  HEADLESS_PORT=${line%%/*}
  HEADLESS_KEY=${line#*#key=}
  HEADLESS_DB=$home/data/com.kestrav.app/kestrav.db
  trap headless_stop EXIT
}

headless_call() {
  curl -sS --fail-with-body -H "X-Kestrav-Key: $HEADLESS_KEY" -H 'Content-Type: application/json' \
    --data-binary "$2" "http://127.0.0.1:$HEADLESS_PORT/ipc/$1"
}

headless_call_command() {
  echo "curl -sS --fail -o /dev/null -H 'X-Kestrav-Key: $HEADLESS_KEY' -H 'Content-Type: application/json' --data-binary @'$2' 'http://127.0.0.1:$HEADLESS_PORT/ipc/$1'"
}

headless_rss_mib() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$HEADLESS_PID/status"; }

headless_stop() {
  [ -n "${HEADLESS_PID:-}" ] || return 0
  kill "$HEADLESS_PID" 2>/dev/null || true
  wait "$HEADLESS_PID" 2>/dev/null || true
  HEADLESS_PID=
}
