#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# ./run.sh as a user starts it from another folder: the file name it is
# given is taken from where it was started, and the viewer opens that file.
#   testing/own_x.sh e2e/run_script_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quorvel-runsh-XXXXXX)
trap 'kill $run 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/data"
cd "$work/data"
"$build/make_cloud" mine.pcd 100 >/dev/null
"$here/../run.sh" mine.pcd > "$work/out.txt" 2>&1 & run=$!
fail() { echo "$1; run.sh printed:"; cat "$work/out.txt"; exit 1; }

# The window once the X server has mapped it, or run.sh's end, whichever
# comes first, within 120 s (run.sh builds first, which takes a while on
# a loaded machine). A search still running when this script fails ends
# with the X server.
timeout 120 xdotool search --sync --onlyvisible --name '^3D Ostravine$' > "$work/window" 2>/dev/null &
search=$!
first=
wait -n -p first "$search" "$run" || true
[ "$first" = "$search" ] || fail "run.sh ended without a window"
win=$(head -1 "$work/window")
[ -n "$win" ] || fail "no window within 120 s"

# Without a window manager the key goes where the pointer is; the X
# server takes the two in order. run.sh must end within 20 s of it.
xdotool mousemove --window "$win" 100 100 key q || true
timeout 20 tail --pid="$run" -s 0.1 -f /dev/null || fail "run.sh still running 20 s after q"
status=0
wait $run || status=$?
if ! grep -qx "Loaded 100 data points " "$work/out.txt" || [ $status -ne 0 ]; then
  fail "status $status, expected 0 after q"
fi
echo "ok: run.sh opened mine.pcd from $work/data"
