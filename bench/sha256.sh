#!/usr/bin/env bash
# SHA-256 of one large file: our sha256_file (OpenSSL EVP, reads that leave the access time
# alone) against sha256sum, on a warm page cache.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
mib=$(bench_pick 1024 4)
file=$dir/data-${mib}MiB.bin
if [ ! -f "$file" ]; then
  # Fixed-seed pseudo-random bytes, so every run hashes the same file.
  # (openssl ends on SIGPIPE once head has enough, which is not a failure here.)
  (openssl enc -aes-128-ctr -nosalt -pass pass:kestrav-bench -pbkdf2 </dev/zero 2>/dev/null || true) |
    head -c $((mib << 20)) >"$file.tmp"
  mv "$file.tmp" "$file"
fi

ours=$("$(bench_bin sha256_file)" "$file" | cut -d' ' -f1)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || bench_fail "digests differ: ours $ours, sha256sum $theirs"

bench_compare "sha256 of a ${mib} MiB file" \
  ours "'$(bench_bin sha256_file)' '$file'" \
  sha256sum "sha256sum '$file'"
