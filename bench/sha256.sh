#!/usr/bin/env bash
# SHA-256 of one large file: our sha256_file (OpenSSL EVP, reads that leave the access time
# alone) against sha256sum, on a warm page cache.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
mib=$(bench_pick 1024 4)
file=$dir/data-${mib}MiB.bin
bench_random_file "$file" "$mib"

ours=$("$(bench_bin sha256_file)" "$file" | cut -d' ' -f1)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || bench_fail "digests differ: ours $ours, sha256sum $theirs"

bench_compare "sha256 of a ${mib} MiB file" \
  ours "'$(bench_bin sha256_file)' '$file'" \
  sha256sum "sha256sum '$file'"
