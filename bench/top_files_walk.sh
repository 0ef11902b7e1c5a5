#!/usr/bin/env bash
# The largest-files walk (200 largest of a tree of 200,000 sparse files in 2,000 folders) beside
# gdu -n -p and du -s on the same warm tree; driver bench/top_files_walk.cpp.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
# Folders a × b × c with FILES sparse files each, sizes up to 1 MiB (fixed seed).
read -r a b c files <<<"$(bench_pick "20 20 5 100" "2 2 2 10")"
tree=$dir/tree-$a-$b-$c-$files
if [ ! -f "$tree/done" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$a" "$b" "$c" "$files" <<'PY'
import os, random, sys
root, a, b, c, files = sys.argv[1], *map(int, sys.argv[2:])
rng = random.Random(1)
for i in range(a):
    for j in range(b):
        for k in range(c):
            folder = os.path.join(root, f"a{i}", f"b{j}", f"c{k}")
            os.makedirs(folder)
            for f in range(files):
                with open(os.path.join(folder, f"f{f}.dat"), "wb") as out:
                    out.truncate(rng.randint(0, 1 << 20))
open(os.path.join(root, "done"), "w").close()
PY
fi

KESTRAV_BENCH_TREE=$tree bench_gbench top_files_walk \
  "largest files of $((a * b * c * files)) files=TopFilesWalk,$(bench_peer_case gdu GduNonInteractive),$(bench_peer_case du DuSummary)"
