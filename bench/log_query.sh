#!/usr/bin/env bash
# The activity log's page query at the default size limit (262,144 rows): the view's first page
# and a page with a search text, each with the time index and without it.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
rows=$(bench_pick 262144 2000)
rounds=$((KESTRAV_BENCH_ROUNDS * 4 + 1))
if bench_smoke; then rounds=1; fi
line=$("$(bench_bin log_query)" "$dir/log-$rows.db" "$rows" "$rounds") || bench_fail "the query failed"
if bench_smoke; then line=$(sed 's/$/  [smoke]/' <<<"$line"); fi
echo "$line"
