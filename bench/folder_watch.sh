#!/usr/bin/env bash
# The recursive folder watcher over 5,000 leaf folders (50 × 100) beside inotifywait -m -r -e create:
# starting the watch, and 20,000 files created in it (4 a folder) until every one has been reported,
# none lost; driver bench/folder_watch.cpp.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
read -r a b files <<<"$(bench_pick "50 100 4" "2 3 2")"
tree=$dir/watch-$a-$b
if [ ! -f "$dir/watch-$a-$b.done" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$a" "$b" <<'PY'
import os, sys
root, a, b = sys.argv[1], *map(int, sys.argv[2:])
for i in range(a):
    for j in range(b):
        os.makedirs(os.path.join(root, f"a{i}", f"b{j}"))
PY
  touch "$dir/watch-$a-$b.done"
fi

KESTRAV_BENCH_TREE=$tree KESTRAV_BENCH_FILES_PER_FOLDER=$files bench_gbench folder_watch \
  "watch start, $((a * b)) folders=WatchStart,$(bench_peer_case inotifywait InotifywaitStart)" \
  "$((a * b * files)) files created=WatchCreated,$(bench_peer_case inotifywait InotifywaitCreated)"
