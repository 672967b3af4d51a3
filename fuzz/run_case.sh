#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs both programs that read clouds on one case of the table and checks
# what they did.
#   run_case.sh QUORVEL QUORVEL_PREP CASES NAME
# The viewer runs without a display, so a window that should not open
# fails loudly in freeglut instead of appearing; it must print exactly the
# expected lines, end with status 1, and give the row's reason on standard
# error. The converter must end with the expected status and, when it
# refuses the file, give its reason (the viewer's unless the row names
# another). Either fails on a signal, a sanitizer report, more than 10 s,
# more than 64 KiB on standard error, a peak of more than 128 MiB plus 4
# times the size of the input (three times that in a build with
# AddressSanitizer), or any byte on standard output or error that a
# terminal would take as a control: C0 but newline, DEL, C1, or bytes
# that are not UTF-8.
set -uo pipefail
quorvel=$1 prep=$2 cases=$3 name=$4
[[ $quorvel == /* ]] || quorvel=$PWD/$quorvel
[[ $prep == /* ]] || prep=$PWD/$prep
corpus=$(cd "$(dirname "$cases")" && pwd)/corpus
row=$(grep -E "^$name +\|" "$cases") || { echo "no case $name in $cases"; exit 2; }
column() { echo "$row" | cut -d'|' -f"$1" | sed 's/^ *//; s/ *$//'; }
input=$(column 2) expected=$(column 3) prep_status=$(column 4)
reason=$(column 5) prep_reason=$(column 6)
[ -n "$reason" ] || { echo "case $name gives no reason"; exit 2; }
[ -n "$prep_reason" ] || prep_reason=$reason

scratch=$(mktemp -d /tmp/quorvel-case-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The bytes of a control sequence, as printf %b reads them: escape, a
# title set through OSC, a colour through CSI, bell, NUL, carriage
# return, newline, CSI as a C1 control in UTF-8 and raw, and bytes that
# are not UTF-8 (a lone continuation byte, an overlong slash).
sequence() {
  case $1 in
    esc) echo '\033' ;;      osc) echo '\033]0;owned\007' ;;  csi) echo '\033[31m' ;;
    bel) echo '\007' ;;      nul) echo '\000' ;;               cr) echo '\r' ;;
    newline) echo '\n' ;;    c1) echo '\302\233' ;;           c1raw) echo '\233' ;;
    badutf8) echo '\200\300\257' ;;
    *) echo "unknown sequence $1" >&2; exit 2 ;;
  esac
}

# @control:PLACE:SEQ, a file holding the sequence where a program quotes
# or prints the file's text: a header word, a field name, an ascii value,
# a PLY keyword or property name, or the file's own name (the file then
# is fields5.pcd, which the viewer refuses with a hint naming it).
control_file() {
  local place=${1%%:*} seq; seq=$(sequence "${1#*:}")
  file=$scratch/control.pcd
  case $place in
    header) printf "FIELDS x y z\n${seq}WORD 1\nPOINTS 1\nDATA ascii\n" > "$file" ;;
    field)  printf "FIELDS x y z${seq}\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n" > "$file" ;;
    value)  printf "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 ${seq}2 3\n" > "$file" ;;
    plyword) file=$scratch/control.ply
            printf "ply\nformat ascii 1.0\nelement vertex 1\n${seq}property float x\nend_header\n1\n" > "$file" ;;
    plyname) file=$scratch/control.ply
            printf "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x${seq}\nend_header\n1\n" > "$file" ;;
    name)   file="$scratch/$(printf "a${seq}b")_.pcd"; cp "$corpus/fields5.pcd" "$file" ;;
    *) echo "unknown place $place"; exit 2 ;;
  esac
}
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
  @longfield:*) # a field name of BYTES bytes
               file=$scratch/longfield.pcd
               { printf 'FIELDS x y '; head -c "${input#@longfield:}" /dev/zero | tr '\0' n
                 printf '\nPOINTS 1\nDATA ascii\n1 2 3\n'; } > "$file" ;;
  @longline:*) # one ascii line of MB megabytes of values for a point of 3
               file=$scratch/longline.pcd
               { printf 'FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1000000\nDATA ascii\n'
                 yes '0' | head -c $((${input#@longline:} << 20)) | tr '\n' ' '; echo; } > "$file" ;;
  @control:*)  control_file "${input#@control:}" ;;
  /*)          file=$input ;;
  *)           file=$corpus/$input ;;
esac
size=0
[ -f "$file" ] && size=$(stat -c %s "$file")
limit_kib=$(( 131072 + 4 * size / 1024 ))
# AddressSanitizer's own bookkeeping triples the memory of a build with it.
if ldd "$quorvel" | grep libasan >/dev/null; then limit_kib=$(( 3 * limit_kib )); fi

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
  for stream in out.txt err.txt; do
    if LC_ALL=C grep -a -q -P '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$stream" ||
       ! iconv -f UTF-8 -t UTF-8 "$stream" > /dev/null 2>&1; then
      echo "$label: a control or a byte that is not UTF-8 in $stream:"; od -c "$stream" | head -20; fail=1
    fi
  done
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
grep -a -q -F -- "$reason" err.txt || { echo "quorvel: not the reason \"$reason\":"; head -c 2000 err.txt; fail=1; }
viewer_rss=$rss

if [[ $input == @longname:* ]]; then
  out=out.pcd  # the converter's own file name stays short
else
  out=$scratch/out.pcd
fi
run quorvel-prep "$prep" "$file" "$out"
[ "$status" -eq "$prep_status" ] || { echo "quorvel-prep: status $status, expected $prep_status:"; head -c 2000 err.txt; fail=1; }
[ "$status" -eq 0 ] || grep -a -q -F -- "$prep_reason" err.txt ||
  { echo "quorvel-prep: not the reason \"$prep_reason\":"; head -c 2000 err.txt; fail=1; }

[ $fail -eq 0 ] && echo "ok: $name (peak ${viewer_rss} and ${rss} KiB)"
exit $fail
