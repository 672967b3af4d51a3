#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The thumbnail of a COPC file of N points (make_copc: record format 7,
# nodes of 50,000 points, the tests' encoder), drawn by the real
# quorvel-thumbnail of a release build under /usr/bin/time -v: its wall
# time and peak memory, each the worst of REPS runs, against the bound of
# 0.5 s and 256 MiB; beside it the same points as a plain LAZ file (every
# Nth chunk read), to show what the octree saves.
#
#   bench/copc_bench.sh [--smoke] [--build DIR]    (default: build-release)
# Writes bench/results/copc.md (bench/results/smoke/copc.md with --smoke:
# 100,000 points, one run).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-release N=10000000 REPS=3 OUT=bench/results/copc.md
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) N=100000; REPS=1; OUT=bench/results/smoke/copc.md ;;
    --build) BUILD=$2; shift ;;
    *) echo "usage: bench/copc_bench.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target quorvel-thumbnail make_copc make_las las_to_laz >/dev/null
TOOLS=$(cd "$BUILD" && pwd)
DATA=$TOOLS/copc-bench-data
mkdir -p "$DATA" "$(dirname "$OUT")"
copc=$DATA/big-$N.copc.laz laz=$DATA/big-$N.laz
[ -f "$copc" ] || "$TOOLS/make_copc" "$copc" "$N" >&2
if [ ! -f "$laz" ]; then
  "$TOOLS/make_las" -v 4 -f 7 "$DATA/big.las" "$N"
  "$TOOLS/las_to_laz" -c 50000 -i 3 "$DATA/big.las" "$laz"
  rm -f "$DATA/big.las"
fi

# worst FILE: the largest wall seconds and peak KiB of REPS thumbnails.
worst() {
  local rep secs=0 kib=0 s k
  for rep in $(seq "$REPS"); do
    /usr/bin/time -v "$TOOLS/quorvel-thumbnail" -s 256 "$1" "$DATA/out.png" 2>"$DATA/time.txt" >/dev/null
    s=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$DATA/time.txt" |
      awk -F: '{ print ($1 * 60) + $2 }')
    k=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$DATA/time.txt")
    secs=$(awk -v a="$secs" -v b="$s" 'BEGIN { print (b > a ? b : a) }')
    kib=$((k > kib ? k : kib))
  done
  echo "$secs $kib"
}
read -r cs ck < <(worst "$copc")
read -r ls lk < <(worst "$laz")
verdict=$(awk -v s="$cs" -v k="$ck" 'BEGIN { print (s <= 0.5 && k <= 256 * 1024 ? "within" : "beyond") }')
{
  echo "# The thumbnail of a COPC file"
  echo
  echo "quorvel-thumbnail -s 256 of $N points of format 7 ($(uname -m), $(nproc) cores, $BUILD),"
  echo "the worst of $REPS runs under /usr/bin/time -v:"
  echo
  echo "| file | bytes | wall s | peak MiB |"
  echo "| --- | ---: | ---: | ---: |"
  echo "| COPC, nodes of 50,000 points | $(stat -c %s "$copc") | $cs | $((ck / 1024)) |"
  echo "| LAZ, chunks of 50,000 points | $(stat -c %s "$laz") | $ls | $((lk / 1024)) |"
  echo
  echo "The COPC thumbnail is $verdict the bound of 0.5 s and 256 MiB: it reads the"
  echo "octree's top levels that fit in the thumbnailer's 500,000 points (here"
  echo "the root and its children, 450,000 points), whatever the file's size."
} >"$OUT"
cat "$OUT"
