#!/usr/bin/env bash
# An organizer run of 2,000 small files as the page starts it (`organize_execute` through the
# bridge, by type into an output folder on the same file system: every move a rename), beside
# `mv` of the same files into one folder. The run keeps its undo journal on disk as it goes.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
count=$(bench_pick 2000 20)
template=$dir/template
in=$dir/in
out=$dir/out
home=$dir/home
if [ ! -d "$template" ] || [ "$(find "$template" -type f | wc -l)" -ne "$count" ]; then
  rm -rf "$template"
  mkdir -p "$template"
  python3 - "$template" "$count" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
kinds = [".txt", ".jpg", ".mp3", ".zip", ".pdf"]
for i in range(count):
    with open(os.path.join(folder, "f%05d%s" % (i, kinds[i % len(kinds)])), "wb") as f:
        f.write(b"x" * (100 + i % 400))
EOF
fi
rm -rf "$home" "$in" "$out"
mkdir -p "$out"
headless_start "$home"

cat >"$dir/run.json" <<EOF
{"request":{"path":"$in","target_base":"$out","dimensions":[{"dimension_type":"extension"}],"task_id":"bench","conflict_strategy":"rename"}}
EOF

# Fresh files before each run, the output empty.
refill="(rm -rf '$in' '$out' && mkdir -p '$out' && cp -r '$template' '$in')"
check() {
  [ "$(find "$in" -type f | wc -l)" -eq 0 ] && [ "$(find "$out" -type f | wc -l)" -eq "$count" ]
}
eval "$refill"
answer=$(headless_call organize_execute "$(cat "$dir/run.json")") || bench_fail "organize_execute failed: $answer"
check || bench_fail "the run did not move every file: $answer"

BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "organize, $count renames" \
  ours "$(headless_call_command organize_execute "$dir/run.json")" mv "mv '$in'/* '$out'/"
check || bench_fail "the last run did not move every file"
headless_stop
