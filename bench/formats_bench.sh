#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The readers of LAS, text and ascii PCD files, and the thumbnailer,
# beside their floors. The floors: a plain read of the file's bytes into
# new memory (malloc and read(2), no page zero-filled first), a warm
# `cat FILE > /dev/null` (the whole process), and for text a threaded
# std::from_chars of the same values in the same bytes, on the same
# threads as the reader (bench/read_cloud.cpp); beside them, the cloud's
# memory alone as the readers set it aside (setAsideCloud).
# - LAS: N points of record format 3 (make_las) through readLasCloud;
#   target at most 2x the plain read;
# - text: N lines of make_scan's ascii street scan, x y z (3 columns) and
#   x y z intensity ring t under a names line (6 columns), through
#   readTextCloud on one thread and on the threads it takes; target at
#   most 2x the from_chars floor on as many threads;
# - ascii PCD: the same 6-column lines as a PCD body through readPcdCloud
#   as quorvel-prep reads it, on one thread and on all; and text against
#   it, target at most 1.2x;
# - quorvel-thumbnail -s 256 of binary street scans of N/10 and N points,
#   the whole process; targets 0.5 s and 2 s.
# Reads are timed in the process, cat and thumbnails by the shell and
# /usr/bin/time; the files are in the page cache; every figure is the
# median of REPS rounds, each round timing every figure once in turn.
#
#   bench/formats_bench.sh [--smoke] [--build DIR]    (default: build)
# Writes bench/results/formats.md (bench/results/smoke/formats.md with
# --smoke: 10,000 points, one round, to check that every step works).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build N=10000000 REPS=5 OUT=bench/results/formats.md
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

# time_read NAME [-t T] HOW FILE: appends "NAME seconds" of one read to $TIMES.
time_read() {
  local name=$1
  shift
  echo "$name $("$TOOLS/read_cloud" "$@" | awk '{ print $3 }')" >>"$TIMES"
}

# time_cat NAME FILE: appends "NAME seconds" of one `cat FILE > /dev/null`.
time_cat() {
  local start end
  start=$(date +%s.%N)
  cat "$2" >/dev/null
  end=$(date +%s.%N)
  echo "$1 $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" >>"$TIMES"
}

# fig NAME: the median of the seconds recorded under NAME.
fig() { awk -v n="$1" '$1 == n { print $2 }' "$TIMES" | median; }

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
if [ ! "$DATA/xyz_$N.xyz" -nt "$DATA/scan_ascii_$N.pcd" ]; then
  sed '1,/^DATA ascii/d' "$DATA/scan_ascii_$N.pcd" | cut -d' ' -f1-3 >"$DATA/xyz_$N.xyz"
fi
SMALL=$((N / 10))
for n in "$SMALL" "$N"; do
  once "$DATA/scan_binary_$n.pcd" "$TOOLS/make_scan" -f binary -y 12 "$DATA/scan_binary_$n.pcd" "$n"
done

LAS=$DATA/scan_$N.las XYZ=$DATA/xyz_$N.xyz SIX=$DATA/scan_$N.txt PCD=$DATA/scan_ascii_$N.pcd
TIMES=$DATA/times.txt
: >"$TIMES"
# The threads the readers take for each file on all cores, as the floor takes them.
threads_of() { "$TOOLS/read_cloud" -t 0 numbers "$1" | awk '{ print $6 }'; }
XYZ_T=$(threads_of "$XYZ") SIX_T=$(threads_of "$SIX")
cat "$LAS" "$XYZ" "$SIX" "$PCD" >/dev/null  # into the page cache
for rep in $(seq "$REPS"); do
  log "reads, round $rep of $REPS"
  for f in las:"$LAS" xyz:"$XYZ" six:"$SIX" pcd:"$PCD"; do
    time_read "bytes_${f%%:*}" bytes "${f#*:}"
    time_cat "cat_${f%%:*}" "${f#*:}"
  done
  time_read las las "$LAS"
  for t in 1 0; do
    time_read "numbers_xyz_$t" -t "$t" numbers "$XYZ"
    time_read "text_xyz_$t" -t "$t" text "$XYZ"
    time_read "numbers_six_$t" -t "$t" numbers "$SIX"
    time_read "text_six_$t" -t "$t" text "$SIX"
    time_read "pcd_$t" -t "$t" pcd "$PCD"
  done
  time_read memory_xyz memory "$XYZ"
  time_read memory_six memory "$SIX"
done
log "thumbnails"
read -r small_s small_kb < <(thumb_time "$DATA/scan_binary_$SMALL.pcd")
read -r big_s big_kb < <(thumb_time "$DATA/scan_binary_$N.pcd")
rm -f "$DATA/thumb.png"

verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "**missed**") }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# row TEXT SECONDS FLOOR_SECONDS TARGET: a reader's figure against its floor.
row() {
  local r
  r=$(ratio "$2" "$3")
  echo "| $1 | $2 | $3 | $r | ${4:+at most $4, $(verdict "$r" "$4")} |"
}
threads() { [ "$1" = 1 ] && echo "one thread" || echo "$1 threads"; }
# floors KEY: its plain read and cat, as "read s / cat s".
floors() { echo "$(fig "bytes_$1") / $(fig "cat_$1")"; }
# beside KEY SECONDS: the ratios to its plain read and to cat.
beside() { echo "$(ratio "$2" "$(fig "bytes_$1")") / $(ratio "$2" "$(fig "cat_$1")")"; }
{
  echo "# LAS, text and ascii PCD reading, and thumbnails, on $N points"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, commit $(git rev-parse --short HEAD)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $REPS rounds, each timing every read once in" \
    "turn; files in the page cache. Reads timed in the process (\`read_cloud [-t T] bytes|numbers|memory|las|text|pcd IN\`," \
    "T 1, or 0 for the readers' own choice: $(threads "$XYZ_T") for the 3 columns, $(threads "$SIX_T") for the 6);" \
    "\`cat IN > /dev/null\` by the shell, the whole process; thumbnails by /usr/bin/time" \
    "(\`quorvel-thumbnail -s 256 IN OUT.png\`, the whole process)."
  echo
  echo "Floors of each file: *read*, malloc and read(2) of the whole file; *cat*, a warm \`cat > /dev/null\`:"
  echo
  echo "| file | bytes | read s / cat s |"
  echo "|---|---|---|"
  echo "| LAS 1.4 format 3 | $(stat -c %s "$LAS") | $(floors las) |"
  echo "| text, x y z | $(stat -c %s "$XYZ") | $(floors xyz) |"
  echo "| text, x y z intensity ring t, under a names line | $(stat -c %s "$SIX") | $(floors six) |"
  echo "| ascii PCD of the same lines | $(stat -c %s "$PCD") | $(floors pcd) |"
  echo
  echo "Readers against their floor (*from_chars*: every value of the same bytes parsed by std::from_chars to a double and stored, on as many threads), and against the read and cat of the same file:"
  echo
  echo "| figure | s | floor s | ratio | target | / read / cat |"
  echo "|---|---|---|---|---|---|"
  echo "$(row "LAS: readLasCloud / read(2) of the file" "$(fig las)" "$(fig bytes_las)" 2) $(beside las "$(fig las)") |"
  for t in 1 0; do
    if [ "$t" = 1 ]; then x_on="one thread"; s_on=$x_on; else x_on=$(threads "$XYZ_T"); s_on=$(threads "$SIX_T"); fi
    echo "$(row "text x y z, $x_on: readTextCloud / from_chars" "$(fig "text_xyz_$t")" "$(fig "numbers_xyz_$t")" 2) $(beside xyz "$(fig "text_xyz_$t")") |"
    echo "$(row "text of 6 columns, $s_on: readTextCloud / from_chars" "$(fig "text_six_$t")" "$(fig "numbers_six_$t")" 2) $(beside six "$(fig "text_six_$t")") |"
    echo "$(row "ascii PCD of 6 fields, $s_on: readPcdCloud / from_chars of the same lines" "$(fig "pcd_$t")" "$(fig "numbers_six_$t")" 2) $(beside pcd "$(fig "pcd_$t")") |"
  done
  echo "$(row "text of 6 columns / readPcdCloud of the same lines as an ascii PCD body, $(threads "$SIX_T")" "$(fig text_six_0)" "$(fig pcd_0)" 1.2) |"
  echo "| thumbnail of $SMALL points (peak $((small_kb / 1000)) MB) | $small_s | | | at most 0.5 s, $(verdict "$small_s" 0.5) | |"
  echo "| thumbnail of $N points (peak $((big_kb / 1000)) MB) | $big_s | | | at most 2 s, $(verdict "$big_s" 2) | |"
  echo
  echo "The text cloud's memory alone, set aside as the readers set it (setAsideCloud: its pages made on threads, then zero-filled by the vector), before a value is parsed: $(fig memory_xyz) s for the 3 columns ($(ratio "$(fig memory_xyz)" "$(fig text_xyz_0)") of their threaded read), $(fig memory_six) s for the 6 ($(ratio "$(fig memory_six)" "$(fig text_six_0)")). The from_chars floor makes its pages as it stores, on its threads."
} >"$OUT"
cat "$OUT"
