#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The fuzz tests of ./test.sh. With RUNS 0, the replay: every input of the
# corpora run once, whole. Otherwise the smoke: RUNS inputs mutated from
# the corpora on a fixed seed, of up to 64 KiB, so that every run tries
# the same inputs and gives the same answer (fuzz.sh and soak.sh fuzz at
# random for longer). Besides the seed, the values that the
# fuzzer's comparisons record steer its mutations, so the rest of what
# they hold is kept the same from run to run:
#   - addresses: no address-space randomisation (setarch -R); the stack,
#     whose place the environment and the command line set, starts with
#     an empty environment and names relative to the fuzzer's folder;
#   - descriptor numbers: only 0, 1 and 2 are open, whatever ctest holds;
#   - the working corpus is not reloaded once a second (-reload=0).
# The programs' reasons on standard error are silenced (-close_fd_mask=2;
# libFuzzer keeps its own output and the sanitizers'). What it finds new
# goes to a scratch folder, smoke-FUZZER/, made afresh beside the fuzzer,
# not into the corpus; a finding goes to that folder too, as libFuzzer
# writes it.
# A per-input limit of 60 s: a hang still fails, a busy machine does not.
#   fuzz/smoke.sh FUZZER RUNS [-dict=FILE] CORPUS...
#   (ctest fuzz.replay.NAME with RUNS 0, fuzz.smoke.NAME)
set -euo pipefail
fuzzer=$1 runs=$2
shift 2
name=$(basename "$fuzzer")
cd "$(dirname "$fuzzer")"
scratch=smoke-$name
# The replay takes every stored input whole (soak.sh keeps them up to a
# MiB); the smoke mutates within 64 KiB.
max_len=65536
if [ "$runs" -eq 0 ]; then
  scratch=replay-$name max_len=1048576
fi
rm -rf "$scratch"
mkdir "$scratch"
# The dictionary and the corpora under short names of their own.
flags=() corpora=()
for arg in "$@"; do
  if [[ $arg == -dict=* ]]; then
    ln -sfn "${arg#-dict=}" "$scratch.dict"
    flags+=("-dict=$scratch.dict")
  else
    [ -d "$arg" ] || { echo "smoke.sh: no corpus folder $arg" >&2; exit 2; }
    ln -sfn "$(cd "$arg" && pwd)" "$scratch.corpus${#corpora[@]}"
    corpora+=("$scratch.corpus${#corpora[@]}")
  fi
done
for fd in $(ls /proc/$$/fd); do
  [ "$fd" -le 2 ] || [ "$fd" -eq 255 ] || eval "exec $fd>&-"   # 255: bash's copy of this script
done
exec env -i "$(command -v setarch)" "$(uname -m)" -R "./$name" -seed=1 \
  -runs="$runs" -reload=0 -timeout=60 -max_len=$max_len -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
  "${flags[@]}" "$scratch" "${corpora[@]}"
