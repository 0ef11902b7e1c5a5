#!/usr/bin/env bash
# The organizer across volumes and at scale, as the page starts it (through the bridge):
#   - 2,000 small files organized onto another volume (every move a copy, flushed, then the
#     source removed), with the run's undo journal beside the same run without one (a task id
#     that names no journal file): the journal costs one appended line and one flush per copy;
#   - the same two runs while another program writes a large file (2 GB, over and over, with a
#     background dd) to the disk the sources are on: the journal's flushes are of the folders the
#     sources left, so that program's unwritten data is not waited for;
#   - the undo of that run (every file copied back) beside a run without a journal that copies
#     the same files the same way;
#   - the descriptors the program holds at most while it organizes 2,000 files in folders of
#     their own with "keep structure" (sampled from /proc), beside what it holds idle.
# The other volume is a tmpfs mounted for the benchmark when it runs as root, else /dev/shm.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
count=$(bench_pick 2000 20)
template=$dir/template
folders=$dir/folders
home=$dir/home
in=$dir/in
back=$dir/back

bench_other_volume "$dir/volume" 512m
volume=$BENCH_VOLUME
# The other program: dd writing a file of noise_mib MiB beside the fixtures, again and again, until
# stop_noise (the loop and its dd ended by their ids).
noise=$dir/noise.bin
noise_mib=$(bench_pick 2048 4)
noise_loop=
start_noise() {
  (
    while :; do
      dd if=/dev/zero of="$noise" bs=1M count="$noise_mib" conv=notrunc status=none &
      echo $! >"$noise.pid"
      wait $!
    done
  ) &
  noise_loop=$!
}
stop_noise() {
  [ -n "$noise_loop" ] || return 0
  kill "$noise_loop" 2>/dev/null || true
  wait "$noise_loop" 2>/dev/null || true
  [ -f "$noise.pid" ] && kill "$(cat "$noise.pid")" 2>/dev/null || true
  noise_loop=
  rm -f "$noise" "$noise.pid"
}
cleanup() {
  stop_noise
  headless_stop
  bench_volume_release
}
trap cleanup EXIT
out=$volume/out
flat=$volume/flat

if [ ! -d "$template" ] || [ "$(find "$template" -type f | wc -l)" -ne "$count" ]; then
  rm -rf "$template" "$folders"
  mkdir -p "$template" "$folders"
  python3 - "$template" "$folders" "$count" <<'PY'
import os, sys
template, folders, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
kinds = [".txt", ".jpg", ".mp3", ".zip", ".pdf"]
for i in range(count):
    data = b"x" * (100 + i % 400)
    with open(os.path.join(template, "f%05d%s" % (i, kinds[i % len(kinds)])), "wb") as f:
        f.write(data)
    sub = os.path.join(folders, "d%05d" % i)
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "notes.txt"), "wb") as f:
        f.write(data)
PY
fi
rm -rf "$home"
headless_start "$home"
trap cleanup EXIT

request() {  # FILE SOURCE TARGET TASK_ID [EXTRA]
  cat >"$1" <<JSON
{"request":{"path":"$2","target_base":"$3","dimensions":[{"dimension_type":"extension"}],"task_id":"$4","conflict_strategy":"rename"${5:-}}}
JSON
}
request "$dir/across.json" "$in" "$out" bench
request "$dir/across-nojournal.json" "$in" "$out" "no/journal"
request "$dir/back-nojournal.json" "$flat" "$back" "no/journal"
echo '{"undoId":"bench"}' >"$dir/undo.json"

refill="(rm -rf '$in' '$out' '$back' '$flat' && cp -r '$template' '$in')"
refill_flat="(rm -rf '$in' '$out' '$back' '$flat' && cp -r '$template' '$flat')"
moved_all() { [ "$(find "$in" -type f | wc -l)" -eq 0 ] && [ "$(find "$out" -type f | wc -l)" -eq "$count" ]; }

eval "$refill"
answer=$(headless_call organize_execute "$(cat "$dir/across.json")") || bench_fail "organize_execute failed: $answer"
moved_all || bench_fail "the run did not move every file: $answer"
case $answer in *'"undo_id":"bench"'*) ;; *) bench_fail "no undo offered: $answer" ;; esac
answer=$(headless_call organize_undo "$(cat "$dir/undo.json")") || bench_fail "organize_undo failed: $answer"
[ "$(find "$in" -type f | wc -l)" -eq "$count" ] || bench_fail "the undo did not bring every file back: $answer"

BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "organize across, $count copies" \
  ours "$(headless_call_command organize_execute "$dir/across.json")" \
  no-journal "$(headless_call_command organize_execute "$dir/across-nojournal.json")"
moved_all || bench_fail "the last run did not move every file"

start_noise
BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "organize across, busy disk" \
  ours "$(headless_call_command organize_execute "$dir/across.json")" \
  no-journal "$(headless_call_command organize_execute "$dir/across-nojournal.json")"
stop_noise
moved_all || bench_fail "the last run on the busy disk did not move every file"

organize_first="($refill && $(headless_call_command organize_execute "$dir/across.json"))"
BENCH_BEFORE_OURS=$organize_first BENCH_BEFORE_PEER=$refill_flat bench_compare "undo across, $count copies" \
  ours "$(headless_call_command organize_undo "$dir/undo.json")" \
  no-journal "$(headless_call_command organize_execute "$dir/back-nojournal.json")"

# Descriptors: the most the program holds during a run over 2,000 output folders.
rm -rf "$in" "$out" "$back" "$flat"
cp -r "$folders" "$in"
request "$dir/folders.json" "$in" "$out" fdpeak ',"preserve_structure":true'
idle=$(ls "/proc/$HEADLESS_PID/fd" | wc -l)
peak_file=$dir/fd-peak.txt
python3 - "$HEADLESS_PID" "$peak_file" <<'PY' &
import os, sys, time
pid, out = sys.argv[1], sys.argv[2]
peak = 0
stop = out + ".stop"
while not os.path.exists(stop):
    try:
        peak = max(peak, len(os.listdir("/proc/%s/fd" % pid)))
    except FileNotFoundError:
        break
with open(out, "w") as f:
    f.write(str(peak))
PY
sampler=$!
answer=$(headless_call organize_execute "$(cat "$dir/folders.json")") || bench_fail "organize_execute failed"
touch "$peak_file.stop"
wait "$sampler"
rm -f "$peak_file.stop"
[ "$(find "$out" -type f | wc -l)" -eq "$count" ] || bench_fail "the folder run did not move every file"
printf '%-28s ours %s descriptors at most (%s idle, %s above)\n' "organize, $count folders" \
  "$(cat "$peak_file")" "$idle" "$(($(cat "$peak_file") - idle))"
