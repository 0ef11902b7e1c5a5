#!/usr/bin/env bash
# Duplicate scan of a tree of about 100,000 files (several GiB) against jdupes, rdfind, fdupes
# and rmlint: one line for the first scan (the digest cache emptied before each of our runs) and
# one for a second scan of the unchanged tree (cache filled), against jdupes.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
files=$(bench_pick 100000 300)
big=$(bench_pick 6 2)
tree=$dir/tree-$files
if [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  python3 "$(dirname "$0")/lib/make_dup_tree.py" "$tree" "$files" "$big"
  touch "$tree.done"
fi
db=$dir/cache.db
ours="'$(bench_bin dup_scan)' '$db' '$tree'"
empty_cache="sqlite3 '$db' 'DELETE FROM file_hash_cache' 2>/dev/null || true"
"$(bench_bin dup_scan)" "$db" "$tree" >/dev/null 2>&1 || bench_fail "the scan failed"

peers=(
  jdupes "jdupes -r -q '$tree'"
  rdfind "rdfind -dryrun true -makeresultsfile false '$tree'"
  fdupes "fdupes -r -q '$tree'"
  rmlint "rmlint -o fdupes '$tree'"
)
BENCH_BEFORE_OURS=$empty_cache bench_compare "duplicates, first scan" ours "$ours" "${peers[@]}"
# The peers keep no cache, so the second line measures them against jdupes alone.
bench_compare "duplicates, second scan" ours "$ours" "${peers[@]:0:2}"
