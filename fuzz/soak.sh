#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The fuzzing soak, run by hand after a change to a reader: each of the
# five fuzzers at random for SECONDS (default 1800) side by side, the
# machine's cores shared among them, each through fuzz.sh with a working
# corpus of its own seeded from its seeds and from fuzz/found/. Then every
# input that reached code the stored corpus does not reach is merged into
# fuzz/found/TARGET/, the corpus that ./test.sh replays; commit it.
# A finding (a crash, a leak, a broken promise, a slow input) stops the
# merge for its fuzzer and fails the soak; the input is in WORK/TARGET/crashes/.
#   fuzz/soak.sh [SECONDS] [WORK_DIR] [TARGET...]
#   (WORK_DIR default /tmp/quorvel-soak; TARGET default all five)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
work=${2:-/tmp/quorvel-soak}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load_fuzzer prep_fuzzer ply_fuzzer las_fuzzer text_fuzzer)
. "$here/scripts/deps.sh"
need_packages build test fuzz
cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_TESTS=ON -DQUORVEL_FUZZ=ON >/dev/null
cmake --build "$here/build-fuzz" --target "${targets[@]}" -j"$(nproc)"
jobs=$(( $(nproc) / ${#targets[@]} ))
[ "$jobs" -ge 1 ] || jobs=1

pids=()
for target in "${targets[@]}"; do
  rm -rf "$work/$target"
  mkdir -p "$work/$target"
  QUORVEL_FUZZ_SKIP_BUILD=1 "$here/fuzz/fuzz.sh" "$seconds" "$work/$target" "$target" "$jobs" \
    > "$work/$target/fuzz.log" 2>&1 & pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  target=${targets[i]}
  if ! wait "${pids[i]}"; then
    failed+=("$target"); echo "soak: $target found something: $work/$target/crashes/ ($work/$target/fuzz.log)"
    continue
  fi
  found=$here/fuzz/found/${target%_fuzzer}
  mkdir -p "$found"
  before=$(ls "$found" | wc -l)
  "$here/build-fuzz/fuzz/$target" -merge=1 -use_value_profile=1 -max_len=1048576 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 \
    "$found" "$work/$target/corpus" > "$work/$target/merge.log" 2>&1
  echo "soak: $target: $(( $(ls "$found" | wc -l) - before )) inputs added to fuzz/found/${target%_fuzzer}/"
done
[ ${#failed[@]} -eq 0 ] || { echo "soak: findings in ${failed[*]}"; exit 1; }
