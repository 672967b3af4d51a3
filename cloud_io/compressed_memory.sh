#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A compressed file of a few MB that unpacks to about 600 MB of points,
# made here, through the real viewer: its peak must stay within 1.05
# times the cloud plus 64 MiB (with AddressSanitizer, whose shadow of the
# cloud and own bookkeeping add to it, 1.25 times plus 192 MiB), so no
# unpacked copy of the body is ever held beside the cloud.
#   compressed_memory.sh QUORVEL
set -uo pipefail
quorvel=$1
scratch=$(mktemp -d /tmp/quorvel-lzf-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# x y z of one point, 12 zero bytes as one literal run, then copies of
# 264 bytes: each is e0 (length 7 + the next byte, distance high bits 0),
# ff (264 in all) and 0a (11 + 1 = 12 bytes back), which `yes` writes.
copies=2300000
points=$((1 + 22 * copies))
unpacked=$((12 * points))
packed=$((13 + 3 * copies))
file=$scratch/zeros.pcd
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"
         printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH %d\nHEIGHT 1\nPOINTS %d\nDATA binary_compressed\n' \
    "$points" "$points"
  le32 "$packed"; le32 "$unpacked"
  printf '\x0b'; head -c 12 /dev/zero
  yes $'\xe0\xff' | head -c $((3 * copies))
} > "$file"

env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/time -v "$quorvel" "$file" > "$scratch/out" 2> "$scratch/err"
status=$?
peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$scratch/err")
cloud_kib=$((unpacked / 1024))
if ldd "$quorvel" | grep libasan >/dev/null; then
  limit=$((cloud_kib * 125 / 100 + 192 * 1024))
else
  limit=$((cloud_kib * 105 / 100 + 64 * 1024))
fi
fail=0
[ "$status" -eq 1 ] || { echo "quorvel: status $status, expected 1 (no window without a display)"; fail=1; }
grep -q "$points" "$scratch/out" || { echo "quorvel did not read the $points points:"; head -c 2000 "$scratch/out" "$scratch/err"; fail=1; }
[[ $peak =~ ^[0-9]+$ ]] && [ "$peak" -le "$limit" ] ||
  { echo "peak ${peak:-?} KiB for a cloud of $cloud_kib KiB, limit $limit KiB"; fail=1; }
[ $fail -eq 0 ] && echo "ok: $(stat -c %s "$file") bytes unpacked to $cloud_kib KiB, peak $peak KiB"
exit $fail
