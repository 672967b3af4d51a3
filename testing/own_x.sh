#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs COMMAND on a new virtual X server (Xvfb) of its own, whatever
# DISPLAY says, so that a test never sees or touches a window of another
# program; the server ends with the command. 1280x1024 leaves room for the
# windows that the tests resize.
#   testing/own_x.sh COMMAND [ARGS...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-x.XXXXXX")
# -displayfd: the server picks a free display itself and writes its number,
# so that servers started side by side cannot race for one; -noreset: it
# stays up between the command's clients.
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" \
  >"$dir/log" 2>&1 </dev/null &
server=$!
cleanup() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
trap 'exit 143' TERM INT
for _ in $(seq 1000); do
  grep -q '^[0-9]' "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.01
done
if ! grep -q '^[0-9]' "$dir/display" 2>/dev/null; then
  echo "own_x.sh: Xvfb did not start:" >&2; cat "$dir/log" >&2; exit 125
fi
export DISPLAY=":$(head -1 "$dir/display")"
# The test programs that send input drive only a display marked as theirs.
export QUORVEL_OWN_X="$DISPLAY"
unset WAYLAND_DISPLAY XAUTHORITY
"$@"
