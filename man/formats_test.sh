#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The formats the programs read are one list (cloud_io/formats.cpp), which
# the usage texts print; the pages that name them must name that list:
# the README, and the manual pages of quorvel-prep and quorvel-thumbnail.
#   man/formats_test.sh QUORVEL_PREP QUORVEL_THUMBNAIL SOURCE_DIR
set -euo pipefail
prep=$1 thumb=$2 src=$3
fail() { echo "formats_test.sh: $*" >&2; exit 1; }
# "a PCD, PLY, LAS, LAZ or text file", as quorvel-prep --help says it.
list=$("$prep" --help | sed -n 's/.*the cloud IN (a \(.*\) file)$/\1/p')
[ -n "$list" ] || fail "quorvel-prep --help names no formats"
"$thumb" --help | grep -F "($list)" >/dev/null || fail "quorvel-thumbnail --help does not name $list"
for doc in README.md man/quorvel-prep.1 man/quorvel-thumbnail.1; do
  tr '\n' ' ' <"$src/$doc" | grep -F "$list" >/dev/null || fail "$doc does not name the formats read: $list"
done
echo "ok: the usage texts, the README and the manual pages name $list"
