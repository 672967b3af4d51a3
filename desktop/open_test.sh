#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A cloud opened from the desktop: this build installed into a scratch
# folder, its MIME and desktop databases made there, and gio open (then
# xdg-open) on a PCD file and on a PLY file in a folder with a space in
# its name, on the X server of the test's own (testing/own_x.sh) and a
# session bus of its own. The window "3D Ostravine" opens, drawn by the
# installed quorvel under the installed quorvel-prep --show; q closes it
# and the temporary file is gone.
#   testing/own_x.sh desktop/open_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "open_test.sh: $*" >&2; exit 1; }
[ -n "${QUORVEL_OWN_X:-}" ] && [ "${QUORVEL_OWN_X}" = "${DISPLAY:-}" ] ||
  fail "needs an X server of the tests' own: run through ctest or testing/own_x.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-open-test.XXXXXX")
cleanup() {
  # Whatever this test started and left: the viewers it opened.
  for pid in $(pgrep -f -- "$dir/" || true); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
prefix=$dir/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
update-desktop-database "$prefix/share/applications"
grep -q '^application/x-pcd=.*quorvel.desktop' "$prefix/share/applications/mimeinfo.cache" ||
  fail "update-desktop-database did not list quorvel.desktop for application/x-pcd"

files="$dir/my clouds"
mkdir -p "$files" "$dir/home" "$dir/tmp"
"$prefix/bin/make_cloud" -c "$files/street scan.pcd" 2000 >/dev/null
printf 'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 1\n' \
  >"$files/mesh.ply"

export PATH="$prefix/bin:$PATH" XDG_DATA_HOME="$dir/home" XDG_DATA_DIRS="$prefix/share:/usr/share"
export XDG_CONFIG_HOME="$dir/home/config" XDG_CONFIG_DIRS="$dir/home/config" TMPDIR="$dir/tmp"
unset XDG_CURRENT_DESKTOP
export GIO_USE_VFS=local

# opener FILE: opens FILE on the desktop, checks the window and closes it.
open_one() {
  local opener=$1 file=$2 win pid exe parent started name
  # gio open returns once the program started; xdg-open, without a
  # desktop it knows, waits for it to end.
  $opener "$file" >"$dir/opener.log" 2>&1 &
  started=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^3D Ostravine$' 2>/dev/null | head -1) ||
    true
  [ -n "$win" ] || fail "$opener $file: no window \"3D Ostravine\"; $(cat "$dir/opener.log")"
  # GLUT sets no _NET_WM_PID: the viewer is found by its command line,
  # the installed program on the copy in memory it was handed.
  pid=$(pgrep -f "^$prefix/bin/quorvel /proc/self/fd/[0-9]+$" | head -1) ||
    fail "no installed quorvel runs on a copy in memory; running: $(pgrep -af -- "$dir/")"
  parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
  exe=$(readlink "/proc/$parent/exe")
  args=$(tr '\0' '|' <"/proc/$parent/cmdline")
  [ "$exe" = "$prefix/bin/quorvel-prep" ] && [ "${args#*|}" = "--show|$file|" ] ||
    fail "the viewer's parent is $exe $args, not the installed quorvel-prep --show on the file"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "in TMPDIR while the window is open: $(ls -A "$TMPDIR")"
  name=$(basename "$file")
  ls -l "/proc/$pid/fd" | grep -qF "/memfd:${name%.*}.pcd (deleted)" ||
    fail "the viewer holds no copy in memory named for $name: $(ls -l "/proc/$pid/fd")"
  xdotool mousemove --window "$win" 100 100 key q
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null || fail "the viewer did not end on q"
  for _ in $(seq 100); do [ -z "$(ls -A "$TMPDIR")" ] && break; sleep 0.1; done
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
  wait "$started" || fail "$opener ended with status $?: $(cat "$dir/opener.log")"
  echo "ok   $opener $(basename "$file"): the installed viewer showed it and closed on q"
}

# Both on a session bus of this test's own, never the user's.
dbus-run-session -- bash -c "set -euo pipefail; $(declare -f open_one fail); dir='$dir' prefix='$prefix'
  open_one 'gio open' \"$files/street scan.pcd\"
  open_one 'gio open' \"$files/mesh.ply\"
  open_one xdg-open \"$files/street scan.pcd\""
