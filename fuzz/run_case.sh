#!/usr/bin/env bash
# Runs both programs that read clouds on one case of the table and checks
# what they did.
#   run_case.sh QUORVEL QUORVEL_PREP CASES NAME
# The viewer runs without a display, so a window that should not open
# fails loudly in freeglut instead of appearing; it must print exactly the
# expected lines and end with status 1. The converter must end with the
# expected status. Either fails on a signal, a sanitizer report, more
# than 10 s, more than 64 KiB on standard error, or a peak of more than
# 128 MiB plus 4 times the size of the input (three times that in a
# build with AddressSanitizer).
set -uo pipefail
quorvel=$1 prep=$2 cases=$3 name=$4
[[ $quorvel == /* ]] || quorvel=$PWD/$quorvel
[[ $prep == /* ]] || prep=$PWD/$prep
corpus=$(cd "$(dirname "$cases")" && pwd)/corpus
row=$(grep -E "^$name +\|" "$cases") || { echo "no case $name in $cases"; exit 2; }
input=$(echo "$row" | cut -d'|' -f2 | xargs)
expected=$(echo "$row" | cut -d'|' -f3 | sed 's/^ *//; s/ *$//')
prep_status=$(echo "$row" | cut -d'|' -f4 | xargs)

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
  @manyfields:*) # N field names and one SIZE too few
               file=$scratch/many.pcd n=${input#@manyfields:}
               { printf 'FIELDS'; seq -f ' f%.0f' "$n" | tr -d '\n'
                 printf '\nSIZE'; yes ' 4' | head -n $((n - 1)) | tr -d '\n'
                 printf '\nPOINTS 1\nDATA ascii\n'; } > "$file" ;;
  @longline:*) # one ascii line of MB megabytes of values for a point of 3
               file=$scratch/longline.pcd
               { printf 'FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1000000\nDATA ascii\n'
                 yes '0' | head -c $((${input#@longline:} << 20)) | tr '\n' ' '; echo; } > "$file" ;;
  /*)          file=$input ;;
  *)           file=$corpus/$input ;;
esac
size=0
[ -f "$file" ] && size=$(stat -c %s "$file")
limit_kib=$(( 131072 + 4 * size / 1024 ))
# AddressSanitizer's own bookkeeping triples the memory of a build with it.
if ldd "$quorvel" | grep -q libasan; then limit_kib=$(( 3 * limit_kib )); fi

cd "$scratch"
fail=0
# run LABEL COMMAND...: runs it bounded, and checks what every run must meet.
run() {
  local label=$1; shift
  env -u DISPLAY -u WAYLAND_DISPLAY timeout -s KILL 10 /usr/bin/time -f %M -o rss.txt \
    "$@" > out.txt 2> err.txt
  status=$?
  if [ "$status" -gt 128 ]; then
    echo "$label: ended by signal $((status - 128))"; fail=1
  fi
  if grep -a -q -E 'freeglut|Sanitizer|runtime error' err.txt; then
    echo "$label: standard error:"; head -c 4000 err.txt; fail=1
  fi
  [ "$(stat -c %s err.txt)" -le 65536 ] || { echo "$label: $(stat -c %s err.txt) bytes on standard error"; fail=1; }
  rss=$(tail -1 rss.txt 2>/dev/null)
  [[ $rss =~ ^[0-9]+$ ]] && [ "$rss" -le "$limit_kib" ] ||
    { echo "$label: peak memory ${rss:-?} KiB, limit $limit_kib KiB"; fail=1; }
}

run quorvel "$quorvel" "$file"
if ! cmp -s out.txt <(printf '%b' "$expected"); then
  echo "quorvel: standard output differs; expected, then got:"
  printf '%b' "$expected" | od -c | tail -5
  od -c out.txt | tail -5
  fail=1
fi
[ "$status" -eq 1 ] || { echo "quorvel: status $status, expected 1"; fail=1; }
[ "$(wc -l < err.txt)" -le 1 ] || { echo "quorvel: more than one line on standard error:"; head -c 2000 err.txt; fail=1; }
viewer_rss=$rss

if [[ $input == @longname:* ]]; then
  out=out.pcd  # the converter's own file name stays short
else
  out=$scratch/out.pcd
fi
run quorvel-prep "$prep" "$file" "$out"
[ "$status" -eq "$prep_status" ] || { echo "quorvel-prep: status $status, expected $prep_status:"; head -c 2000 err.txt; fail=1; }
[ "$status" -eq 0 ] || [ -s err.txt ] || { echo "quorvel-prep: status $status without a message"; fail=1; }

[ $fail -eq 0 ] && echo "ok: $name (peak ${viewer_rss} and ${rss} KiB)"
exit $fail
