#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest, under
# a virtual X server when no display is set. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages build test fuzz
build_quorvel

run_ctest() { ctest --test-dir build --output-on-failure -j2 "$@"; }
if [ -n "${DISPLAY:-}" ]; then
  run_ctest "$@"
else
  # 1280x1024 leaves room for the windows that the tests resize.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir build --output-on-failure -j2 "$@"
fi
