#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The shipped object: an ELF relocatable with DWARF debugging information
# that defines the viewer's own functions and leaves the arcball to the
# program's link.
set -eu
obj=$1
fail() { echo "FAIL: $*"; exit 1; }

readelf -h "$obj" | grep 'Type:.*REL (Relocatable file)' >/dev/null || fail "$obj is not relocatable"
readelf -S "$obj" | grep '\.debug_info' >/dev/null || fail "$obj has no DWARF .debug_info"
readelf -S "$obj" | grep '\.debug_line' >/dev/null || fail "$obj has no DWARF line table"

defined=$(nm -C --defined-only "$obj")
for f in main 'loadPCDFile()' 'RenderScene()' 'OnSize(int, int)' 'OnButtonDown(int, int, int, int)' \
         'OnMouseMove(int, int)' 'draw3DPts()' 'drawAxes()' 'drawRobotCam()' 'IsWaiting()' 'Menu(int)' \
         'keyboard(unsigned char, int, int)'; do
  grep -qF " $f" <<<"$defined" || fail "$obj does not define $f"
done
grep -q glArcball <<<"$defined" && fail "$obj defines arcball code"
nm -C --undefined-only "$obj" | grep 'glArcballRotate' >/dev/null || fail "$obj does not call the arcball"
# The debugging information names the viewer's source file.
readelf --debug-dump=info "$obj" | grep 'DW_AT_name.*quorvel\.cpp' >/dev/null || fail "no compile unit for quorvel.cpp"
echo "ok: $obj"
