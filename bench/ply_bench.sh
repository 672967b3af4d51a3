#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# PLY reading of a street scan (x y z intensity ring t, 26 bytes a point)
# written through PCL's binary PLY writer: quorvel-prep's reader
# (readPlyCloud on one open file) against PCL's bare read of the same file
# (PLYReader::read into a PCLPointCloud2), both in bench/pcl_ply_read.cpp,
# for time and peak memory; and the whole conversion, quorvel-prep --fit
# of the PLY file to binary PCD. Times and peaks are the medians of REPS
# runs of /usr/bin/time -v.
#
#   bench/ply_bench.sh [--smoke] [--build DIR]    (default: build)
# Writes bench/results/ply.md (bench/results/smoke/ply.md with --smoke:
# 10,000 points, one run, to check that every step works).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build N=10000000 REPS=3 OUT=bench/results/ply.md
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) N=10000; REPS=1; OUT=bench/results/smoke/ply.md ;;
    --build) BUILD=$2; shift ;;
    *) echo "usage: bench/ply_bench.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
cmake --build "$BUILD" -j"$(nproc)" --target quorvel-prep pcl_ply_read >/dev/null
TOOLS=$(cd "$BUILD" && pwd)
DATA=$TOOLS/ply-bench-data
mkdir -p "$DATA" "$(dirname "$OUT")"

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME COMMAND...: REPS runs; prints "seconds peak_kb" (medians);
# the command's standard output is kept in $DATA/NAME.out.
measure() {
  local name=$1 rep times=() peaks=()
  shift
  for rep in $(seq "$REPS"); do
    /usr/bin/time -v -o "$DATA/time.txt" "$@" >"$DATA/$name.out" 2>"$DATA/$name.err" ||
      { echo "ply_bench: $name failed:" >&2; cat "$DATA/$name.err" >&2; exit 1; }
    times+=("$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$DATA/time.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')")
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$DATA/time.txt")")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${peaks[@]}" | median)"
}

in=$DATA/scan_$N.ply
if [ ! "$in" -nt "$TOOLS/pcl_ply_read" ]; then
  echo "== writing $in" >&2
  "$TOOLS/pcl_ply_read" write "$in" "$N"
fi
size=$(stat -c %s "$in")
echo "== PCL's read" >&2
read -r pcl_s pcl_kb < <(measure pcl "$TOOLS/pcl_ply_read" pcl "$in")
echo "== quorvel-prep's reader" >&2
read -r our_s our_kb < <(measure quorvel "$TOOLS/pcl_ply_read" quorvel "$in")
echo "== quorvel-prep --fit" >&2
read -r prep_s prep_kb < <(measure prep "$TOOLS/quorvel-prep" --fit --up=+z --force "$in" "$DATA/out.pcd")
# Both readers must have read the same points.
pcl_sum=$(sed 's/.*sum of x //' "$DATA/pcl.out")
our_sum=$(sed 's/.*sum of x //' "$DATA/quorvel.out")
[ "$pcl_sum" = "$our_sum" ] ||
  { echo "ply_bench: the readers disagree: $(cat "$DATA/pcl.out") / $(cat "$DATA/quorvel.out")" >&2; exit 1; }

{
  echo "# PLY reading of $N points (binary)"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, commit $(git rev-parse --short HEAD)," \
    "medians of $REPS runs of /usr/bin/time -v (MB: 10^6 bytes). Input: a street scan through" \
    "PCL's binary PLY writer, $size bytes (x y z intensity ring t, $N x 26 bytes of points;" \
    "a face and a camera element after the vertices). Readers: \`pcl_ply_read pcl|quorvel IN\`" \
    "(PLYReader::read, or readPlyCloud on one open file, into a PCLPointCloud2); both read the" \
    "same points (sum of x: $our_sum)."
  echo
  echo "| run | s | × PCL's read | peak MB | × PCL's peak | peak / file |"
  echo "|---|---|---|---|---|---|"
  for row in "PCL's bare read (PLYReader::read)|$pcl_s|$pcl_kb" \
             "quorvel-prep's reader (readPlyCloud)|$our_s|$our_kb" \
             "quorvel-prep --fit --up=+z IN.ply OUT.pcd|$prep_s|$prep_kb"; do
    IFS='|' read -r name s kb <<<"$row"
    awk -v n="$name" -v s="$s" -v kb="$kb" -v ps="$pcl_s" -v pk="$pcl_kb" -v size="$size" 'BEGIN {
      printf "| %s | %.2f | %.2f | %.0f | %.2f | %.2f |\n",
        n, s, (ps > 0 ? s / ps : 0), kb * 1.024e-3, kb / pk, kb * 1024 / size }'
  done
} >"$OUT"
rm -f "$DATA/out.pcd"
cat "$OUT"
