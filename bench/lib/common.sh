# Helpers that every benchmark script in bench/ sources. scripts/bench sets:
#   KESTRAV_BENCH_BUILD   the Release build folder (our programs and bench_* drivers)
#   KESTRAV_BENCH_DIR     where fixture trees are created once and reused
#   KESTRAV_BENCH_SMOKE   1: tiny fixtures, one untimed-quality round (checks the harness only)
#   KESTRAV_BENCH_ROUNDS  timed rounds per command (the median is reported)
set -euo pipefail

BENCH_NAME=$(basename "${BASH_SOURCE[1]}" .sh)
BENCH_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${KESTRAV_BENCH_BUILD:=$BENCH_SOURCE_DIR/build-release}"
: "${KESTRAV_BENCH_DIR:=$KESTRAV_BENCH_BUILD/bench-fixtures}"
: "${KESTRAV_BENCH_SMOKE:=0}"
: "${KESTRAV_BENCH_ROUNDS:=5}"

bench_smoke() { [ "$KESTRAV_BENCH_SMOKE" = 1 ]; }

# The fixture folder of this benchmark (created empty when missing); smoke runs get their own.
bench_fixture() {
  local dir
  if bench_smoke; then dir=$KESTRAV_BENCH_DIR/smoke/$BENCH_NAME; else dir=$KESTRAV_BENCH_DIR/$BENCH_NAME; fi
  mkdir -p "$dir"
  echo "$dir"
}

# FULL or SMOKE, whichever applies: bench_pick 1024 1
bench_pick() { if bench_smoke; then echo "$2"; else echo "$1"; fi; }

# Path of a driver program built from bench/NAME.cpp, or of the program itself ("kestrav").
bench_bin() {
  if [ "$1" = kestrav ]; then echo "$KESTRAV_BENCH_BUILD/kestrav"; else echo "$KESTRAV_BENCH_BUILD/bench_$1"; fi
}

bench_have() { command -v "$1" >/dev/null 2>&1; }

# A file of MIB MiB of fixed-seed pseudo-random bytes at PATH, made once (every run then reads
# the same bytes): bench_random_file PATH MIB. openssl ends on SIGPIPE once head has enough,
# which is not a failure here; a short file is.
bench_random_file() {
  local path=$1 mib=$2
  [ -f "$path" ] && return 0
  (openssl enc -aes-128-ctr -nosalt -pass pass:kestrav-bench -pbkdf2 </dev/zero 2>/dev/null || true) |
    head -c $((mib << 20)) >"$path.tmp"
  [ "$(stat -c %s "$path.tmp")" -eq $((mib << 20)) ] || bench_fail "could not generate $path"
  mv "$path.tmp" "$path"
}

# A folder on another volume than the fixtures, in BENCH_VOLUME: a tmpfs of SIZE ("512m") mounted
# on PATH when this runs as root, else a fresh folder in /dev/shm. bench_volume_release unmounts
# or removes it (call it from the script's exit trap).
bench_other_volume() {
  local path=$1 size=$2
  BENCH_VOLUME=$path
  BENCH_VOLUME_MOUNTED=0
  mkdir -p "$path"
  if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size="$size" tmpfs "$path" 2>/dev/null; then
    BENCH_VOLUME_MOUNTED=1
  else
    BENCH_VOLUME=/dev/shm/kestrav-bench-$BENCH_NAME-$$
    mkdir -p "$BENCH_VOLUME"
  fi
  if [ "$(stat -c %d "$(dirname "$path")")" = "$(stat -c %d "$BENCH_VOLUME")" ]; then
    bench_volume_release
    bench_fail "no second volume"
  fi
}
bench_volume_release() {
  [ -n "${BENCH_VOLUME:-}" ] || return 0
  if [ "$BENCH_VOLUME_MOUNTED" = 1 ]; then
    umount "$BENCH_VOLUME" 2>/dev/null || umount -l "$BENCH_VOLUME"
  else
    rm -rf "$BENCH_VOLUME"
  fi
  BENCH_VOLUME=
}

bench_fail() {
  echo "$BENCH_NAME: $*" >&2
  exit 1
}

# Microseconds of one run of a shell command (output discarded); a failing command fails the
# benchmark with its error output.
bench_time_once() {
  local cmd=$1 err start end
  err=$(mktemp)
  start=${EPOCHREALTIME/./}
  if ! eval "$cmd" >/dev/null 2>"$err"; then
    echo "$BENCH_NAME: command failed: $cmd" >&2
    cat "$err" >&2
    rm -f "$err"
    return 1
  fi
  end=${EPOCHREALTIME/./}
  rm -f "$err"
  echo $((end - start))
}

bench_median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

bench_format_us() { awk -v us="$1" 'BEGIN { if (us >= 1e6) printf "%.3f s", us/1e6; else printf "%.1f ms", us/1e3 }'; }

# bench_compare LABEL ours "CMD" PEER "CMD" [PEER "CMD"]...
# Runs ours and every installed peer side by side: one untimed warm-up run each (skipped in a
# smoke run), then KESTRAV_BENCH_ROUNDS rounds in which ours and the peers take turns. Prints one
# line: the median of ours, each peer's median and the ratio peer / ours (above 1: ours is
# faster). $BENCH_BEFORE_OURS and $BENCH_BEFORE_PEER, when set, run untimed before each timed
# run of ours or of a peer (to empty a cache, for instance).
bench_compare() {
  local label=$1
  shift
  [ "$1" = ours ] || bench_fail "bench_compare: the first command must be ours"
  local ours_cmd=$2
  shift 2
  local -a names=() cmds=()
  while [ $# -ge 2 ]; do
    names+=("$1")
    if bench_have "${2%% *}"; then cmds+=("$2"); else cmds+=(""); fi
    shift 2
  done
  local rounds=$KESTRAV_BENCH_ROUNDS
  if bench_smoke; then rounds=1; fi

  local -a ours_times=()
  local -A peer_times=()
  local i r t
  if ! bench_smoke; then
    eval "${BENCH_BEFORE_OURS:-:}"
    bench_time_once "$ours_cmd" >/dev/null
    for i in "${!names[@]}"; do
      [ -n "${cmds[$i]}" ] || continue
      eval "${BENCH_BEFORE_PEER:-:}"
      bench_time_once "${cmds[$i]}" >/dev/null
    done
  fi
  for ((r = 0; r < rounds; r++)); do
    eval "${BENCH_BEFORE_OURS:-:}"
    t=$(bench_time_once "$ours_cmd")
    ours_times+=("$t")
    for i in "${!names[@]}"; do
      [ -n "${cmds[$i]}" ] || continue
      eval "${BENCH_BEFORE_PEER:-:}"
      t=$(bench_time_once "${cmds[$i]}")
      peer_times[$i]="${peer_times[$i]:-} $t"
    done
  done

  local ours_median line
  ours_median=$(bench_median "${ours_times[@]}")
  line=$(printf '%-28s ours %s' "$label" "$(bench_format_us "$ours_median")")
  for i in "${!names[@]}"; do
    if [ -z "${cmds[$i]}" ]; then
      line+=" | ${names[$i]} not installed"
      continue
    fi
    local m
    # shellcheck disable=SC2086
    m=$(bench_median ${peer_times[$i]})
    line+=$(printf ' | %s %s (%s)' "${names[$i]}" "$(bench_format_us "$m")" \
      "$(awk -v p="$m" -v o="$ours_median" 'BEGIN { printf "%.2fx", (o > 0) ? p / o : 0 }')")
  done
  if bench_smoke; then line+="  [smoke]"; fi
  echo "$line"
}

# bench_gbench DRIVER "LABEL=OURS_CASE,PEER:PEER_CASE..." ... -- [DRIVER ARGS]
# Runs a driver written as Google Benchmark cases: KESTRAV_BENCH_ROUNDS repetitions with the
# cases interleaved at random (one in a smoke run), and prints one line per LABEL as
# bench_compare does, from the medians. A PEER whose command is not installed (its case is then
# left out) is named as such: give its case as PEER:- (see bench_peer_case).
bench_gbench() {
  local driver=$1
  shift
  local -a specs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    specs+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local reps=$KESTRAV_BENCH_ROUNDS filter="" spec part
  if bench_smoke; then reps=1; fi
  for spec in "${specs[@]}"; do
    IFS=, read -ra parts <<<"${spec#*=}"
    for part in "${parts[@]}"; do
      part=${part#*:}
      [ "$part" = - ] || filter+="${filter:+|}$part"
    done
  done
  local out err
  out=$(mktemp)
  err=$(mktemp)
  if ! "$(bench_bin "$driver")" --benchmark_filter="^($filter)(/|\$)" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$out" "$@" >/dev/null 2>"$err"; then
    cat "$err" >&2
    rm -f "$out" "$err"
    bench_fail "bench_$driver failed"
  fi
  if ! python3 "$BENCH_SOURCE_DIR/bench/lib/gbench_lines.py" "$out" "$KESTRAV_BENCH_SMOKE" "${specs[@]}"; then
    cat "$err" >&2
    rm -f "$out" "$err"
    bench_fail "bench_$driver gave no result"
  fi
  rm -f "$out" "$err"
}

# PEER:CASE when the command PEER is installed, PEER:- otherwise (for bench_gbench).
bench_peer_case() { if bench_have "$1"; then echo "$1:$2"; else echo "$1:-"; fi; }
