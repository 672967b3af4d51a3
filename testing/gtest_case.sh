#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Runs a GoogleTest program (the command line after this script's name)
# and fails when the program ended before GoogleTest was done with it,
# whatever its exit status: GoogleTest creates the file named by
# TEST_PREMATURE_EXIT_FILE when it starts and removes it once it has
# reported, so the file is left behind by an exit from inside a test.
marker=$(mktemp) || exit 1
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "$1 ended before its tests were done (exit status $status)" >&2
  exit 1
fi
exit "$status"
