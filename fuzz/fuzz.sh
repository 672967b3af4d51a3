#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fuzzes one target at random (a new seed each run) for SECONDS (default
# 1800), on JOBS workers (default 1), with a working corpus of its own
# seeded from its seeds and from what earlier runs found (fuzz/found/).
# Findings go to the artifact folder; the run fails on one. soak.sh runs
# all five this way and keeps what they reach that was not reached before.
# QUORVEL_FUZZ_SKIP_BUILD=1 takes build-fuzz/ as it is (soak.sh builds it
# once for the fuzzers it starts side by side).
#   fuzz/fuzz.sh [SECONDS] [WORK_DIR] [TARGET] [JOBS]
#   (WORK_DIR default /tmp/qfuzz-TARGET; TARGET load_fuzzer, the viewer's
#   loader, prep_fuzzer, the converter's whole conversion, or ply_fuzzer,
#   las_fuzzer and text_fuzzer, its readers of those formats)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
target=${3:-load_fuzzer}
work=${2:-/tmp/qfuzz-$target}
jobs=${4:-1}
. "$here/scripts/deps.sh"
if [ -z "${QUORVEL_FUZZ_SKIP_BUILD:-}" ]; then
  need_packages build test fuzz
  cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVEL_TESTS=ON -DQUORVEL_FUZZ=ON >/dev/null
  cmake --build "$here/build-fuzz" --target "$target" -j"$(nproc)"
fi
mkdir -p "$work/corpus" "$work/crashes"
cd "$work"  # the workers' logs
parallel=()
[ "$jobs" -le 1 ] || parallel=(-jobs="$jobs" -workers="$jobs")
# The converter reads PLY files too; the PLY reader's own target has its seeds and words.
seeds=("$here/fuzz/corpus")
case $target in
  load_fuzzer) parallel+=(-dict="$here/fuzz/pcd.dict") ;;
  prep_fuzzer) seeds+=("$here/fuzz/ply_corpus" "$here/fuzz/las_corpus" "$here/fuzz/text_corpus")
               parallel+=(-dict="$here/fuzz/pcd.dict") ;;
  ply_fuzzer|las_fuzzer|text_fuzzer)
    format=${target%_fuzzer}
    seeds=("$here/fuzz/${format}_corpus"); parallel+=(-dict="$here/fuzz/$format.dict") ;;
esac
found=$here/fuzz/found/${target%_fuzzer}
[ ! -d "$found" ] || seeds+=("$found")
# Inputs of up to a megabyte, so that the fuzzer reaches the paths that
# only a large count, a long line or a long body takes; the values its
# comparisons meet count as reached code, so that the corpus keeps inputs
# on either side of every bound (and the replay catches a bound moved).
exec "$here/build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=1048576 -use_value_profile=1 \
  -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/crashes/" "${parallel[@]}" \
  "$work/corpus" "${seeds[@]}"
