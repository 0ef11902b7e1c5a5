#!/usr/bin/env bash
# A rule run over 100 quiet files as the page starts it (`rule_run_now` through the bridge, the
# rule moving every file into another folder of the same file system), beside `mv` of the same
# files. Every file's stability test still takes its three polls half a second apart; the tests
# of one run overlap, so the run costs about one of them.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
count=$(bench_pick 100 5)
in=$dir/in
out=$dir/out
home=$dir/home
rm -rf "$home" "$in" "$out"
mkdir -p "$in" "$out"
headless_start "$home"

rule=$(headless_call rule_create "{\"request\":{\"name\":\"bench\",\"watch_path\":\"$in\",\"pattern\":\"*.dat\",\"pattern_type\":\"glob\",\"action_type\":\"move\",\"target_path\":\"$out\"}}") ||
  bench_fail "rule_create failed: $rule"
id=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["id"])' "$rule")
# Disabled, so that its watcher leaves the files alone: the run alone moves them.
headless_call rule_toggle "{\"request\":{\"id\":\"$id\",\"enabled\":false}}" >/dev/null || bench_fail "rule_toggle failed"
printf '{"id":"%s"}' "$id" >"$dir/run.json"

# Fresh files before each run: nobody writes them afterwards.
refill="(rm -f '$out'/*.dat; for f in \$(seq -w 1 $count); do head -c 4096 /dev/zero >'$in'/f\$f.dat; done)"
check() { [ "$(find "$in" -name '*.dat' | wc -l)" -eq 0 ] && [ "$(find "$out" -name '*.dat' | wc -l)" -eq "$count" ]; }
eval "$refill"
eval "$(headless_call_command rule_run_now "$dir/run.json")" || bench_fail "rule_run_now failed"
check || bench_fail "the run did not move every file"

BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "rule run, $count quiet files" \
  ours "$(headless_call_command rule_run_now "$dir/run.json")" mv "mv '$in'/*.dat '$out'/"
check || bench_fail "the last run did not move every file"
headless_stop
