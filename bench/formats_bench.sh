#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The readers of LAS and text files, and the thumbnailer, beside their
# floors:
# - LAS: N points of record format 3 (make_las) through readLasCloud,
#   against a plain read of the file's bytes into memory; target at most 2x;
# - text: the lines of make_scan's ascii street scan (x y z intensity ring
#   t) under a names line, through readTextCloud, against the same lines as
#   the ascii body of a PCD file through readPcdCloud as quorvel-prep reads
#   it; target at most 1.2x;
# - quorvel-thumbnail -s 256 of binary street scans of N/10 and N points,
#   the whole process; targets 0.5 s and 2 s.
# Reads are timed in the process (bench/read_cloud.cpp), thumbnails by
# /usr/bin/time; each figure is the median of REPS runs.
#
#   bench/formats_bench.sh [--smoke] [--build DIR]    (default: build)
# Writes bench/results/formats.md (bench/results/smoke/formats.md with
# --smoke: 10,000 points, one run, to check that every step works).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build N=10000000 REPS=3 OUT=bench/results/formats.md
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) N=10000; REPS=1; OUT=bench/results/smoke/formats.md ;;
    --build) BUILD=$2; shift ;;
    *) echo "usage: bench/formats_bench.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
cmake --build "$BUILD" -j"$(nproc)" --target read_cloud make_las make_scan quorvel-thumbnail >/dev/null
TOOLS=$(cd "$BUILD" && pwd)
DATA=$TOOLS/formats-bench-data
mkdir -p "$DATA" "$(dirname "$OUT")"
log() { echo "== $*" >&2; }

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# read_time HOW FILE: the median seconds of REPS reads.
read_time() {
  local rep
  for rep in $(seq "$REPS"); do
    "$TOOLS/read_cloud" "$1" "$2" | awk '{ print $3 }'
  done | median
}

# thumb_time FILE: the median wall seconds of REPS thumbnails, and the peak KB.
thumb_time() {
  local rep times=() peaks=()
  for rep in $(seq "$REPS"); do
    /usr/bin/time -v -o "$DATA/time.txt" "$TOOLS/quorvel-thumbnail" -s 256 "$1" "$DATA/thumb.png" 2>"$DATA/thumb.err" ||
      { echo "formats_bench: the thumbnail failed:" >&2; cat "$DATA/thumb.err" >&2; exit 1; }
    times+=("$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$DATA/time.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')")
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$DATA/time.txt")")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${peaks[@]}" | median)"
}

# once FILE COMMAND...: writes FILE with COMMAND unless it is newer than the tools.
once() {
  local file=$1
  shift
  [ "$file" -nt "$TOOLS/make_scan" ] && [ "$file" -nt "$TOOLS/make_las" ] && return 0
  log "writing $file"
  "$@" >/dev/null
}

once "$DATA/scan_$N.las" "$TOOLS/make_las" -v 4 -f 3 "$DATA/scan_$N.las" "$N"
once "$DATA/scan_ascii_$N.pcd" "$TOOLS/make_scan" -f ascii "$DATA/scan_ascii_$N.pcd" "$N"
if [ ! "$DATA/scan_$N.txt" -nt "$DATA/scan_ascii_$N.pcd" ]; then
  { echo "x y z intensity ring t"; sed '1,/^DATA ascii/d' "$DATA/scan_ascii_$N.pcd"; } >"$DATA/scan_$N.txt"
fi
SMALL=$((N / 10))
for n in "$SMALL" "$N"; do
  once "$DATA/scan_binary_$n.pcd" "$TOOLS/make_scan" -f binary -y 12 "$DATA/scan_binary_$n.pcd" "$n"
done

log "LAS"
las_s=$(read_time las "$DATA/scan_$N.las")
bytes_s=$(read_time bytes "$DATA/scan_$N.las")
log "text"
text_s=$(read_time text "$DATA/scan_$N.txt")
pcd_s=$(read_time pcd "$DATA/scan_ascii_$N.pcd")
log "thumbnails"
read -r small_s small_kb < <(thumb_time "$DATA/scan_binary_$SMALL.pcd")
read -r big_s big_kb < <(thumb_time "$DATA/scan_binary_$N.pcd")
rm -f "$DATA/thumb.png"

verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "**missed**") }'; }
{
  echo "# LAS and text reading, and thumbnails, on $N points"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, commit $(git rev-parse --short HEAD)," \
    "medians of $REPS runs; files in the page cache. Reads timed in the process" \
    "(\`read_cloud las|bytes|text|pcd IN\`); thumbnails by /usr/bin/time" \
    "(\`quorvel-thumbnail -s 256 IN OUT.png\`, the whole process)."
  echo
  echo "| figure | s | floor s | ratio | target |"
  echo "|---|---|---|---|---|"
  r=$(awk -v a="$las_s" -v b="$bytes_s" 'BEGIN { printf "%.2f", a / b }')
  echo "| LAS 1.4 format 3, $(stat -c %s "$DATA/scan_$N.las") bytes: readLasCloud / read(2) of the file | $las_s | $bytes_s | $r | at most 2, $(verdict "$r" 2) |"
  r=$(awk -v a="$text_s" -v b="$pcd_s" 'BEGIN { printf "%.2f", a / b }')
  echo "| text, x y z intensity ring t: readTextCloud / readPcdCloud of the same lines as an ascii PCD body | $text_s | $pcd_s | $r | at most 1.2, $(verdict "$r" 1.2) |"
  echo "| thumbnail of $SMALL points (peak $((small_kb / 1000)) MB) | $small_s | | | at most 0.5 s, $(verdict "$small_s" 0.5) |"
  echo "| thumbnail of $N points (peak $((big_kb / 1000)) MB) | $big_s | | | at most 2 s, $(verdict "$big_s" 2) |"
} >"$OUT"
cat "$OUT"
