#!/usr/bin/env bash
# Content fingerprints of 1 MiB samples on one core against sha256sum over the same file (warm
# page cache): fingerprinting must be no slower than hashing.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
mib=$(bench_pick 512 4)
file=$dir/data-${mib}MiB.bin
if [ ! -f "$file" ]; then
  # Fixed-seed pseudo-random bytes (openssl ends on SIGPIPE once head has enough).
  (openssl enc -aes-128-ctr -nosalt -pass pass:kestrav-bench -pbkdf2 </dev/zero 2>/dev/null || true) |
    head -c $((mib << 20)) >"$file.tmp"
  mv "$file.tmp" "$file"
fi

# Once, untimed: every sample's fingerprint equals the step-by-step definition.
"$(bench_bin fingerprint)" --check "$file" >/dev/null || bench_fail "fingerprints differ from the definition"

bench_compare "fingerprint of ${mib} MiB, 1 core" \
  ours "'$(bench_bin fingerprint)' '$file'" \
  sha256sum "sha256sum '$file'"
