#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# quorvel-prep --show started from the desktop, where no one reads its
# standard error: its refusals and a viewer that fails are also shown as
# desktop notifications. On a session bus of the test's own
# (dbus-run-session), dbus-monitor captures every call to
# org.freedesktop.Notifications; each case checks whether a Notify call
# came and what it said, the status, and the message on standard error.
# Then buses that never answer or are not there: the program still ends
# at once with its status and message.
#   desktop/notify_test.sh QUORVEL_PREP MAKE_CLOUD
set -euo pipefail
if [ "${1:-}" != --on-bus ]; then
  exec dbus-run-session -- "$0" --on-bus "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
shift
prep=$1 make_cloud=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-notify-test.XXXXXX")
monitor=
listener=
cleanup() {
  [ -z "$monitor" ] || kill "$monitor" 2>/dev/null || true
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 143" TERM INT
fail() { echo "notify_test.sh: $*" >&2; exit 1; }

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" >"$dir/bus.log" &
monitor=$!
for _ in $(seq 100); do [ -s "$dir/bus.log" ] && break; sleep 0.05; done
[ -s "$dir/bus.log" ] || fail "dbus-monitor did not start"

mkdir -p "$dir/files"
esc=$'\e'
hostile="$dir/files/evil${esc}[31m<b>.pcd"
printf 'not a cloud\n' >"$hostile"
"$make_cloud" "$dir/files/good.pcd" 100 >/dev/null

# run NAME -- COMMAND...: runs it with standard error to a file (no
# terminal) and keeps what the bus saw meanwhile in $dir/NAME.bus.
run() {
  local name=$1; shift; shift
  local before start
  before=$(wc -l <"$dir/bus.log")
  start=$(date +%s%N)
  set +e
  "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null
  status=$?
  set -e
  millis=$(( ($(date +%s%N) - start) / 1000000 ))
  # dbus-monitor prints each message whole once it has it.
  sleep 0.3
  tail -n +"$((before + 1))" "$dir/bus.log" >"$dir/$name.bus"
}

failures=0
check() {
  if "$@"; then :; else echo "FAIL $case: $*"; failures=$((failures + 1)); fi
}
says() { grep -qF -- "$2" "$1"; }
no() { ! "$@"; }
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
says_on_terminal() { cat "$dir/$case.err" "$dir/$case.out" | grep -F -- "$1" >/dev/null; }
notified() { grep -q 'member=Notify$' "$dir/$case.bus"; }

# name | command | notified | in the notification | on the terminal (the
# standard error, or with script the terminal that it makes)
while IFS='|' read -r case command want text terminal; do
  case=$(trim "$case") want=$(trim "$want") text=$(trim "$text") terminal=$(trim "$terminal")
  eval "run $case -- $command"
  check [ "$status" -eq 1 ]
  check [ "$millis" -lt 3000 ]
  check says_on_terminal "$terminal"
  if [ "$want" = yes ]; then
    check notified
    check says "$dir/$case.bus" "$text"
    check says "$dir/$case.bus" 'string "quorvel-prep cannot show'
    check says "$dir/$case.bus" 'string "desktop-entry"'
    # No byte of the name reaches the notification raw.
    check no grep -q "$esc" "$dir/$case.bus"
  else
    check no notified
  fi
  echo "done $case: status $status in $millis ms, notified: $(notified && echo yes || echo no)"
done <<'CASES'
hostile-name  | "$prep" --show "$hostile"                           | yes | evil\x1b[31m<b>.pcd: | evil\x1b[31m<b>.pcd:
missing-file  | "$prep" --show "$dir/files/missing.pcd"            | yes | files/missing.pcd: not found | files/missing.pcd: not found
second-of-two | "$prep" --show "$dir/files/good.pcd" "$hostile"    | yes | cannot show evil\x1b[31m<b>.pcd" | evil\x1b[31m<b>.pcd:
viewer-fails  | env -u DISPLAY "$prep" --show "$dir/files/good.pcd" | yes | the viewer quorvel ended with status 1: freeglut | failed to open display
on-a-terminal | env SHELL=/bin/bash script -qec "$(printf '%q ' "$prep" --show "$hostile")" /dev/null | no | | evil\x1b[31m<b>.pcd:
no-show       | "$prep" "$hostile" "$dir/out.pcd"                   | no  | | evil\x1b[31m<b>.pcd:
CASES

# A bus that takes the connection and never answers, and one that is not
# there: no notification can come, and neither may hold the program.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$dir/silent.sock" &
listener=$!
for _ in $(seq 100); do [ -S "$dir/silent.sock" ] && break; sleep 0.05; done
while IFS='|' read -r case address; do
  case=$(trim "$case") address=$(trim "$address")
  run "$case" -- env DBUS_SESSION_BUS_ADDRESS="$address" "$prep" --show "$hostile"
  check [ "$status" -eq 1 ]
  check [ "$millis" -lt 2000 ]
  check says "$dir/$case.err" 'evil\x1b[31m<b>.pcd'
  echo "done $case: status $status in $millis ms"
done <<CASES
silent-bus | unix:path=$dir/silent.sock
no-bus     | unix:path=$dir/nothing.sock
CASES
[ "$failures" -eq 0 ] || fail "$failures checks failed"
