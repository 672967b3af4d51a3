#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Soak: runs the viewer on a virtual X server for SECONDS (default 600)
# under continuous random input (left drags, right drags, h), samples its
# resident memory every second, and fails when it grew by 1 MiB or more
# after the warm-up.
#   fuzz/memory_soak.sh [SECONDS] [BUILD_DIR]     (BUILD_DIR default: build)
# Growth is the lowest sample of the last 10 s minus the highest of the
# 10 s right after the warm-up (a tenth of the run, at least 20 s), so
# that a steady climb counts and the allocator's to and fro does not.
# SOAK_LOG=FILE keeps every sample ("second kib").
set -euo pipefail
seconds=${1:-600}
build=$(cd "${2:-$(dirname "$0")/../build}" && pwd)
# On an X server of its own, whatever DISPLAY says.
if [ -z "${QUORVEL_OWN_X:-}" ]; then
  exec "$(dirname "$0")/../testing/own_x.sh" "$0" "$seconds" "$build"
fi
warmup=$(( seconds / 10 > 20 ? seconds / 10 : 20 ))
[ "$seconds" -ge $(( warmup + 20 )) ] || { echo "soak: run at least $(( warmup + 20 )) s"; exit 2; }

work=$(mktemp -d /tmp/quorvel-soak-XXXXXX)
pids=()
cleanup() {  # input first, then the viewer
  for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
"$build/make_cloud" -c "$work/cloud.pcd" 100000

"$build/quorvel" "$work/cloud.pcd" > "$work/out.txt" & viewer=$!; pids+=($viewer)
win=$(timeout 30 xdotool search --sync --onlyvisible --name "^3D Ostravine$" 2>/dev/null | head -1) || true
[ -n "$win" ] || { echo "soak: no window within 30 s"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"   # X Y WIDTH HEIGHT

# The input: a random drag with the left or the right button, or h.
(
  RANDOM=$$
  while :; do
    case $(( RANDOM % 5 )) in
      0) xdotool key --window "$win" h 2>/dev/null ;;
      *) b=$(( RANDOM % 2 ? 1 : 3 ))
         args=(mousemove $(( X + RANDOM % WIDTH )) $(( Y + RANDOM % HEIGHT )) mousedown $b)
         for _ in 1 2 3 4 5 6 7 8; do
           args+=(mousemove $(( X + RANDOM % WIDTH )) $(( Y + RANDOM % HEIGHT )) sleep 0.02)
         done
         xdotool "${args[@]}" mouseup $b 2>/dev/null ;;
    esac
  done
) & pids+=($!)

samples=()
for s in $(seq 1 "$seconds"); do
  sleep 1
  kib=$(awk '/^VmRSS/ {print $2}' "/proc/$viewer/status" 2>/dev/null) || { echo "soak: the viewer ended at ${s} s"; exit 1; }
  samples+=("$kib")
  [ -z "${SOAK_LOG:-}" ] || echo "$s $kib" >> "$SOAK_LOG"
done

after=("${samples[@]:$warmup:10}")
last=("${samples[@]: -10}")
high=$(printf '%s\n' "${after[@]}" | sort -n | tail -1)
low=$(printf '%s\n' "${last[@]}" | sort -n | head -1)
peak=$(printf '%s\n' "${samples[@]}" | sort -n | tail -1)
grow=$(( low - high ))
echo "soak: ${seconds} s, warm-up ${warmup} s; VmRSS first ${samples[0]} KiB, after warm-up up to ${high} KiB, end at least ${low} KiB, peak ${peak} KiB; growth ${grow} KiB"
[ "$grow" -lt 1024 ] || { echo "soak: resident memory grew by 1 MiB or more"; exit 1; }
