#!/usr/bin/env bash
# A rule's recursive "*.txt" preview over 100,000 files in 10,000 folders beside
# find -type f -name '*.txt' on the same warm tree; driver bench/rule_preview.cpp.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
# a × b folders with FILES files each; one file in 250 is a .txt (fewer than the preview's 500).
read -r a b files <<<"$(bench_pick "100 100 10" "4 4 5")"
tree=$dir/rules-$a-$b-$files
if [ ! -f "$tree/done" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$a" "$b" "$files" <<'PY'
import os, sys
root, a, b, files = sys.argv[1], *map(int, sys.argv[2:])
n = 0
for i in range(a):
    for j in range(b):
        folder = os.path.join(root, f"a{i}", f"b{j}")
        os.makedirs(folder)
        for f in range(files):
            ext = "txt" if n % 250 == 0 else "dat"
            open(os.path.join(folder, f"f{f}.{ext}"), "w").close()
            n += 1
open(os.path.join(root, "done"), "w").close()
PY
fi

KESTRAV_BENCH_TREE=$tree bench_gbench rule_preview \
  "rule preview of $((a * b * files)) files=RulePreview,$(bench_peer_case find FindTxt)"
