#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The viewer started with standard error closed, and Mesa asked for its
# messages (LIBGL_DEBUG=verbose): unless the program opens descriptor 2
# itself, the X connection takes that number, Mesa's messages go into it
# and glutInit waits for ever. The window must open within 10 s.
#   testing/own_x.sh e2e/closed_stderr_test.sh QUORVEL
set -uo pipefail
quorvel=$1
scratch=$(mktemp -d /tmp/quorvel-closed-XXXXXX)
viewer=
trap '[ -z "$viewer" ] || kill "$viewer" 2>/dev/null; rm -rf "$scratch"' EXIT
printf 'VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 2\nHEIGHT 1\nPOINTS 2\nDATA ascii\n1 2 3\n4 5 6\n' \
  > "$scratch/two.pcd"

LIBGL_DEBUG=verbose "$quorvel" "$scratch/two.pcd" > "$scratch/out.txt" 2>&- &
viewer=$!
# Its window once mapped, or its end, whichever comes first, within 10 s.
timeout 10 xdotool search --sync --onlyvisible --pid "$viewer" --name '^3D Ostravine$' \
  > /dev/null 2>&1 &
search=$!
first=
wait -n -p first "$search" "$viewer" || true
if [ "$first" = "$viewer" ]; then
  echo "the viewer ended:"; cat "$scratch/out.txt"; exit 1
fi
wait "$search" || { echo "no window within 10 s with standard error closed"; exit 1; }
echo "ok: the window opened with standard error closed"
