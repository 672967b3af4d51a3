#!/usr/bin/env bash
# Screenshots of the viewer's window for the README, from make_cloud's
# demo clouds of 200000 points:
#   docs/quorvel-plain.png   plain x y z cloud (green)
#   docs/quorvel-colour.png  colour cloud (make_cloud -c)
# Usage: e2e/screenshots.sh [BUILD_DIR]   (default: build, which must hold
# quorvel and tools/make_cloud). Runs itself on Xvfb when no display is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work=$(mktemp -d)
viewer=""
cleanup() { [ -n "$viewer" ] && kill "$viewer" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# Prints the id of the viewer's window once it is mapped.
window_of_viewer() {
  timeout 20 xdotool search --sync --onlyvisible --name '^3D Ostravine$' | head -n 1
}

# Waits until two captures in a row agree, then keeps that one as $1.
capture_steady() {
  local out=$1 wid=$2 last="" now i
  for i in $(seq 1 100); do
    import -window "$wid" "$work/shot.png"
    now=$(convert "$work/shot.png" rgb:- | md5sum)
    if [ "$now" = "$last" ]; then
      convert "$work/shot.png" -strip "$out"
      return 0
    fi
    last=$now
    sleep 0.1
  done
  echo "screenshots: the picture never settled" >&2
  return 1
}

shoot() {
  local name=$1; shift
  "$build/tools/make_cloud" "$@" "$work/$name.pcd" 200000
  "$build/quorvel" "$work/$name.pcd" >/dev/null &
  viewer=$!
  local wid
  wid=$(window_of_viewer)
  [ -n "$wid" ] || { echo "screenshots: no window for $name" >&2; return 1; }
  # With no window manager the window sits at (-1, -1), one pixel off the
  # screen; at (0, 0) all of it can be read.
  xdotool windowmove "$wid" 0 0
  capture_steady "$top/docs/quorvel-$name.png" "$wid"
  # Esc through XTest, with the pointer over the window (no window manager
  # gives it the focus otherwise).
  xdotool mousemove --window "$wid" 400 300 key Escape
  wait "$viewer" || true
  viewer=""
  echo "wrote docs/quorvel-$name.png ($(stat -c %s "$top/docs/quorvel-$name.png") bytes)"
}

mkdir -p "$top/docs"
shoot plain
shoot colour -c
