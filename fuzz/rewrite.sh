#!/usr/bin/env bash
# Another process writes into a compressed file while the viewer loads it:
# after the viewer's checks, just before PCL's reader reads the body, the
# body of a one-point cloud is written over the sizes that start it
# (rewrite_shim.cpp does the writing at that moment). A PCL that read the
# new sizes would unpack as many points as the header claims into a
# buffer of one point's size. The viewer must read the file as it was
# checked, or refuse it: status 1 (no display is set), the summary of
# 2000 points or "test error", and no sanitizer report.
#   fuzz/rewrite.sh QUORVEL MAKE_CLOUD SHIM
set -uo pipefail
quorvel=$(realpath "$1") make_cloud=$(realpath "$2") shim=$(realpath "$3")
scratch=$(mktemp -d /tmp/quorvel-rewrite-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

"$make_cloud" -f binary_compressed big.pcd 2000 > /dev/null &&
  "$make_cloud" -f binary_compressed one.pcd 1 > /dev/null || exit 2
body_at() { echo $(( $(grep -abo 'DATA binary_compressed' "$1" | cut -d: -f1) + 23 )); }
at=$(body_at big.pcd)
tail -c +$(( $(body_at one.pcd) + 1 )) one.pcd > one.body
cp big.pcd name.pcd

env -u DISPLAY -u WAYLAND_DISPLAY LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" \
  REWRITE_FILE=name.pcd REWRITE_WITH=one.body REWRITE_AT="$at" \
  timeout -s KILL 20 "$quorvel" name.pcd > out.txt 2> err.txt
status=$?

fail=0
cmp -s <(tail -c +$(( at + 1 )) name.pcd | head -c "$(stat -c %s one.body)") one.body ||
  { echo "FAIL the file was not rewritten (status $status)"; fail=1; }
[ $status -eq 1 ] || { echo "FAIL status $status, expected 1"; fail=1; }
summary='Loaded 2000 data points \nin a data vector of 2000 x 1\nwith the following fields: x y z\nFields in cloudmsg  3 \n'
cmp -s out.txt <(printf 'test error\n') || cmp -s out.txt <(printf "$summary") ||
  { echo "FAIL output:"; head -c 2000 out.txt; fail=1; }
if grep -q -E 'Sanitizer|runtime error' err.txt; then
  echo "FAIL a sanitizer report:"; grep -E 'Sanitizer|runtime error|#[0-9] ' err.txt | head -8; fail=1
fi
[ $fail -eq 1 ] || echo "ok   rewritten after the checks: status 1, $(head -1 out.txt)"
exit $fail
