#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# ./run.sh as a user starts it from another folder: the file name it is
# given is taken from where it was started, and it is shown as
# quorvel-prep --show shows it, whatever its format (a PCD and a PLY file).
#   testing/own_x.sh e2e/run_script_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quorvel-runsh-XXXXXX)
trap 'kill $run 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/data"
cd "$work/data"
"$build/make_cloud" mine.pcd 100 >/dev/null
printf 'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n' > mine.ply
fail() { echo "$1; run.sh printed:"; cat "$work/out.txt"; exit 1; }

# show FILE POINTS: ./run.sh FILE opens a window, q ends it with status 0.
show() {
  "$here/../run.sh" "$1" > "$work/out.txt" 2>&1 & run=$!
  # The window once the X server has mapped it, or run.sh's end, whichever
  # comes first, within 120 s (run.sh builds first, which takes a while on
  # a loaded machine). A search still running when this script fails ends
  # with the X server.
  timeout 120 xdotool search --sync --onlyvisible --name '^3D Ostravine$' > "$work/window" 2>/dev/null &
  search=$!
  first=
  wait -n -p first "$search" "$run" || true
  [ "$first" = "$search" ] || fail "run.sh $1 ended without a window"
  win=$(head -1 "$work/window")
  [ -n "$win" ] || fail "no window for $1 within 120 s"
  # Without a window manager the key goes where the pointer is; the X
  # server takes the two in order. run.sh must end within 20 s of it.
  xdotool mousemove --window "$win" 100 100 key q || true
  timeout 20 tail --pid="$run" -s 0.1 -f /dev/null || fail "run.sh $1 still running 20 s after q"
  status=0
  wait $run || status=$?
  if ! grep -x "Loaded $2 data points " "$work/out.txt" >/dev/null || [ $status -ne 0 ]; then
    fail "$1: status $status, expected 0 after q"
  fi
  echo "ok: run.sh showed $1 from $work/data"
}
show mine.pcd 100
show mine.ply 3
