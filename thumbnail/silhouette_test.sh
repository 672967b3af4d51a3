#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The thumbnail is the viewer's first frame: the real quorvel on the cloud
# that quorvel-prep --fit makes, on the X server of the test's own
# (testing/own_x.sh), its window read back; the frame's silhouette (every
# pixel that is not black) against that of the thumbnail at the window's
# size (-s 800: the frame before it is scaled down).
#   testing/own_x.sh thumbnail/silhouette_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "silhouette_test.sh: $*" >&2; exit 1; }
[ -n "${QUORVEL_OWN_X:-}" ] && [ "${QUORVEL_OWN_X}" = "${DISPLAY:-}" ] ||
  fail "needs an X server of the tests' own: run through ctest or testing/own_x.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-silhouette-test.XXXXXX")
viewer=
cleanup() { [ -z "$viewer" ] || kill "$viewer" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
failures=0
# A PNG's silhouette: white where the picture is not black.
silhouette() { convert "$1" -colorspace gray -threshold 0 "$2"; }
lit() { convert "$1" -format '%[fx:int(mean*w*h+0.5)]' info:; }

"$build/make_cloud" -c "$dir/colour.pcd" 50000 >/dev/null
"$build/make_cloud" "$dir/plain.pcd" 50000 >/dev/null
printf 'ply\nformat ascii 1.0\nelement vertex 5\nproperty double x\nproperty double y\nproperty double z\nproperty float intensity\nend_header\n0 0 0 1\n10 0 0 2\n0 5 0 3\n10 5 2 4\n5 2.5 1 5\n' >"$dir/scan.ply"
for cloud in colour.pcd plain.pcd scan.ply; do
  "$build/quorvel-thumbnail" -s 800 "$dir/$cloud" "$dir/thumb.png"
  "$build/quorvel-prep" "$dir/$cloud" "$dir/shown.pcd" --fit --force >/dev/null
  "$build/quorvel" "$dir/shown.pcd" >/dev/null 2>&1 &
  viewer=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^3D Ostravine$' | head -1) ||
    fail "no viewer window"
  sleep 0.5  # a few frames drawn
  import -window "$win" "$dir/frame.png"
  kill "$viewer"; wait "$viewer" 2>/dev/null || true; viewer=
  size=$(identify -format "%wx%h" "$dir/frame.png")
  # import reads the window without its first column and first row on
  # Xvfb: they are put back, black, so that the pixels line up again.
  case $size in 800x600) ;; 799x599)
    convert "$dir/frame.png" -background black -gravity southeast -extent 800x600 "$dir/frame.png" ;;
  *) fail "the window is $size, not 800x600" ;; esac
  silhouette "$dir/frame.png" "$dir/a.png"
  silhouette "$dir/thumb.png" "$dir/b.png"
  differ=$(compare -metric AE "$dir/a.png" "$dir/b.png" null: 2>&1 || true)
  lit_frame=$(lit "$dir/a.png")
  # At most 1% of the silhouette's pixels differ: GLU's perspective and
  # Mesa's drivers for X and off screen may round a point differently.
  if [ "$lit_frame" -gt 0 ] && [ "$differ" -le $((lit_frame / 100)) ]; then
    echo "ok   $cloud: $differ of $lit_frame silhouette pixels differ"
  else
    echo "FAIL $cloud: $differ of $lit_frame silhouette pixels differ"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures clouds differ"
