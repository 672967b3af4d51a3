#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Another process cuts the file short or writes into it while a program
# reads it, at the worst moments (change_shim.cpp makes each change just
# before the program's read at that offset). Both programs must refuse a
# file cut short with its reason, go on reading the file they opened when
# another is renamed over its name, and read a compressed body as it was
# checked: a reader that unpacked the sizes written over it would unpack
# 2000 points into a buffer of one. No signal, no sanitizer report.
#   fuzz/change_during_read.sh QUORVEL QUORVEL_PREP MAKE_CLOUD SHIM
set -uo pipefail
quorvel=$(realpath "$1") prep=$(realpath "$2") make_cloud=$(realpath "$3") shim=$(realpath "$4")
scratch=$(mktemp -d /tmp/quorvel-change-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

"$make_cloud" -f binary big.bin.pcd 2000 > /dev/null &&
  "$make_cloud" -f binary_compressed big.lzf.pcd 2000 > /dev/null &&
  "$make_cloud" -f binary_compressed one.lzf.pcd 1 > /dev/null &&
  "$make_cloud" -f ascii big.txt.pcd 20000 > /dev/null || exit 2
body_at() { grep -abo -m1 "^DATA [a-z_]*" "$1" | head -1 | awk -F: -v f="$1" '{ print $1 + length($2) + 1 }'; }
tail -c +$(( $(body_at one.lzf.pcd) + 1 )) one.lzf.pcd | head -c 8 > one.sizes

fail=0
# check NAME SOURCE QUORVEL_OUT PREP_STATUS REASON VAR=VALUE...: runs both
# programs on a fresh copy of SOURCE changed as the variables say.
check() {
  local name=$1 source=$2 want_out=$3 want_prep=$4 reason=$5; shift 5
  local program status
  for program in quorvel quorvel-prep; do
    cp "$source" name.pcd
    printf 'FIELDS x\nPOINTS 0\nDATA ascii\n' > other.pcd
    local cmd=("$quorvel" name.pcd)
    [ $program = quorvel ] || cmd=("$prep" --force name.pcd out.pcd)
    env -u DISPLAY -u WAYLAND_DISPLAY LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" \
      CHANGE_FILE=name.pcd "$@" timeout -s KILL 20 "${cmd[@]}" > out.txt 2> err.txt
    status=$?
    local ok=1
    if [ $program = quorvel ]; then
      [ $status -eq 1 ] && grep -q "^$want_out" out.txt || ok=0
    else
      [ $status -eq "$want_prep" ] || ok=0
    fi
    [ -z "$reason" ] || grep -q -F "$reason" err.txt || ok=0
    cmp -s name.pcd "$source" && ok=0  # the shim must have changed the file
    if grep -q -E 'Sanitizer|runtime error' err.txt; then ok=0; fi
    if [ $ok = 1 ]; then
      echo "ok   $name: $program status $status"
    else
      echo "FAIL $name: $program status $status"; head -c 1500 out.txt; head -c 3000 err.txt; fail=1
    fi
  done
}

bin=$(body_at big.bin.pcd) lzf=$(body_at big.lzf.pcd) txt=$(body_at big.txt.pcd)
check binary_cut_as_its_points_are_read big.bin.pcd "test error" 1 "the file ends inside its points" \
  CHANGE_AT=$bin CHANGE_SKIP=0 CHANGE_CUT=$(( bin + 1000 ))
check compressed_cut_before_its_sizes big.lzf.pcd "test error" 1 "the file ends before its compressed sizes" \
  CHANGE_AT=$lzf CHANGE_SKIP=0 CHANGE_CUT=$(( lzf + 4 ))
check compressed_cut_after_its_sizes big.lzf.pcd "test error" 1 "the file ends inside its compressed body" \
  CHANGE_AT=$lzf CHANGE_SKIP=1 CHANGE_CUT=$(( lzf + 100 ))
check compressed_sizes_rewritten_after_their_check big.lzf.pcd "Loaded 2000 data points " 0 "" \
  CHANGE_AT=$lzf CHANGE_SKIP=1 CHANGE_WITH=one.sizes CHANGE_WRITE_AT=$lzf
check binary_renamed_over_as_its_points_are_read big.bin.pcd "Loaded 2000 data points " 0 "" \
  CHANGE_AT=$bin CHANGE_SKIP=0 CHANGE_RENAME=other.pcd
check ascii_cut_between_two_reads big.txt.pcd "test error" 1 "" \
  CHANGE_AT=$(( txt + 1 )) CHANGE_SKIP=0 CHANGE_CUT=$(( txt + 100000 ))
exit $fail
