#!/usr/bin/env bash
# Runs the viewer on one case of the table and checks what it did.
#   run_case.sh QUORVEL CASES NAME
# No display is set, so a window that should not open fails loudly in
# freeglut instead of appearing; the case also fails on a sanitizer
# report, on a hang (20 s) and on a peak of more than 256 MiB.
set -uo pipefail
quorvel=$1 cases=$2 name=$3
[[ $quorvel == /* ]] || quorvel=$PWD/$quorvel
corpus=$(cd "$(dirname "$cases")" && pwd)/corpus
row=$(grep -E "^$name +\|" "$cases") || { echo "no case $name in $cases"; exit 2; }
input=$(echo "$row" | cut -d'|' -f2 | xargs)
expected=$(echo "$row" | cut -d'|' -f3- | sed 's/^ *//; s/ *$//')

scratch=$(mktemp -d /tmp/quorvel-case-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
case $input in
  @missing)    file=$scratch/missing.pcd ;;
  @dir)        file=$scratch ;;
  @fifo)       file=$scratch/fifo.pcd; mkfifo "$file" ;;
  @longname:*) file=$(head -c "${input#@longname:}" /dev/zero | tr '\0' a) ;;
  @unicode:*)  file="$scratch/nuage à points ☁ $name.pcd"; cp "$corpus/${input#@unicode:}" "$file" ;;
  @mbline:*)   file=$scratch/mbline.pcd
               { printf '# '; head -c 1048576 /dev/zero | tr '\0' x; echo
                 cat "$corpus/${input#@mbline:}"; } > "$file" ;;
  /*)          file=$input ;;
  *)           file=$corpus/$input ;;
esac

cd "$scratch"
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 /usr/bin/time -f %M -o rss.txt \
  "$quorvel" "$file" > out.txt 2> err.txt
status=$?
fail=0
if ! cmp -s out.txt <(printf '%b' "$expected"); then
  echo "standard output differs; expected, then got:"
  printf '%b' "$expected" | od -c | tail -5
  od -c out.txt | tail -5
  fail=1
fi
[ "$status" -eq 1 ] || { echo "status $status, expected 1"; fail=1; }
if grep -q -E 'freeglut|Sanitizer|runtime error' err.txt; then
  echo "standard error:"; cat err.txt; fail=1
fi
rss=$(tail -1 rss.txt 2>/dev/null)
[ -n "$rss" ] && [ "$rss" -lt 262144 ] || { echo "peak memory ${rss:-?} KiB"; fail=1; }
[ $fail -eq 0 ] && echo "ok: $name (peak ${rss} KiB)"
exit $fail
