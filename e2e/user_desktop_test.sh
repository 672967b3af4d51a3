#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The suite beside a user's desktop: a viewer of the user's is open on the
# display that DISPLAY names while the end-to-end cases that send keys,
# drags and resizes run through ctest, and the test binary is also started
# by hand there. The user's viewer must still run afterwards, its window
# still mapped at its size, and no window of the tests may have appeared.
#   e2e/user_desktop_test.sh BUILD_DIR
# Runs itself on an X server that plays the user's desktop.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUORVEL_USER_DESKTOP:-}" ]; then
  QUORVEL_USER_DESKTOP=1 exec "$here/../testing/own_x.sh" "$0" "$build"
fi
unset QUORVEL_OWN_X   # from here on DISPLAY is the user's, not the tests'

work=$(mktemp -d /tmp/quorvel-desktop-XXXXXX)
viewer=
cleanup() { [ -z "$viewer" ] || kill "$viewer" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
"$build/make_cloud" "$work/mine.pcd" 1000 >/dev/null
"$build/quorvel" "$work/mine.pcd" >/dev/null 2>&1 & viewer=$!
windows() { xdotool search --onlyvisible --name '^3D Ostravine$' 2>/dev/null || true; }
# Its window once mapped, or its end, whichever comes first, within 60 s:
# a loaded machine (the sanitizer run, say) can take a while to map it.
timeout 60 xdotool search --sync --onlyvisible --name '^3D Ostravine$' > /dev/null 2>&1 &
search=$!
first=
wait -n -p first "$search" "$viewer" || true
[ "$first" = "$search" ] || { echo "the user's viewer ended without a window"; exit 1; }
before=$(windows)
[ -n "$before" ] || { echo "the user's viewer showed no window within 60 s"; exit 1; }
geometry=$(xdotool getwindowgeometry "$before" | tail -1)

fail=0
ctest --test-dir "$build" -R '^e2e\.(Viewer/(Quits|Turns|DepthDrags)|Keys|Resize)' -j4 \
  --output-on-failure > "$work/ctest.log" 2>&1 || { echo "the cases failed:"; cat "$work/ctest.log"; fail=1; }
# Started by hand on the user's display, the test binary must refuse.
if "$build/e2e/e2e_test" --gtest_filter='Viewer/Quits.*' > "$work/direct.log" 2>&1; then
  echo "e2e_test ran on a display not its own:"; cat "$work/direct.log"; fail=1
fi

kill -0 "$viewer" 2>/dev/null || { echo "the user's viewer was ended"; fail=1; }
after=$(windows)
[ "$after" = "$before" ] || { echo "windows before: $before, after: $after"; fail=1; }
[ "$(xdotool getwindowgeometry "$before" 2>/dev/null | tail -1)" = "$geometry" ] ||
  { echo "the user's window changed: $geometry"; fail=1; }
[ $fail -eq 0 ] && echo "ok: the user's viewer is untouched"
exit $fail
