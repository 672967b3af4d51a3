#!/usr/bin/env bash
# The fuzz smoke of ./test.sh: RUNS inputs from the corpora on a fixed seed, so
# that every run tries the same inputs and gives the same answer (fuzz.sh
# fuzzes at random for longer). Besides the seed, the values that the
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
#   fuzz/smoke.sh FUZZER RUNS [-dict=FILE] CORPUS...
#   (ctest fuzz_smoke, fuzz_smoke_prep, fuzz_smoke_ply, fuzz_smoke_las)
set -euo pipefail
fuzzer=$1 runs=$2
shift 2
name=$(basename "$fuzzer")
cd "$(dirname "$fuzzer")"
scratch=smoke-$name
rm -rf "$scratch"
mkdir "$scratch"
# The dictionary and the corpora under short names of their own.
flags=() corpora=()
for arg in "$@"; do
  if [[ $arg == -dict=* ]]; then
    ln -sfn "${arg#-dict=}" "$scratch.dict"
    flags+=("-dict=$scratch.dict")
  else
    ln -sfn "$(cd "$arg" && pwd)" "$scratch.corpus${#corpora[@]}"
    corpora+=("$scratch.corpus${#corpora[@]}")
  fi
done
for fd in $(ls /proc/$$/fd); do
  [ "$fd" -le 2 ] || [ "$fd" -eq 255 ] || eval "exec $fd>&-"   # 255: bash's copy of this script
done
exec env -i "$(command -v setarch)" "$(uname -m)" -R "./$name" -seed=1 \
  -runs="$runs" -reload=0 -timeout=10 -max_len=65536 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
  "${flags[@]}" "$scratch" "${corpora[@]}"
