#!/usr/bin/env bash
# ./run.sh as a user starts it from another folder: the file name it is
# given is taken from where it was started, and the viewer opens that file.
#   scripts/own_x.sh e2e/run_script_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quorvel-runsh-XXXXXX)
trap 'kill $run 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/data"
cd "$work/data"
"$build/make_cloud" mine.pcd 100 >/dev/null
"$here/../run.sh" mine.pcd > "$work/out.txt" 2>&1 & run=$!
win=
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name '^3D Ostravine$' 2>/dev/null | head -1) && [ -n "$win" ] && break
  kill -0 $run 2>/dev/null || break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window; run.sh printed:"; cat "$work/out.txt"; exit 1; }
# Without a window manager the key goes where the pointer is.
xdotool mousemove --window "$win" 100 100 sleep 0.2 key q || true
status=0
wait $run || status=$?
if ! grep -qx "Loaded 100 data points " "$work/out.txt" || [ $status -ne 0 ]; then
  echo "status $status, expected 0 after q; run.sh printed:"; cat "$work/out.txt"; exit 1
fi
echo "ok: run.sh opened mine.pcd from $work/data"
