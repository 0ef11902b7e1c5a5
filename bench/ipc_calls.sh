#!/usr/bin/env bash
# The loopback host under load: cheap calls (200 at once from 50 threads; p50, p99 and the time
# until the last one was answered), event-stream fan-out (32 streams receiving 200 events each),
# and the p99 of a cheap call while 1,000 idle and 300 slow connections are held open. The driver
# (bench/ipc_calls.cpp) speaks HTTP over raw sockets to `kestrav --headless`.
#
# A build of another revision is measured beside ours when KESTRAV_IPC_BEFORE names its program
# (for instance the Release build of the previous host): its figures show as the peer "before".
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

calls=$(bench_pick 200 20)
threads=$(bench_pick 50 5)
streams=$(bench_pick 32 3)
events=$(bench_pick 200 6)
idle=$(bench_pick 1000 20)
slow=$(bench_pick 300 5)
held_calls=$(bench_pick 200 10)
rounds=$KESTRAV_BENCH_ROUNDS
if bench_smoke; then rounds=1; fi
driver=$(bench_bin ipc_calls)
[ -x "$driver" ] || bench_fail "no driver at $driver"

# Starts PROGRAM headless in a fresh data folder; sets PROGRAM_PID, PROGRAM_PORT, PROGRAM_KEY.
start_program() {
  local bin=$1 root out line
  root=$(mktemp -d)
  out=$root/stdout
  mkdir -p "$root/data" "$root/config" "$root/runtime" "$root/home"
  chmod 700 "$root/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY -u APPDATA HOME="$root/home" XDG_DATA_HOME="$root/data" \
    XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" "$bin" --headless >"$out" 2>"$root/stderr" &
  PROGRAM_PID=$!
  PROGRAM_ROOT=$root
  for _ in $(seq 1 600); do
    line=$(grep -m1 -o 'listening on http://127.0.0.1:[0-9]*/#key=[0-9a-f]*' "$out" 2>/dev/null || true)
    if [ -n "$line" ]; then
      PROGRAM_PORT=$(echo "$line" | sed 's/.*127.0.0.1:\([0-9]*\)\/.*/\1/')
      PROGRAM_KEY=${line##*#key=}
      return 0
    fi
    kill -0 "$PROGRAM_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$root/stderr" >&2
  bench_fail "$bin did not start"
}

stop_program() {
  kill "$PROGRAM_PID" 2>/dev/null || true
  wait "$PROGRAM_PID" 2>/dev/null || true
  rm -rf "$PROGRAM_ROOT"
}

# measure BIN: the medians over the rounds, as "calls_p50 calls_p99 fanout held_p99 held_timeouts".
measure() {
  local bin=$1 r out
  local -a p50=() p99=() every=() fan=() hp99=() hlost=()
  start_program "$bin"
  # One untimed round to warm up (left out of smoke runs).
  if ! bench_smoke; then "$driver" calls "$PROGRAM_PORT" "$PROGRAM_KEY" "$calls" "$threads" >/dev/null; fi
  for ((r = 0; r < rounds; r++)); do
    out=$("$driver" calls "$PROGRAM_PORT" "$PROGRAM_KEY" "$calls" "$threads") || bench_fail "calls failed"
    read -r a b _ d _ <<<"$out"
    p50+=("$a")
    p99+=("$b")
    every+=("$d")
    out=$("$driver" fanout "$PROGRAM_PORT" "$PROGRAM_KEY" "$streams" "$events") || bench_fail "fanout failed"
    fan+=("$out")
  done
  # Held connections last: a host that holds a thread for each of them may need a while to recover.
  for ((r = 0; r < rounds; r++)); do
    out=$("$driver" held "$PROGRAM_PORT" "$PROGRAM_KEY" "$idle" "$slow" "$held_calls") || bench_fail "held failed"
    read -r _ b c _ <<<"$out"
    hp99+=("$b")
    hlost+=("$c")
  done
  stop_program
  echo "$(bench_median "${p50[@]}") $(bench_median "${p99[@]}") $(bench_median "${every[@]}") $(bench_median "${fan[@]}") $(bench_median "${hp99[@]}") $(bench_median "${hlost[@]}")"
}

line() {
  local label=$1 ours=$2 peer=${3:-}
  local text
  text=$(printf '%-28s ours %s' "$label" "$(bench_format_us "$ours")")
  if [ -n "$peer" ]; then
    text+=$(printf ' | before %s (%s)' "$(bench_format_us "$peer")" \
      "$(awk -v p="$peer" -v o="$ours" 'BEGIN { printf "%.2fx", (o > 0) ? p / o : 0 }')")
  elif [ -n "${KESTRAV_IPC_BEFORE:-}" ]; then
    text+=" | before not measured"
  fi
  if bench_smoke; then text+="  [smoke]"; fi
  echo "$text"
}

ours=$(measure "$(bench_bin kestrav)") || exit 1
read -r o_p50 o_p99 o_every o_fan o_hp99 o_hlost <<<"$ours"
b_p50="" b_p99="" b_every="" b_fan="" b_hp99="" b_hlost=""
if [ -n "${KESTRAV_IPC_BEFORE:-}" ] && ! bench_smoke; then
  before=$(measure "$KESTRAV_IPC_BEFORE") || exit 1
  read -r b_p50 b_p99 b_every b_fan b_hp99 b_hlost <<<"$before"
fi
line "ipc call p50 ($calls/$threads thr)" "$o_p50" "$b_p50"
line "ipc call p99 ($calls/$threads thr)" "$o_p99" "$b_p99"
line "all $calls calls answered" "$o_every" "$b_every"
line "events $streams streams x $events" "$o_fan" "$b_fan"
line "call p99, $idle idle+$slow slow" "$o_hp99" "$b_hp99"
echo "  calls without an answer within 10 s while held: ours $o_hlost${b_hlost:+, before $b_hlost}"
