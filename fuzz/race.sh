#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Races against the loader. While the viewer loads NAME, another process
# renames other files over NAME, back and forth, or cuts the file short
# and lengthens it again, with pauses of varied length between its moves:
#   overflow  a header that PCL takes and the loader does not (COUNT after
#             POINTS: PCL's ascii reader writes far past its buffer);
#   fifo      a FIFO, which blocks whoever opens it to read (renamed over
#             an ascii file, whose body is read after its header);
#   huge      a header without a body that claims 3.5 x 10^8 points;
#   cut       the file itself, cut to 100 kB and grown back in place.
# Each run must end with status 1 (no display is set, so a loaded cloud
# ends in freeglut) within 20 s, print "test error" or the summary of the
# file it started with and nothing else, and stay under 256 MiB.
#   fuzz/race.sh QUORVEL MAKE_CLOUD
set -uo pipefail
quorvel=$1 make_cloud=$2
[[ $quorvel == /* ]] || quorvel=$PWD/$quorvel
[[ $make_cloud == /* ]] || make_cloud=$PWD/$make_cloud
scratch=$(mktemp -d /tmp/quorvel-race-XXXXXX)
mover=
trap '[ -z "$mover" ] || kill "$mover" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch"

"$make_cloud" binary.pcd 2000000 > /dev/null && "$make_cloud" -f ascii ascii.pcd 100000 > /dev/null ||
  exit 2
summary() { printf 'Loaded %d data points \nin a data vector of %d x 1\nwith the following fields: x y z\nFields in cloudmsg  3 \n' "$1" "$1"; }
{ printf 'VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 1\nHEIGHT 1\nPOINTS 1\nCOUNT 1 1 100000\nDATA ascii\n'
  seq 100002 | tr '\n' ' '; echo; } > overflow.pcd
mkfifo fifo.pcd
printf 'VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 350000000\nHEIGHT 1\nPOINTS 350000000\nDATA binary\n' > huge.pcd

# mover KIND GOOD PAUSE: moves things under name.pcd until killed, resting
# up to PAUSE seconds (at random) after each move.
mover() {
  perl -e '
    my ($kind, $good, $pause) = @ARGV;
    my $full = -s $good;
    sub rest { select(undef, undef, undef, rand($pause)) }
    while (1) {
      if ($kind eq "cut") {
        truncate "name.pcd", 100000; rest; truncate "name.pcd", $full; rest;
      } else {
        for my $f ($good, "$kind.pcd") {
          unlink "next.pcd"; link $f, "next.pcd"; rename "next.pcd", "name.pcd"; rest;
        }
      }
    }' "$@" &
  mover=$!
}

fail=0
for kind in overflow fifo huge cut; do
  good=binary.pcd points=2000000
  [ $kind = fifo ] && good=ascii.pcd points=100000
  for pause in 0.0005 0.002 0.005 0.01; do
    rm -f name.pcd next.pcd
    if [ $kind = cut ]; then cp $good name.pcd; else ln $good name.pcd; fi
    mover $kind $good $pause
    env -u DISPLAY -u WAYLAND_DISPLAY timeout -s KILL 20 /usr/bin/time -f %M -o rss.txt \
      "$quorvel" name.pcd > out.txt 2> err.txt
    status=$?
    kill "$mover"; wait "$mover" 2>/dev/null; mover=
    rss=$(tail -1 rss.txt 2>/dev/null)
    what="$kind, pauses up to $pause s: status $status, peak ${rss:-?} KiB"
    if [ $status -ne 1 ] || ! [ "$rss" -lt 262144 ] 2>/dev/null ||
       ! { cmp -s out.txt <(printf 'test error\n') || cmp -s out.txt <(summary $points); } ||
       grep -q -E 'Sanitizer|runtime error' err.txt; then
      echo "FAIL $what"; head -c 2000 out.txt; grep -E 'Sanitizer|runtime error' err.txt | head -3
      fail=1
    else
      echo "ok   $what, $(head -1 out.txt)"
    fi
  done
done
exit $fail
