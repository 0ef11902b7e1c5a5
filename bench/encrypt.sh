#!/usr/bin/env bash
# File encryption: our AES-256-GCM stage each way (the pipeline's reused chunk buffer, one call
# per chunk) against OpenSSL's one-core figure (openssl speed -evp aes-256-gcm) for blocks of the
# same size; encrypt_file + decrypt_file of a whole file (reads, Argon2id, writes and their
# flushes) side by side with age (X25519 recipient, since age's passphrase mode needs a
# terminal); and the peak resident memory of the file jobs on a 500 MiB file and of the folder
# job on a 500 MiB folder, above the idle driver.
source "$(dirname "$0")/lib/common.sh"

dir=$(bench_fixture)
# 500 MiB: the jobs take sources up to 512 MiB.
mib=$(bench_pick 500 4)
file=$dir/plain-${mib}MiB.bin
bench_random_file "$file" "$mib"
driver=$(bench_bin encrypt_file)

rounds=$KESTRAV_BENCH_ROUNDS
if bench_smoke; then rounds=1; fi

# The driver names each file a job made ("made PATH", as the job's answer gave it: an output takes
# a free name when its usual one is taken); they are removed by those names. remove_made TEXT
# removes the files TEXT names, remove_made_in FILE those named in FILE (then emptied).
remove_made() {
  local line
  while IFS= read -r line; do
    case $line in "made "*) rm -f -- "${line#made }" ;; esac
  done <<<"$1"
}
remove_made_in() {
  [ -f "$1" ] || return 0
  remove_made "$(cat "$1")"
  : >"$1"
}
made=$dir/made.txt

# OpenSSL's one-core figure for blocks of our chunk size (1 MiB), in MiB/s.
openssl_speed() {
  openssl speed -seconds "$(bench_pick 3 1)" -evp aes-256-gcm -bytes 1048576 2>/dev/null |
    awk '/^AES-256-GCM/ || /^aes-256-gcm/ { v=$NF; sub(/k$/, "", v); printf "%d", v * 1000 / 1048576 }'
}

# The stage, in turns with openssl speed; medians of the rounds.
encs=() decs=() ossls=()
for ((r = 0; r < rounds; r++)); do
  line=$("$driver" stage "$file")
  encs+=("$(sed -n 's/.*encrypt aes [0-9.]* s (\([0-9]*\) MiB\/s).*/\1/p' <<<"$line")")
  decs+=("$(sed -n 's/.*decrypt aes [0-9.]* s (\([0-9]*\) MiB\/s).*/\1/p' <<<"$line")")
  o=$(openssl_speed)
  [ -n "$o" ] || bench_fail "could not read openssl speed's figure"
  ossls+=("$o")
done
enc=$(bench_median "${encs[@]}")
dec=$(bench_median "${decs[@]}")
ossl=$(bench_median "${ossls[@]}")
awk -v e="$enc" -v d="$dec" -v o="$ossl" -v s="$(bench_smoke && echo '  [smoke]')" 'BEGIN {
  printf "aes-256-gcm stage, %s      ours encrypt %d MiB/s (%.0f%%), decrypt %d MiB/s (%.0f%%) | openssl speed %d MiB/s%s\n",
    "1 MiB calls", e, 100 * e / o, d, 100 * d / o, o, s }'

# The whole files: our jobs in one driver run, beside age (both outputs flushed, as ours are).
# Left by an earlier run of this script that was ended before it could remove them.
remove_made_in "$made"
"$driver" whole "$file" "$dir/out.plain" >"$made"
cmp -s "$file" "$dir/out.plain" || bench_fail "the decrypted file differs from the source"
remove_made_in "$made"
if bench_have age && bench_have age-keygen; then
  [ -f "$dir/age.key" ] || age-keygen -o "$dir/age.key" 2>/dev/null
  recipient=$(age-keygen -y "$dir/age.key")
  # Each run of ours starts with nothing of the run before it beside the source.
  BENCH_BEFORE_OURS="remove_made_in '$made'" bench_compare "encrypt+decrypt ${mib} MiB" \
    ours "'$driver' whole '$file' '$dir/out.plain' >>'$made'" \
    age "age -r $recipient -o '$dir/age.out' '$file' && age -d -i '$dir/age.key' -o '$dir/age.plain' '$dir/age.out' && sync -d '$dir/age.out' '$dir/age.plain'"
  remove_made_in "$made"
else
  echo "encrypt+decrypt ${mib} MiB: age not installed"
fi
rm -f "$dir/out.plain" "$dir/age.out" "$dir/age.plain"

# Peak memory on the same file and a folder of the same size (50 files of 10 MiB), median of the
# rounds.
mem_mib=$mib
mem_file=$file
folder=$dir/folder-${mem_mib}MiB
if [ ! -d "$folder" ]; then
  mkdir -p "$folder.tmp/sub"
  parts=$(bench_pick 50 2)
  each=$((mem_mib / parts))
  bench_random_file "$dir/part-${each}MiB.bin" "$each"
  for ((i = 0; i < parts; i++)); do
    if ((i % 2)); then cp "$dir/part-${each}MiB.bin" "$folder.tmp/sub/f$i"; else cp "$dir/part-${each}MiB.bin" "$folder.tmp/f$i"; fi
  done
  mv "$folder.tmp" "$folder"
fi
lines=()
for ((r = 0; r < rounds; r++)); do
  lines+=("$("$driver" memory "$mem_file" "$dir/mem.plain" "$folder")")
  cmp -s "$mem_file" "$dir/mem.plain" || bench_fail "the decrypted file differs from the source"
  remove_made "${lines[-1]}"
done
field_median() {
  local values=()
  for l in "${lines[@]}"; do values+=("$(sed -n "s/.*$1 +\([0-9]*\)\.[0-9] MiB.*/\1/p" <<<"$l")"); done
  bench_median "${values[@]}"
}
idle=$(sed -n 's/^idle \([0-9.]*\) MiB.*/\1/p' <<<"${lines[0]}")
printf 'peak memory above idle (%s MiB) ours encrypt_file %s MiB, decrypt_file %s MiB, encrypt_folder %s MiB | key derivation alone %s MiB | target < 64 MiB%s\n' \
  "$idle" "$(field_median encrypt_file)" "$(field_median decrypt_file)" "$(field_median encrypt_folder)" \
  "$(field_median 'key derivation alone')" "$(bench_smoke && echo '  [smoke]')"

# The erase after a folder's encryption, on a copy of the same folder each round: from the point
# where the committed archive's erase starts to the "done" event; median of the rounds.
erases=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$folder.copy" "$folder.copy.zip.enc"
  cp -r "$folder" "$folder.copy"
  sync -f "$folder.copy"
  line=$("$driver" erase "$folder.copy")
  erases+=("$(sed -n 's/.*erase \([0-9.]*\) s.*/\1/p' <<<"$line")")
  [ ! -e "$folder.copy" ] || bench_fail "the folder was not erased"
  remove_made "$line"
done
printf 'encrypt_folder erase of %s MiB in %s files   %s s (median)%s\n' "$mem_mib" "$(bench_pick 50 2)" \
  "$(printf '%s\n' "${erases[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
  "$(bench_smoke && echo '  [smoke]')"
