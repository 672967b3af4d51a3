#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Measures the viewer on this machine: the cost of a frame, of loading a
# file, the program's memory, and its start and memory beside pcl_viewer.
# Prints a markdown table and writes it, with a plot of the frame figures,
# to bench/results/ (latest.md and latest.png after a full run).
#
#   bench/run.sh            the full run
#   bench/run.sh --smoke    10,000 points only, into bench/results/smoke/:
#                           checks that every step works
#   --build DIR             use the build folder DIR as it is configured
#                           (default: configure build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SMOKE=0
BUILD=""
UNDER_X=0
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) SMOKE=1 ;;
    --build) BUILD=$2; shift ;;
    --under-x) UNDER_X=1 ;;  # internal: the steps that need the X server
    *) echo "usage: bench/run.sh [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$UNDER_X" = 1 ]; then
  BUILD=$BENCH_BUILD  # the other settings come from the outer run's environment
elif [ "$SMOKE" = 1 ]; then
  FRAME_N="0 10000"; LOAD_N="10000"; MEM_N="0 10000"; PEER_N="10000"
  FRAME_REPS=2; TURN_REPS=2; LOAD_REPS=2; ASCII_REPS=2; PROC_REPS=1; MIN_TIME=0.05; SETTLE=1
  OUT=bench/results/smoke
else
  FRAME_N="0 10000 100000 1000000 10000000"; LOAD_N="1000000 10000000"
  MEM_N="0 1000000 10000000"; PEER_N="1000000 10000000"
  # The ratios held against a 5% target are timed in turns, with more
  # repetitions than the figures apart: on a shared machine one repetition
  # varies by more than the target allows.
  FRAME_REPS=7; TURN_REPS=11; LOAD_REPS=7; ASCII_REPS=3; PROC_REPS=5; MIN_TIME=0.3; SETTLE=3
  OUT=bench/results/run-$(date -u +%Y%m%dT%H%M%SZ)
fi
XVFB_SCREEN="-screen 0 1024x768x24 -br -nolisten tcp"

log() { echo "== $*" >&2; }

# ---- set-up ----

setup_build() {
  . scripts/deps.sh
  need_packages build test bench
  if [ -z "$BUILD" ]; then
    BUILD=build-bench
    cmake -S . -B "$BUILD" -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" -j"$(nproc)" --target bench_tools >/dev/null
  BUILD=$(cd "$BUILD" && pwd)
  DATA=$BUILD/bench-data
  mkdir -p "$DATA" "$OUT"
}

# make_cloud_once NAME N [make_cloud options]: writes DATA/NAME.pcd unless
# it is already there and newer than the generator.
# make_cloud writes clouds of one point or more; the empty cloud, the
# frame's floor, is written here as PCL writes one.
make_cloud_once() {
  local file=$DATA/$1.pcd n=$2
  shift 2
  [ "$file" -nt "$BUILD/make_cloud" ] && return 0
  if [ "$n" -eq 0 ]; then
    empty_cloud "$file" "$([ "${1:-}" = -c ] && echo 'x y z rgb' || echo 'x y z')"
    return
  fi
  "$BUILD/make_cloud" "$@" "$file" "$n"
}

# empty_cloud FILE FIELDS: a binary cloud of no points with the fields named.
empty_cloud() {
  local n
  n=$(echo "$2" | wc -w)
  { echo "# .PCD v0.7 - Point Cloud Data file format"; echo "VERSION 0.7"; echo "FIELDS $2"
    echo "SIZE$(printf ' 4%.0s' $(seq "$n"))"
    echo "TYPE F F F$([ "$n" -eq 4 ] && echo ' U')"
    echo "COUNT$(printf ' 1%.0s' $(seq "$n"))"
    echo "WIDTH 0"; echo "HEIGHT 1"; echo "VIEWPOINT 0 0 0 1 0 0 0"; echo "POINTS 0"; echo "DATA binary"
  } > "$1"
}

make_clouds() {
  log "generating clouds"
  local n
  for n in $FRAME_N $MEM_N $PEER_N; do
    make_cloud_once "plain_$n" "$n"
    make_cloud_once "colour_$n" "$n" -c
  done
  for n in $LOAD_N; do
    make_cloud_once "binary_$n" "$n" -f binary
    make_cloud_once "binary_compressed_$n" "$n" -f binary_compressed
    make_cloud_once "ascii_$n" "$n" -f ascii
  done
}

# ---- in-process figures (Google Benchmark, CSV out) ----

# bench_flags REPS: repetitions in random order, medians only.
bench_flags() {
  echo --benchmark_repetitions="$1" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time="$MIN_TIME" \
    --benchmark_out_format=csv
}

# frame_runs OUTNAME REPS FILTER: the frame benchmarks that FILTER selects.
frame_runs() {
  # shellcheck disable=SC2046,SC2086
  "$BUILD/bench/frame_bench" $(bench_flags "$2") --benchmark_filter="$3" \
    --benchmark_out="$OUT/$1.csv" "$DATA" $FRAME_N >"$OUT/$1.log" 2>&1
}

# The three kinds of frame apart, then the viewer and the bare loop in
# turns, whose ratio is the one held against the target.
run_frames() {
  log "frame cost ($FRAME_N points)"
  frame_runs frames "$FRAME_REPS" -pair/
  frame_runs pairs "$TURN_REPS" ^pair/
  grep -m1 GL_RENDERER "$OUT/frames.log" | cut -d' ' -f2- >"$OUT/renderer.txt"
}

# load_files OUTNAME REPS FILTER FORMAT...: the load benchmarks that FILTER
# selects, on the files of the given formats.
load_files() {
  local name=$1 reps=$2 filter=$3 files=() n f
  shift 3
  for n in $LOAD_N; do
    for f in "$@"; do files+=("$DATA/${f}_$n.pcd"); done
  done
  # shellcheck disable=SC2046
  "$BUILD/bench/load_bench" $(bench_flags "$reps") --benchmark_filter="$filter" \
    --benchmark_out="$OUT/$name.csv" "${files[@]}" >"$OUT/$name.log" 2>&1
}

# time_cats: the median milliseconds of LOAD_REPS warm `cat FILE >
# /dev/null` of each load's file (the whole process, timed by the shell),
# as "cat/FORMAT/N ms" lines in cats.txt: the floor of reading the bytes
# at all.
time_cats() {
  local n f rep start end
  : >"$OUT/cats.txt"
  for n in $LOAD_N; do
    for f in binary binary_compressed ascii; do
      cat "$DATA/${f}_$n.pcd" >/dev/null
      for rep in $(seq "$LOAD_REPS"); do
        start=$(date +%s.%N)
        cat "$DATA/${f}_$n.pcd" >/dev/null
        end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) * 1000 }'
      done | sort -g | awk -v k="cat/$f/$n" '{ v[NR] = $1 } END { print k, v[int((NR + 1) / 2)] }' >>"$OUT/cats.txt"
    done
  done
}

# Each load apart, then the loads in turns whose ratios are held against
# the target. The binary formats get more repetitions than ascii, whose
# parsing makes each load far longer.
run_loads() {
  log "load ($LOAD_N points)"
  load_files loads-binary "$LOAD_REPS" -pair_ binary binary_compressed
  load_files turns-binary "$((TURN_REPS + 4))" ^pair_ binary binary_compressed
  load_files loads-ascii "$ASCII_REPS" -pair_ ascii
  load_files turns-ascii "$ASCII_REPS" ^pair_ ascii
  time_cats
}

# ---- whole-process figures (GNU time -v, the X screen) ----

# lit_pixels N: how many lit pixels mean that the window shows the cloud
# (the axes and the camera box alone light a few hundred).
lit_pixels() {
  if [ "$1" -eq 0 ]; then echo 50; elif [ "$1" -lt 20000 ]; then echo $(($1 / 4)); else echo 5000; fi
}

# watch_program NAME N REP COMMAND...: one start of COMMAND on the cloud
# of N points; appends "NAME N REP first_s settled_kb peak_kb" to procs.txt.
watch_program() {
  local name=$1 n=$2 rep=$3
  shift 3
  local report=$OUT/time-$name-$n-$rep.txt
  local watch
  watch=$("$BUILD/bench/first_frame" -m "$(lit_pixels "$n")" -s "$SETTLE" -t 300 -- \
    /usr/bin/time -v -o "$report" "$@" 2>>"$OUT/procs.log") ||
    { echo "first_frame failed for $name on $n points" >&2; return 1; }
  local first settled peak
  first=$(echo "$watch" | sed -n 's/^first_frame_s=//p')
  settled=$(echo "$watch" | sed -n 's/^settled_rss_kb=//p')
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
  echo "$name $n $rep $first $settled $peak" >>"$OUT/procs.txt"
}

run_processes() {
  log "memory and first frame ($MEM_N / $PEER_N points)"
  : >"$OUT/procs.txt"
  local rep n file
  for rep in $(seq "$PROC_REPS"); do
    for n in $MEM_N; do
      file=$DATA/plain_$n.pcd
      watch_program quorvel "$n" "$rep" "$BUILD/quorvel" "$file"
      watch_program bare "$n" "$rep" "$BUILD/bench/bare_viewer" "$file"
    done
    for n in $PEER_N; do
      file=$DATA/plain_$n.pcd
      case " $MEM_N " in *" $n "*) ;; *)
        watch_program quorvel "$n" "$rep" "$BUILD/quorvel" "$file" ;;
      esac
      watch_program pcl_viewer "$n" "$rep" pcl_viewer "$file"
    done
  done
}

# ---- report ----

# bench_medians COUNTER FILE...: the medians of Google Benchmark CSV output
# as "name milliseconds counter" lines, with the /real_time, /manual_time
# and _median suffixes taken off; and the spread as "name_cv time counter"
# (coefficients of variation, as fractions).
bench_medians() {
  local counter=$1
  shift
  awk -F, -v counter="$counter" '
    $1 == "name" { col = 0; for (i = 1; i <= NF; i++) if ($i ~ counter) col = i; next }
    $1 !~ /_(mean|stddev)"?$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/(real|manual)_time/, "", name)
      print name, $3, (col ? $col : "") }' "$@"
}

# The commit measured, and whether the viewer's sources differ from it.
source_state() {
  local state
  state="commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  git diff --quiet HEAD -- viewer arcball 2>/dev/null || state="$state with local changes to viewer/ or arcball/"
  echo "$state"
}

write_report() {
  log "report"
  bench_medians points "$OUT/frames.csv" >"$OUT/frames.txt"
  bench_medians viewer_over_bare "$OUT/pairs.csv" >>"$OUT/frames.txt"
  bench_medians minor_faults "$OUT"/loads-*.csv >"$OUT/loads.txt"
  bench_medians a_over_b "$OUT"/turns-*.csv >>"$OUT/loads.txt"
  cat "$OUT/cats.txt" >>"$OUT/loads.txt"
  awk -v frameN="$FRAME_N" -v loadN="$LOAD_N" -v memN="$MEM_N" -v peerN="$PEER_N" \
    -v frameReps="$FRAME_REPS" -v turnReps="$TURN_REPS" -v loadReps="$LOAD_REPS" -v asciiReps="$ASCII_REPS" -v procReps="$PROC_REPS" \
    -v settle="$SETTLE" -v minTime="$MIN_TIME" -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" \
    -v renderer="$(cat "$OUT/renderer.txt")" -v cpu="$(nproc) CPUs, $(uname -m)" \
    -v datFile="$OUT/frames.dat" -v source="$(source_state)" \
    -f bench/report.awk "$OUT/frames.txt" "$OUT/loads.txt" "$OUT/procs.txt" >"$OUT/table.md"
}

draw_plot() {
  gnuplot -e "dat='$OUT/frames.dat'; out='$OUT/frames.png'" bench/frames.gp
}

# The smoke run checks that every figure came out as a number.
check_smoke() {
  local missing
  missing=$(grep -c -- '| - |' "$OUT/table.md" || true)
  [ -s "$OUT/frames.png" ] || { echo "smoke: no plot" >&2; return 1; }
  [ "$missing" -eq 0 ] || { echo "smoke: $missing figures missing" >&2; return 1; }
  grep -q '^| plain | 10000 |' "$OUT/table.md" || { echo "smoke: no frame row" >&2; return 1; }
  echo "smoke: every figure measured" >&2
}

under_x() {
  run_frames
  run_processes
}

if [ "$UNDER_X" = 1 ]; then
  under_x
  exit 0
fi

setup_build
make_clouds
BENCH_BUILD=$BUILD
export BENCH_BUILD DATA OUT FRAME_N LOAD_N MEM_N PEER_N FRAME_REPS TURN_REPS PROC_REPS MIN_TIME \
  SETTLE
run_loads
xvfb-run -a -s "$XVFB_SCREEN" "$0" --under-x
write_report
draw_plot
cat "$OUT/table.md"
bench/prep_bench.sh --build "$BUILD" $([ "$SMOKE" = 1 ] && echo --smoke)  # quorvel-prep's figures
bench/ply_bench.sh --build "$BUILD" $([ "$SMOKE" = 1 ] && echo --smoke)   # PLY reading
bench/formats_bench.sh --build "$BUILD" $([ "$SMOKE" = 1 ] && echo --smoke)  # LAS, text, thumbnails
if [ "$SMOKE" = 1 ]; then
  check_smoke
else
  cp "$OUT/table.md" bench/results/latest.md
  cp "$OUT/frames.png" bench/results/latest.png
  log "written $OUT, bench/results/latest.md and latest.png"
fi
