#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest, under
# a virtual X server when no display is set:
#   1. the whole suite;
#   2. the whole suite again under AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-asan/);
#   3. 40 seconds of fuzzing the loader from the corpus (build-fuzz/).
# Arguments go to the ctest of steps 1 and 2 (e.g. ./test.sh -R loader).
# Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages build test fuzz

# Runs a command on the display, or on a virtual X server when none is
# set; 1280x1024 leaves room for the windows that the tests resize.
on_x() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
  fi
}

echo "== the suite"
build_quorvel
on_x ctest --test-dir build --output-on-failure -j2 "$@"

echo "== the suite under the sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
# Mesa's driver is preloaded so that it is still mapped when the leak
# check runs, and its leaks can be named (fuzz/lsan.supp says why).
on_x env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0 \
  LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 "$@"

echo "== fuzzing the loader"
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_FUZZ=ON >/dev/null
cmake --build build-fuzz --target load_fuzzer -j"$(nproc)"
ctest --test-dir build-fuzz -R fuzz_smoke --output-on-failure
