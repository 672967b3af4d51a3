#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The thumbnail is the viewer's first frame of the cloud alone: the real
# quorvel on the cloud that quorvel-prep --fit makes, on the X server of
# the test's own (testing/own_x.sh), its window read back; the frame's
# silhouette (every pixel that is not black) against that of the
# thumbnail at the window's size (-s 800: the frame before it is scaled
# down), both without the pixels of the axes and the camera box, which
# the viewer draws over the cloud and the thumbnail leaves out (the
# viewer's frame of an empty cloud, in the same mode, gives them).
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
# frame CLOUD PNG: the viewer's first frame of CLOUD, read back, 800x600.
frame() {
  "$build/quorvel" "$1" >/dev/null 2>&1 &
  viewer=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^3D Ostravine$' | head -1) ||
    fail "no viewer window"
  sleep 0.5  # a few frames drawn
  import -window "$win" "$2"
  kill "$viewer"; wait "$viewer" 2>/dev/null || true; viewer=
  size=$(identify -format "%wx%h" "$2")
  # import reads the window without its first column and first row on
  # Xvfb: they are put back, black, so that the pixels line up again.
  case $size in 800x600) ;; 799x599)
    convert "$2" -background black -gravity southeast -extent 800x600 "$2" ;;
  *) fail "the window is $size, not 800x600" ;; esac
}

# The axes and the camera box alone, in either mode: the frames of no point.
for mode in plain colour; do
  fields="x y z" sizes="4 4 4" types="F F F" counts="1 1 1"
  [ "$mode" = plain ] || fields="x y z rgb" sizes="4 4 4 4" types="F F F U" counts="1 1 1 1"
  printf 'FIELDS %s\nSIZE %s\nTYPE %s\nCOUNT %s\nWIDTH 0\nHEIGHT 1\nPOINTS 0\nDATA binary\n' \
    "$fields" "$sizes" "$types" "$counts" >"$dir/empty-$mode.pcd"
  frame "$dir/empty-$mode.pcd" "$dir/empty-$mode.png"
  silhouette "$dir/empty-$mode.png" "$dir/axes-$mode.png"
  [ "$(lit "$dir/axes-$mode.png")" -gt 0 ] || fail "no axes in the $mode frame of no point"
done

# A silhouette without the pixels of a mode's axes and camera box.
unmasked() { convert "$1" \( "$dir/axes-$2.png" -negate \) -compose multiply -composite "$3"; }

for cloud in colour.pcd plain.pcd scan.ply; do
  "$build/quorvel-thumbnail" -s 800 "$dir/$cloud" "$dir/thumb.png"
  "$build/quorvel-prep" "$dir/$cloud" "$dir/shown.pcd" --fit --force >/dev/null
  frame "$dir/shown.pcd" "$dir/frame.png"
  mode=plain
  if grep -a -q '^FIELDS x y z rgb' "$dir/shown.pcd"; then mode=colour; fi
  silhouette "$dir/frame.png" "$dir/a.png"
  silhouette "$dir/thumb.png" "$dir/b.png"
  # The thumbnail draws no axes and no box: none of their pixels is lit in it.
  over=$(convert "$dir/b.png" "$dir/axes-$mode.png" -compose multiply -composite -format '%[fx:int(mean*w*h+0.5)]' info:)
  lit_axes=$(lit "$dir/axes-$mode.png")
  unmasked "$dir/a.png" "$mode" "$dir/a-cloud.png"
  unmasked "$dir/b.png" "$mode" "$dir/b-cloud.png"
  differ=$(compare -metric AE "$dir/a-cloud.png" "$dir/b-cloud.png" null: 2>&1 || true)
  lit_frame=$(lit "$dir/a-cloud.png")
  # At most 1% of the silhouette's pixels differ: GLU's perspective and
  # Mesa's drivers for X and off screen may round a point differently.
  if [ "$lit_frame" -gt 0 ] && [ "$differ" -le $((lit_frame / 100)) ] && [ "$over" -lt "$lit_axes" ]; then
    echo "ok   $cloud: $differ of $lit_frame silhouette pixels differ; $over of the $lit_axes of the axes lit by the cloud"
  else
    echo "FAIL $cloud: $differ of $lit_frame silhouette pixels differ; $over of the $lit_axes of the axes lit"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures clouds differ"
