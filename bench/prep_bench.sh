#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# quorvel-prep on a LiDAR-like street scan (make_scan: x y z intensity
# ring t, 26 bytes a point) in each input encoding, beside PCL's bare read
# and write of the same file (bench/pcl_copy.cpp), to binary and to
# binary_compressed; and its peak memory against the two clouds it must
# hold at once, the input's points and the output's (16 bytes a point).
# Then the ascii input beside PCL's bare read of it alone (pcl_read.cpp),
# and the time to the first frame of quorvel-prep --show beside quorvel
# alone on the file the conversion wrote (first_frame.cpp, on Xvfb).
# Times and peaks are the medians of REPS runs of /usr/bin/time -v.
#
#   bench/prep_bench.sh [--smoke] [--build DIR]    (default: build)
# Writes bench/results/prep.md (bench/results/smoke/prep.md with --smoke:
# 10,000 points, one run, to check that every step works).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build N=10000000 REPS=3 OUT=bench/results/prep.md
UNDER_X=0
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) N=10000; REPS=1; OUT=bench/results/smoke/prep.md ;;
    --build) BUILD=$2; shift ;;
    --under-x) UNDER_X=1 ;;  # internal: the first frames, on the X server
    *) echo "usage: bench/prep_bench.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
TOOLS=$(cd "$BUILD" && pwd)
DATA=$(cd "$BUILD" && pwd)/prep-bench-data
log() { echo "== $*" >&2; }

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# first_frames COMMAND...: REPS starts of COMMAND, each ended once its
# window shows the cloud; prints the median seconds to that frame.
first_frames() {
  local rep times=()
  for rep in $(seq "$REPS"); do
    times+=("$("$TOOLS/bench/first_frame" -m "$((N < 20000 ? N / 4 : 5000))" -s 0 -t 300 -- "$@" 2>>"$DATA/show.log" |
      sed -n 's/^first_frame_s=//p')")
  done
  printf '%s\n' "${times[@]}" | median
}

# Under X: "--show s" and "viewer alone s" for each input encoding.
if [ "$UNDER_X" = 1 ]; then
  for in_enc in binary ascii; do
    in=$DATA/scan_${in_enc}_$N.pcd
    "$TOOLS/quorvel-prep" --fit --force "$in" "$DATA/shown.pcd" >/dev/null
    echo "$in_enc $(first_frames "$TOOLS/quorvel-prep" --show "$in") $(first_frames "$TOOLS/quorvel" "$DATA/shown.pcd")"
  done
  rm -f "$DATA/shown.pcd"
  exit 0
fi

cmake --build "$BUILD" -j"$(nproc)" --target quorvel quorvel-prep make_scan pcl_copy pcl_read first_frame >/dev/null
mkdir -p "$DATA" "$(dirname "$OUT")"

# measure NAME COMMAND...: REPS runs; prints "seconds peak_kb" (medians).
measure() {
  local name=$1 rep times=() peaks=()
  shift
  for rep in $(seq "$REPS"); do
    /usr/bin/time -v -o "$DATA/time.txt" "$@" >/dev/null 2>"$DATA/$name.err" ||
      { echo "prep_bench: $name failed:" >&2; cat "$DATA/$name.err" >&2; exit 1; }
    times+=("$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$DATA/time.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')")
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$DATA/time.txt")")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${peaks[@]}" | median)"
}

{
  echo "# quorvel-prep on $N points"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, commit $(git rev-parse --short HEAD)," \
    "medians of $REPS runs of /usr/bin/time -v (MB: 10^6 bytes). Command:" \
    "\`quorvel-prep --fit --up=+z [--compressed] --force IN OUT\`; floor: \`pcl_copy IN OUT ENCODING\`" \
    "(PCDReader::read, then PCDWriter). Two clouds: $N x 26 bytes in, $N x 16 out."
  echo
  echo "| input | output | quorvel-prep s | PCL read+write s | ratio | prep peak MB | PCL peak MB | two clouds MB | prep peak / two clouds |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$OUT"
for in_enc in binary binary_compressed ascii; do
  in=$DATA/scan_${in_enc}_$N.pcd
  if [ ! "$in" -nt "$TOOLS/make_scan" ]; then
    log "writing $in"
    "$TOOLS/make_scan" -f "$in_enc" -a -37.2,-65.1,0.4 -y 12 "$in" "$N"
  fi
  for out_enc in binary binary_compressed; do
    log "$in_enc to $out_enc"
    flag=""; [ "$out_enc" = binary_compressed ] && flag=--compressed
    read -r prep_s prep_kb < <(measure prep "$TOOLS/quorvel-prep" --fit --up=+z $flag --force "$in" "$DATA/out.pcd")
    read -r bare_s bare_kb < <(measure bare "$TOOLS/pcl_copy" "$in" "$DATA/copy.pcd" "$out_enc")
    awk -v i="$in_enc" -v o="$out_enc" -v ps="$prep_s" -v bs="$bare_s" -v pk="$prep_kb" \
      -v bk="$bare_kb" -v n="$N" 'BEGIN {
        two = n * (26 + 16) / 1e6
        printf "| %s | %s | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f | %.2f |\n",
          i, o, ps, bs, (bs > 0 ? ps / bs : 0), pk * 1.024e-3, bk * 1.024e-3, two, pk * 1.024e-3 / two }' >>"$OUT"
  done
done
rm -f "$DATA/out.pcd" "$DATA/copy.pcd"

# The ascii input parsed: the whole conversion against PCL's read alone.
in=$DATA/scan_ascii_$N.pcd
log "ascii beside PCL's read"
read -r prep_s _ < <(measure prep "$TOOLS/quorvel-prep" --fit --up=+z --force "$in" "$DATA/out.pcd")
read -r read_s _ < <(measure pcl_read "$TOOLS/bench/pcl_read" "$in")
rm -f "$DATA/out.pcd"
log "first frames through --show, on Xvfb"
shows=$(xvfb-run -a -s "-screen 0 1024x768x24 -br -nolisten tcp" "$0" --under-x --build "$BUILD" \
  $([ "$N" -lt 10000000 ] && echo --smoke))
{
  echo
  echo "| figure | quorvel s | floor s | ratio | target |"
  echo "|---|---|---|---|---|"
  awk -v p="$prep_s" -v r="$read_s" 'BEGIN {
    printf "| ascii to binary, quorvel-prep / PCL'"'"'s bare read of the same file (pcl_read) | %.2f | %.2f | %.3f | at most 0.1, %s |\n",
      p, r, p / r, (p / r <= 0.1 ? "met" : "**missed**") }'
  echo "$shows" | awk '{
    printf "| %s input, time to the first frame, quorvel-prep --show / quorvel alone on the file it converts to | %.2f | %.2f | %.2f | at most 1.3, %s |\n",
      $1, $2, $3, $2 / $3, ($2 / $3 <= 1.3 ? "met" : "**missed**") }'
  echo
  echo "First frames: \`first_frame -m 5000\` (the window shows 5,000 lit pixels; a quarter of the points below 20,000), medians of $REPS starts;" \
    "quorvel alone is given the file \`quorvel-prep --fit IN OUT\` writes, as --show would."
} >>"$OUT"
cat "$OUT"
