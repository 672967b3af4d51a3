#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The README's pictures of the viewer's window, taken with the real
# programs on an X server of their own:
#   docs/quorvel-plain.png   make_cloud's plain demo cloud, 200000 points
#   docs/quorvel-colour.png  its colour demo cloud (make_cloud -c)
#   docs/prep-before.png     a LiDAR scan as its driver writes it (x y z
#                            intensity, z up, in the sensor's frame)
#   docs/prep-after.png      the same file after quorvel-prep --fit, which
#                            tells its up axis from the file
# Usage: e2e/screenshots.sh [BUILD_DIR]   (default: build, holding quorvel
# and make_cloud, quorvel-prep and make_scan).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
if [ -z "${QUORVEL_OWN_X:-}" ]; then
  exec "$top/testing/own_x.sh" "$0" "$build"
fi

work=$(mktemp -d)
viewer=""
cleanup() { [ -z "$viewer" ] || kill "$viewer" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Waits for the viewer's window to be mapped (30 s at most), moves it
# fully onto the screen (with no window manager it sits one pixel off) and
# waits for the move, then prints its id.
place_window() {
  local wid
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^3D Ostravine$' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && timeout 10 xdotool windowmove --sync "$wid" 0 0 || return 1
  echo "$wid"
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

# Shows FILE in the viewer, keeps its first steady frame as docs/NAME.png,
# and quits with Esc through XTest, the pointer over the window (with no
# window manager it gets the focus that way).
shoot() {
  local file=$1 out=$top/docs/$2.png wid
  "$build/quorvel" "$file" >/dev/null &
  viewer=$!
  wid=$(place_window) || { echo "screenshots: no window for $file" >&2; return 1; }
  capture_steady "$out" "$wid"
  xdotool mousemove --window "$wid" 400 300 key Escape
  timeout 20 tail --pid="$viewer" -s 0.1 -f /dev/null ||
    { echo "screenshots: the viewer still runs 20 s after Esc" >&2; return 1; }
  wait "$viewer" || true
  viewer=""
  echo "wrote docs/$2.png ($(stat -c %s "$out") bytes)"
}

mkdir -p "$top/docs"
"$build/make_cloud" "$work/plain.pcd" 200000
"$build/make_cloud" -c "$work/colour.pcd" 200000
"$build/make_scan" -i "$work/scan.pcd" 300000
"$build/quorvel-prep" --fit "$work/scan.pcd" "$work/view.pcd"
shoot "$work/plain.pcd" quorvel-plain
shoot "$work/colour.pcd" quorvel-colour
shoot "$work/scan.pcd" prep-before
shoot "$work/view.pcd" prep-after
