#!/usr/bin/env bash
# A copy rule's watcher and 1,000 small files dropped into its folder at once (`cp` of the files
# into it), measured from the drop until the last copy is in the target, beside `cp` of the same
# files into a folder of the same file system. Then the same with one file among them still being
# written for 3 s after the drop (the peer writes it the same way): it holds up only itself and
# the files queued after it. Every file's stability test takes its polls half a second apart; the
# tests of queued files overlap, so the watcher costs about one of them beyond the copying.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
count=$(bench_pick 1000 20)
in=$dir/in
out=$dir/out
peer=$dir/peer
src=$dir/src
home=$dir/home
rm -rf "$home" "$in" "$out" "$peer" "$src"
mkdir -p "$in" "$out" "$peer" "$src"
echo 0 >"$dir/round"
headless_start "$home"

rule=$(headless_call rule_create "{\"request\":{\"name\":\"bench\",\"watch_path\":\"$in\",\"pattern\":\"*\",\"pattern_type\":\"glob\",\"action_type\":\"copy\",\"target_path\":\"$out\"}}") ||
  bench_fail "rule_create failed: $rule"

# Fresh files of new names before each run (the repeat filter would hold back a name handled in
# the last 1.5 s); the folders emptied.
refill="n=\$((\$(cat '$dir/round') + 1)); echo \$n >'$dir/round'; rm -rf '$src' '$in'/* '$out'/* '$peer'/*; mkdir -p '$src';
  python3 -c 'import sys
for i in range(int(sys.argv[2])): open(\"%s/r%s-f%04d.dat\" % (sys.argv[1], sys.argv[3], i), \"wb\").write(bytes(4096))' '$src' $count \$n"
# Until FOLDER holds N names (the copies take their final names only when complete), 10 minutes
# at most.
wait_for="w() { for ((t = 0; t < 60000; t++)); do [ \$(ls -U \"\$1\" | wc -l) -ge \$2 ] && return 0; sleep 0.01; done; return 1; }"
# The slow file: 30 writes of 4 KiB, 0.1 s apart, started halfway through the drop.
slow="s() { (for i in \$(seq 30); do head -c 4096 /dev/zero; sleep 0.1; done) >\"\$1/slow-\$(cat '$dir/round').dat\"; }"
half=$((count / 2))
first="set -- '$src'/*; cp -t"
at_first="\"\${@:1:$half}\""
at_second="\"\${@:$((half + 1))}\""

ours="$wait_for; cp '$src'/* '$in'/ && w '$out' $count"
theirs="cp '$src'/* '$peer'/"
BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "watched copy, $count files" \
  ours "$ours" cp "$theirs"

# The slow file's copy holds all of its bytes: it was copied once complete.
ours_slow="$first '$in' $at_first && $wait_for && $slow && { s '$in' & } && p=\$! && cp -t '$in' $at_second && wait \$p &&
  w '$out' $((count + 1)) && [ \$(stat -c %s '$out'/slow-*.dat) -eq $((30 * 4096)) ]"
theirs_slow="$first '$peer' $at_first && $slow && { s '$peer' & } && p=\$! && cp -t '$peer' $at_second && wait \$p"
BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "... one still being written" \
  ours "$ours_slow" cp "$theirs_slow"
headless_stop
