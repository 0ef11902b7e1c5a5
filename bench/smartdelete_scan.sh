#!/usr/bin/env bash
# The similar-file scan: files per second of a whole scan job over a generated tree (fingerprints on
# every core), and the grouping of 100,000 fingerprints in one bucket beside the plain pair-by-pair
# loop (which no peer tool offers; the ratio is the point).
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
files=$(bench_pick 20000 200)
tree=$dir/tree-$files
if [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(5101)
exts = ["txt", "doc", "bin", "jpg", "log"]
base = [rng.randbytes(rng.randint(1_000, 32_000)) for _ in range(max(1, n // 20))]
for i in range(n):
    folder = os.path.join(root, f"d{i % 50}", f"e{i % 7}")
    os.makedirs(folder, exist_ok=True)
    data = bytearray(rng.choice(base))
    for _ in range(rng.randint(0, 8)):
        data[rng.randrange(len(data))] ^= 0xFF
    with open(os.path.join(folder, f"f{i}.{exts[i % len(exts)]}"), "wb") as f:
        f.write(data)
PY
  touch "$tree.done"
fi

ours="'$(bench_bin similar_scan)' '$tree' 0.9"
bench_compare "similar scan of $files files" ours "$ours"
echo "similar scan, last run: $("$(bench_bin similar_scan)" "$tree" 0.9)"
"$(bench_bin similar_group)" "$(bench_pick 100000 2000)" 0.9 || bench_fail "grouping differs from the plain loop"
