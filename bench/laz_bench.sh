#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The LAZ reader on both of LASzip's compressors: N points of record
# format 3 (LAS 1.2, point-wise, item version 2) and of format 7 (LAS 1.4,
# layered, item version 3), each made by make_las and compressed by the
# tests' encoder with las_to_laz in chunks of 50,000, read by readLasCloud
# on all the machine's cores and on one thread (the reader asked for one:
# `read_cloud -t 1 las IN`), beside laz-perf's decoding of the same file
# (bench/laz_perf_time.js, one thread, timed in the process after the WASM
# module is made) and beside readLasCloud of the LAS file itself. Reads
# timed in the process (bench/read_cloud.cpp); each figure is the median
# of REPS runs. The peak resident memory of each LAZ read (/usr/bin/time
# -v) is set against the cloud's bytes, N x 34 (x, y, z, intensity,
# class, return, colour).
#
#   bench/laz_bench.sh [--smoke] [--build DIR]    (default: build)
# Writes bench/results/laz.md (bench/results/smoke/laz.md with --smoke:
# 10,000 points, one run, to check that every step works). Needs laz-perf
# in DIR/laz_perf/node_modules (scripts/deps.sh sets it up for the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build N=10000000 REPS=3 OUT=bench/results/laz.md
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) N=10000; REPS=1; OUT=bench/results/smoke/laz.md ;;
    --build) BUILD=$2; shift ;;
    *) echo "usage: bench/laz_bench.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
cmake --build "$BUILD" -j"$(nproc)" --target read_cloud make_las las_to_laz >/dev/null
TOOLS=$(cd "$BUILD" && pwd)
DATA=$TOOLS/laz-bench-data
mkdir -p "$DATA" "$(dirname "$OUT")"
export NODE_PATH=$TOOLS/laz_perf/node_modules
log() { echo "== $*" >&2; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# times COMMAND...: the median of REPS runs of the seconds COMMAND prints third.
times() {
  local rep
  for rep in $(seq "$REPS"); do
    "$@" | awk '{ print $3 }'
  done | median
}

# peak COMMAND...: the most KiB resident over REPS runs of COMMAND.
peak() {
  local rep
  for rep in $(seq "$REPS"); do
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }'
  done | sort -g | tail -1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mpts() { awk -v n="$N" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1e6 }'; }
# over KIB: MiB resident beyond the cloud's N x 34 bytes.
over() { awk -v k="$1" -v n="$N" 'BEGIN { printf "%.1f", (k * 1024 - n * 34) / 1048576 }'; }

# bench FORMAT MINOR ITEM_VERSION NAME [-s]: one table, of make_las's
# points at random or (-s) of its survey.
bench() {
  local format=$1 minor=$2 version=$3 name=$4 survey=${5:-}
  local las=$DATA/f${format}${survey}_$N.las laz=$DATA/f${format}${survey}_$N.laz
  if [ ! "$laz" -nt "$TOOLS/las_to_laz" ] || [ ! "$laz" -nt "$TOOLS/make_las" ]; then
    log "writing $las and $laz"
    "$TOOLS/make_las" $survey -v "$minor" -f "$format" "$las" "$N"
    "$TOOLS/las_to_laz" -c 50000 -i "$version" "$las" "$laz"
  fi
  log "format $format: LAZ, all cores"
  local all_s one_s perf_s las_s all_k one_k
  all_s=$(times "$TOOLS/read_cloud" las "$laz")
  all_k=$(peak "$TOOLS/read_cloud" las "$laz")
  log "format $format: LAZ, one thread"
  one_s=$(times "$TOOLS/read_cloud" -t 1 las "$laz")
  one_k=$(peak "$TOOLS/read_cloud" -t 1 las "$laz")
  log "format $format: laz-perf"
  perf_s=$(times node bench/laz_perf_time.js "$laz")
  log "format $format: LAS"
  las_s=$(times "$TOOLS/read_cloud" las "$las")
  local points="points, every field at random"
  [ -z "$survey" ] || points="points of a survey"
  echo "## Record format $format ($name), $N $points"
  echo
  echo "$(stat -c %s "$laz") bytes of LAZ, $(stat -c %s "$las") of LAS."
  echo
  echo "| read | s | M points/s | laz-perf's time / this | peak MiB over the cloud |"
  echo "|---|---|---|---|---|"
  echo "| readLasCloud of the LAZ, all cores | $all_s | $(mpts "$all_s") | $(ratio "$perf_s" "$all_s") | $(over "$all_k") |"
  echo "| readLasCloud of the LAZ, one thread | $one_s | $(mpts "$one_s") | $(ratio "$perf_s" "$one_s") | $(over "$one_k") |"
  echo "| laz-perf 0.0.7 (WASM), one thread | $perf_s | $(mpts "$perf_s") | 1 | |"
  echo "| readLasCloud of the LAS file | $las_s | $(mpts "$las_s") | $(ratio "$perf_s" "$las_s") | |"
  echo
  echo "All cores against one thread: $(ratio "$one_s" "$all_s") x."
  echo
}

{
  echo "# LAZ read on both compressors"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs (load average $(cut -d' ' -f1 /proc/loadavg) at the end)," \
    "commit $(git rev-parse --short HEAD), medians of $REPS runs; files in the page cache. make_las's points," \
    "every field at random (the hardest case for the coders), and its survey (\`make_las -s\`: lines across" \
    "sloping ground, centimetres of noise, few classes, rising time, as real data). readLasCloud timed in the process" \
    "(\`read_cloud [-t THREADS] las IN\`); laz-perf's whole decoding timed in node after its module is made" \
    "(\`bench/laz_perf_time.js\`). One thread is the reader asked for one (\`read_cloud -t 1 las IN\`)." \
    "Peak memory is /usr/bin/time -v's maximum resident set, the most of $REPS runs, less the cloud's" \
    "N x 34 bytes; it holds the program's own (PCL's libraries), about 24 MiB."
  echo
  bench 3 2 2 "LAS 1.2, point-wise compressor"
  bench 7 4 3 "LAS 1.4, layered compressor"
  bench 3 2 2 "LAS 1.2, point-wise compressor" -s
  bench 7 4 3 "LAS 1.4, layered compressor" -s
} >"$OUT.new"
mv "$OUT.new" "$OUT"
cat "$OUT"
