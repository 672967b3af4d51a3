#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds, and runs the tests with ctest. Every
# test that opens a window does so on a virtual X server of its own
# (testing/own_x.sh), whatever DISPLAY says.
#   ./test.sh              1. the whole suite (build/);
#                          2. the whole suite again under AddressSanitizer
#                             and UndefinedBehaviorSanitizer (build-asan/);
#                          3. the five fuzzers (the viewer's loader, the
#                             converter's conversion, its PLY, LAS and text
#                             readers), side by side: each replays its
#                             stored corpus, then mutates it for a fixed
#                             number of inputs on a fixed seed (build-fuzz/).
#   ./test.sh CTEST_ARGS   only step 1, with these ctest arguments
#                          (e.g. ./test.sh -R loader).
# Every test has a time limit: its own, or else 300 s.
# QUORVEL_WERROR=ON (as .ci/run sets it) makes every warning of ours an
# error in all three builds.
# Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages build test
[ $# -gt 0 ] || need_packages fuzz
jobs=$(nproc)
werror=-DQUORVEL_WERROR=${QUORVEL_WERROR:-OFF}

echo "== the suite"
QUORVEL_CMAKE_ARGS="-DQUORVEL_TESTS=ON $werror" build_quorvel "$PWD"
need_laz_perf "$PWD" "$PWD/build"
ctest --test-dir build --output-on-failure --timeout 300 -j"$jobs" "$@"
[ $# -eq 0 ] || exit 0

echo "== the suite under the sanitizers"
# Mesa's driver is preloaded so that it is still mapped when the leak
# check runs, and its leaks can be named (fuzz/lsan.supp says why); found
# first, so that a machine without it stops before the build.
driver=$(mesa_software_driver)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=ON \
  -DQUORVEL_SANITIZE=ON "$werror" >/dev/null
cmake --build build-asan -j"$jobs"
need_laz_perf "$PWD" "$PWD/build-asan"
LD_PRELOAD=$driver \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0 \
  LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 300 -j"$jobs"

echo "== the five fuzzers (their stored corpora, then a fixed seed and count)"
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_TESTS=ON -DQUORVEL_FUZZ=ON "$werror" >/dev/null
cmake --build build-fuzz --target load_fuzzer prep_fuzzer ply_fuzzer las_fuzzer text_fuzzer -j"$jobs"
ctest --test-dir build-fuzz -R '^fuzz\.(replay|smoke)\.' --output-on-failure -j"$jobs"
