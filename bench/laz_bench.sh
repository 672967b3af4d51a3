#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The LAZ reader on LAS 1.4's layered compressor: N points of record
# format 7 (make_las, compressed by the tests' encoder with las_to_laz in
# chunks of 50,000, item version 3) read by readLasCloud on all the
# machine's cores and on one (taskset -c 0), beside laz-perf's decoding of
# the same file (bench/laz_perf_time.js, one thread, timed in the process
# after the WASM module is made) and beside readLasCloud of the LAS file
# itself. Reads timed in the process (bench/read_cloud.cpp); each figure
# is the median of REPS runs.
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

LAS=$DATA/f7_$N.las LAZ=$DATA/f7_$N.laz
if [ ! "$LAZ" -nt "$TOOLS/las_to_laz" ] || [ ! "$LAZ" -nt "$TOOLS/make_las" ]; then
  log "writing $LAS and $LAZ"
  "$TOOLS/make_las" -v 4 -f 7 "$LAS" "$N"
  "$TOOLS/las_to_laz" -c 50000 -i 3 "$LAS" "$LAZ"
fi

log "LAZ, all cores"
all_s=$(times "$TOOLS/read_cloud" las "$LAZ")
log "LAZ, one core"
one_s=$(times taskset -c 0 "$TOOLS/read_cloud" las "$LAZ")
log "laz-perf"
perf_s=$(times node bench/laz_perf_time.js "$LAZ")
log "LAS"
las_s=$(times "$TOOLS/read_cloud" las "$LAS")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mpts() { awk -v n="$N" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1e6 }'; }
{
  echo "# LAZ of LAS 1.4 (layered, record format 7) on $N points"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, commit $(git rev-parse --short HEAD)," \
    "medians of $REPS runs; files in the page cache. make_las's points (every field at random," \
    "the hardest case for the coders) in $(stat -c %s "$LAZ") bytes of LAZ, $(stat -c %s "$LAS") of LAS." \
    "readLasCloud timed in the process (\`read_cloud las IN\`); laz-perf's whole decoding timed in" \
    "node after its module is made (\`bench/laz_perf_time.js\`). One core is \`taskset -c 0\`: the" \
    "reader still starts its threads, all on that core."
  echo
  echo "| read | s | M points/s | / laz-perf |"
  echo "|---|---|---|---|"
  echo "| readLasCloud of the LAZ, all cores | $all_s | $(mpts "$all_s") | $(ratio "$all_s" "$perf_s") |"
  echo "| readLasCloud of the LAZ, one core | $one_s | $(mpts "$one_s") | $(ratio "$one_s" "$perf_s") |"
  echo "| laz-perf 0.0.7 (WASM), one thread | $perf_s | $(mpts "$perf_s") | 1 |"
  echo "| readLasCloud of the LAS file | $las_s | $(mpts "$las_s") | $(ratio "$las_s" "$perf_s") |"
} >"$OUT"
cat "$OUT"
