#!/usr/bin/env bash
# A cold-file migration of 1,000 quiet files as the page starts it (`diskguard_migrate_cold`
# through the bridge, into an archive folder on the same file system), beside `mv` of the same
# files. Every move waits for its file to be stable (three polls half a second apart); the waits
# of one migration overlap, so that it costs a few of them, not one per file.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
count=$(bench_pick 1000 5)
in=$dir/in
archive=$dir/archive
home=$dir/home
rm -rf "$home" "$in" "$archive"
mkdir -p "$in" "$archive"
headless_start "$home"

python3 - "$in" "$archive" "$count" "$dir/migrate.json" <<'EOF'
import json, sys
source, archive, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
width = len(str(count))
files = [f"{source}/f{str(i).zfill(width)}.dat" for i in range(1, count + 1)]
with open(out, "w") as f:
    json.dump({"request": {"files": files, "archive_path": archive, "task_id": "bench-migrate"}}, f)
EOF

# Fresh files before each run: nobody writes them afterwards.
refill="(rm -f '$archive'/*.dat; for f in \$(seq -w 1 $count); do printf '%4096s' '' >'$in'/f\$f.dat; done)"
check() { [ "$(find "$in" -name '*.dat' | wc -l)" -eq 0 ] && [ "$(find "$archive" -name '*.dat' | wc -l)" -eq "$count" ]; }
eval "$refill"
answer=$(headless_call diskguard_migrate_cold "$(cat "$dir/migrate.json")") || bench_fail "diskguard_migrate_cold failed: $answer"
[ "$answer" = "{\"migrated\":$count,\"skipped\":0,\"errors\":[],\"skipped_files\":[]}" ] || bench_fail "unexpected answer: $answer"
check || bench_fail "the migration did not move every file"

BENCH_BEFORE_OURS=$refill BENCH_BEFORE_PEER=$refill bench_compare "cold migration, $count files" \
  ours "$(headless_call_command diskguard_migrate_cold "$dir/migrate.json")" mv "mv '$in'/*.dat '$archive'/"
check || bench_fail "the last run did not move every file"
headless_stop
