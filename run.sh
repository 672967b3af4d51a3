#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds the three programs (quorvel, quorvel-prep
# and make_cloud) with the build's progress shown, and shows FILE (a name
# taken from where run.sh was started) as quorvel-prep --show does: any
# cloud file it reads (PCD, PLY, LAS, LAZ, text), in the first view its
# convention calls for. Later arguments go to quorvel-prep as they are
# (more files, --colour=..., --up=...). With no FILE, the viewer opens a
# demo cloud written into build/.
#   ./run.sh [FILE [quorvel-prep options and files...]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/deps.sh"
need_packages build
# The progress goes to standard error, so that standard output holds the
# viewer's own lines alone.
build_quorvel "$here" quorvel quorvel-prep make_cloud >&2

if [ $# -gt 0 ]; then
  exec "$here/build/quorvel-prep" --show "$@"
fi
# The demo: with no argument the viewer reads test_pcd.pcd from where it runs.
cd "$here/build"
[ -f test_pcd.pcd ] || ./make_cloud -c test_pcd.pcd 200000
exec ./quorvel
