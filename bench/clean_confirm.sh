#!/usr/bin/env bash
# The page: the confirmation click of a bulk deletion of 5,000 and 50,000 empty files in the
# cleaning view, timed in headless Chromium against `kestrav --headless` up to the frame after
# the click (bench/clean_confirm.mjs). No peer tool offers this page; the figure stands alone
# (the goal: under 100 ms for 5,000 rows on a quiet machine).
source "$(dirname "$0")/lib/common.sh"

bench_have chromium || [ -x /usr/bin/chromium ] || bench_fail "needs /usr/bin/chromium (scripts/setup installs it)"
bench_have node || bench_fail "needs node"
if [ ! -d "$BENCH_SOURCE_DIR/tests/e2e/node_modules/playwright-core" ]; then
  (cd "$BENCH_SOURCE_DIR/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error) || bench_fail "npm ci in tests/e2e failed"
fi

dir=$(bench_fixture)
rounds=$KESTRAV_BENCH_ROUNDS
if bench_smoke; then rounds=1; fi
out=$(mktemp)
# shellcheck disable=SC2046
if ! node "$BENCH_SOURCE_DIR/bench/clean_confirm.mjs" "$(bench_bin kestrav)" "$dir" "$rounds" $(bench_pick "5000 50000" "50") >"$out"; then
  cat "$out"
  rm -f "$out"
  bench_fail "the page benchmark failed"
fi
if bench_smoke; then sed 's/$/  [smoke]/' "$out"; else cat "$out"; fi
rm -f "$out"
