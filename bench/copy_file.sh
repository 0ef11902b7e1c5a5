#!/usr/bin/env bash
# The copy of one large file (500 MiB) as the program makes it onto another volume: an organize of
# a folder holding only that file, as the page starts it (through the bridge), which copies the
# file into a hidden temporary there (holding it to one version: the source's state read before
# the first byte and after the last), flushes and names the copy, then removes the source; beside
# `mv` of the same file across the same volumes. The source is written out before each run, so
# that only the copy is timed. To compare two builds, run this script with KESTRAV_BENCH_BUILD set
# to each (and KESTRAV_BENCH_DIR to a fixture folder of your own).
# The other volume is a tmpfs mounted for the benchmark when it runs as root, else /dev/shm.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
mib=$(bench_pick 500 4)
template=$dir/plain-${mib}MiB.bin
bench_random_file "$template" "$mib"
home=$dir/home
in=$dir/in

bench_other_volume "$dir/volume" 1g
volume=$BENCH_VOLUME
cleanup() {
  headless_stop
  rm -rf "$in"
  bench_volume_release
}
trap cleanup EXIT
out=$volume/out
peer=$volume/peer

rm -rf "$home"
headless_start "$home"
trap cleanup EXIT

cat >"$dir/copy.json" <<JSON
{"request":{"path":"$in","target_base":"$out","dimensions":[],"task_id":"copy","conflict_strategy":"rename"}}
JSON
refill="(rm -rf '$in' '$out' '$peer' && mkdir -p '$in' '$peer' && cp '$template' '$in/' && sync -f '$in/$(basename "$template")')"
copied() { cmp -s "$template" "$(find "$out" -type f -name "$(basename "$template")")" && [ -z "$(ls -A "$in")" ]; }

eval "$refill"
answer=$(headless_call organize_execute "$(cat "$dir/copy.json")") || bench_fail "organize_execute failed: $answer"
case $answer in *'"moved":1'*) ;; *) bench_fail "the file was not moved: $answer" ;; esac
copied || bench_fail "the copy differs from the source: $answer"

BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "copy of ${mib} MiB across volumes" \
  ours "$(headless_call_command organize_execute "$dir/copy.json")" \
  mv "mv '$in/$(basename "$template")' '$peer/'"
cmp -s "$template" "$peer/$(basename "$template")" || bench_fail "mv's copy differs from the source"
