#!/usr/bin/env bash
# Installs what is missing, builds, and opens the viewer on FILE, or on a
# demo cloud written into build/ when no FILE is given.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages build
build_quorvel >/dev/null

if [ $# -gt 0 ]; then
  exec build/quorvel "$@"
fi
# The demo: with no argument the viewer reads test_pcd.pcd from where it runs.
cd build
[ -f test_pcd.pcd ] || tools/make_cloud -c test_pcd.pcd 200000
exec ./quorvel
