#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds the three programs (quorvel, quorvel-prep
# and make_cloud) with the build's progress shown, and opens the viewer on
# FILE (a name taken from where run.sh was started), or on a demo cloud
# written into build/ when no FILE is given. Later arguments go to the
# viewer as they are.
#   ./run.sh [FILE.pcd [GLUT options...]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/deps.sh"
need_packages build
# The progress goes to standard error, so that standard output holds the
# viewer's own lines alone.
build_quorvel "$here" quorvel quorvel-prep make_cloud >&2

if [ $# -gt 0 ]; then
  exec "$here/build/quorvel" "$@"
fi
# The demo: with no argument the viewer reads test_pcd.pcd from where it runs.
cd "$here/build"
[ -f test_pcd.pcd ] || ./make_cloud -c test_pcd.pcd 200000
exec ./quorvel
