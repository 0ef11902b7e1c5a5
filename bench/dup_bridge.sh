#!/usr/bin/env bash
# The duplicate scan as the page gets it: `kestrav --headless` is started once, and each run
# posts diskguard_scan_duplicates and reads the whole answer, beside jdupes on the same tree of
# about 100,000 files (a quarter of them copies; same-size files that share head and tail and
# differ in the middle; hard links). One line for a first scan (the digest cache emptied before
# each of our runs), one for a second scan of the unchanged tree. Then the program's resident
# memory: after the first scan, after 40 scans, and after 100 more scans each cancelled soon after
# it started.
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/headless.sh"

dir=$(bench_fixture)
files=$(bench_pick 100000 300)
big=$(bench_pick 6 2)
tree=$dir/tree-$files
if [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  python3 "$(dirname "$0")/lib/make_dup_tree.py" "$tree" "$files" "$big" 25
  touch "$tree.done"
fi

home=$dir/home
rm -rf "$home"
headless_start "$home"
request=$dir/request.json
printf '{"request":{"path":"%s"}}' "$tree" >"$request"
ours=$(headless_call_command diskguard_scan_duplicates "$request")
empty_cache="sqlite3 -cmd '.timeout 10000' '$HEADLESS_DB' 'DELETE FROM file_hash_cache' >/dev/null"

answer=$(headless_call diskguard_scan_duplicates "$(cat "$request")") || bench_fail "the scan failed: $answer"
printf '%s' "$answer" | python3 -c 'import json, sys
data = sys.stdin.buffer.read()
a = json.loads(data)
print("duplicate groups %d, files in them %d, answer %.1f MB" % (len(a["groups"]), sum(len(g["files"]) for g in a["groups"]), len(data) / 1e6))'
rss_first=$(headless_rss_mib)

BENCH_BEFORE_OURS=$empty_cache bench_compare "scan via bridge, first" ours "$ours" jdupes "jdupes -r -q '$tree'"
bench_compare "scan via bridge, second" ours "$ours" jdupes "jdupes -r -q '$tree'"

# Memory over a day's use. The scans above count towards the 40.
scans=$(bench_pick 40 3)
done_scans=$((1 + 2 * KESTRAV_BENCH_ROUNDS + 2))
if bench_smoke; then done_scans=3; fi
for ((i = done_scans; i < scans; i++)); do
  eval "$ours" || bench_fail "scan $i failed"
done
rss_many=$(headless_rss_mib)
cancels=$(bench_pick 100 3)
for ((i = 0; i < cancels; i++)); do
  printf '{"request":{"path":"%s","task_id":"cancel-%d"}}' "$tree" "$i" >"$dir/cancel.json"
  eval "$(headless_call_command diskguard_scan_duplicates "$dir/cancel.json")" &
  scan=$!
  sleep 0.0$((RANDOM % 10))
  until [ "$(headless_call cancel_task "{\"taskId\":\"cancel-$i\"}")" = true ] || ! kill -0 "$scan" 2>/dev/null; do
    sleep 0.01
  done
  wait "$scan" || bench_fail "a cancelled scan failed"
done
rss_cancelled=$(headless_rss_mib)
printf '%-28s after 1 scan %s MiB | after %d scans %s MiB (+%s) | after %d cancelled more %s MiB (+%s)%s\n' \
  "scan memory (RSS)" "$rss_first" "$scans" "$rss_many" "$((rss_many - rss_first))" "$cancels" "$rss_cancelled" \
  "$((rss_cancelled - rss_first))" "$(bench_smoke && echo '  [smoke]' || true)"
headless_stop
