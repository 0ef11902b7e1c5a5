#!/usr/bin/env bash
# File encryption: our AES-256-GCM stage each way against OpenSSL's one-core figure
# (openssl speed -evp aes-256-gcm), with Argon2id and the whole-file times (reads, writes and
# their flushes) reported apart; whole-file encryption side by side with age (X25519 recipient,
# since age's passphrase mode needs a terminal).
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
mib=$(bench_pick 1024 4)
file=$dir/plain-${mib}MiB.bin
bench_random_file "$file" "$mib"
driver=$(bench_bin encrypt_file)

# Our stages, best of the rounds (the first one warms the page cache).
rounds=$KESTRAV_BENCH_ROUNDS
if bench_smoke; then rounds=1; fi
best_enc=0 best_dec=0 line=""
for ((r = 0; r < rounds; r++)); do
  line=$("$driver" "$file" "$dir/out.enc" "$dir/out.plain")
  cmp -s "$file" "$dir/out.plain" || bench_fail "the decrypted file differs from the source"
  enc=$(sed -n 's/.*encrypt aes [0-9.]* s (\([0-9]*\) MiB\/s).*/\1/p' <<<"$line")
  dec=$(sed -n 's/.*decrypt aes [0-9.]* s (\([0-9]*\) MiB\/s).*/\1/p' <<<"$line")
  [ "$enc" -gt "$best_enc" ] && best_enc=$enc
  [ "$dec" -gt "$best_dec" ] && best_dec=$dec
done
echo "encryptor pipeline, ${mib} MiB: $line"

# OpenSSL's one-core AES-256-GCM figure for 1 MiB blocks, in MiB/s.
secs=$(bench_pick 3 1)
ossl=$(openssl speed -seconds "$secs" -evp aes-256-gcm -bytes 1048576 2>/dev/null |
  awk '/^AES-256-GCM/ || /^aes-256-gcm/ { v=$NF; sub(/k$/, "", v); printf "%d", v * 1000 / 1048576 }')
[ -n "$ossl" ] || bench_fail "could not read openssl speed's figure"
awk -v e="$best_enc" -v d="$best_dec" -v o="$ossl" 'BEGIN {
  printf "aes-256-gcm stage           ours encrypt %d MiB/s (%.0f%%), decrypt %d MiB/s (%.0f%%) | openssl speed %d MiB/s\n",
    e, 100 * e / o, d, 100 * d / o, o }'

# Whole-file encryption beside age.
if bench_have age && bench_have age-keygen; then
  [ -f "$dir/age.key" ] || age-keygen -o "$dir/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$dir/age.key")
  bench_compare "encrypt+decrypt ${mib} MiB" \
    ours "'$driver' '$file' '$dir/out.enc' '$dir/out.plain'" \
    age "age -r $recipient -o '$dir/age.out' '$file' && age -d -i '$dir/age.key' -o '$dir/age.plain' '$dir/age.out' && sync -d '$dir/age.out' '$dir/age.plain'"
fi
rm -f "$dir/out.enc" "$dir/out.plain" "$dir/age.out" "$dir/age.plain"
