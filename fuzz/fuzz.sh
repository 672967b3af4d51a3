#!/usr/bin/env bash
# Fuzzes the loader at random (a new seed each run) for SECONDS (default
# 1800), in one process, with a working corpus of its own seeded from
# fuzz/corpus. Findings go to the artifact folder; the run fails on one.
#   fuzz/fuzz.sh [SECONDS] [WORK_DIR]      (WORK_DIR default: /tmp/qfuzz)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
work=${2:-/tmp/qfuzz}
. "$here/scripts/deps.sh"
need_packages build test fuzz
cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_TESTS=ON -DQUORVEL_FUZZ=ON >/dev/null
cmake --build "$here/build-fuzz" --target load_fuzzer -j"$(nproc)"
mkdir -p "$work/corpus" "$work/crashes"
exec "$here/build-fuzz/fuzz/load_fuzzer" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crashes/" \
  "$work/corpus" "$here/fuzz/corpus"
