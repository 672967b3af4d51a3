#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# quorvel-thumbnail as the desktop runs it:
#   - the size of the PNG for each -s, and the usage errors;
#   - hostile and unreadable files refused with status 1, nothing written
#     and a thumbnail already at OUT left as it was;
#   - inside a bubblewrap sandbox as GNOME's thumbnailers run (the input
#     read-only, only the output's folder writable, no network, no
#     display, a private /tmp, the environment cleared);
#   - tumblerd on a session bus of the test's own, asked over D-Bus,
#     through this build installed in a scratch folder: the PNG in
#     $XDG_CACHE_HOME/thumbnails/normal/ under the MD5 of the file's URI.
#   thumbnail/thumbnail_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
thumb=$build/quorvel-thumbnail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-thumbnail-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
failures=0
bad() { echo "FAIL $*"; failures=$((failures + 1)); }
fail() { echo "thumbnail_test.sh: $*" >&2; exit 1; }
size_of() { identify -format '%wx%h' "$1"; }
# The count of pixels of a PNG that are not black.
lit() { convert "$1" -colorspace gray -threshold 0 -format '%[fx:int(mean*w*h+0.5)]' info:; }

f=$dir/files
mkdir -p "$f"
"$build/make_cloud" -c "$f/cloud.pcd" 20000 >/dev/null
"$build/make_cloud" "$f/plain.pcd" 20000 >/dev/null
printf 'ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n1 1 0 255 255 0\n' >"$f/mesh.ply"

echo "== sizes"
while IFS='|' read -r args want; do
  rm -f "$dir/t.png"
  # shellcheck disable=SC2086  # the arguments are words
  "$thumb" $args "$f/cloud.pcd" "$dir/t.png" || { bad "$args: status $?"; continue; }
  got=$(size_of "$dir/t.png")
  [ "$got" = "$want" ] && echo "ok   ${args:-(no -s)}: $got" || bad "${args:-(no -s)}: $got, $want expected"
done <<'CASES'
-s 128|128x96
-s128|128x96
-s 256|256x192
-s 1|1x1
-s 4096|4096x3072
CASES
# The cloud is drawn, in colour and plain, and a point of one pixel in
# the frame is still there in the thumbnail: between so many lit pixels
# and so many (of 256 x 192 = 49152).
while read -r cloud least most; do
  "$thumb" "$f/$cloud" "$dir/$cloud.png" || bad "$cloud: status $?"
  [ "$(size_of "$dir/$cloud.png")" = 256x192 ] || bad "$cloud: not 256x192 without -s"
  pixels=$(lit "$dir/$cloud.png")
  [ "$pixels" -ge "$least" ] && [ "$pixels" -le "$most" ] && echo "ok   $cloud: $pixels pixels lit" ||
    bad "$cloud: $pixels pixels lit, $least to $most expected"
done <<'CASES'
cloud.pcd 2000 30000
plain.pcd 2000 30000
CASES
# Four points of one pixel each, one of them yellow, a colour that the
# axes and the camera box do not have.
"$thumb" "$f/mesh.ply" "$dir/mesh.ply.png" || bad "mesh.ply: status $?"
yellow=$(convert "$dir/mesh.ply.png" -fill black +opaque 'rgb(255,255,0)' -colorspace gray \
  -threshold 0 -format '%[fx:int(mean*w*h+0.5)]' info:)
[ "$yellow" -ge 1 ] && echo "ok   mesh.ply: its yellow point is in the thumbnail ($yellow pixels)" ||
  bad "mesh.ply: no yellow point in the thumbnail"

# An empty file at OUT is the caller's placeholder, read back through
# the descriptor it holds (as tumbler does): the PNG goes into it.
: >"$dir/held.png"
exec 3<"$dir/held.png"
"$thumb" -s 128 "$f/cloud.pcd" "$dir/held.png" || bad "into a placeholder: status $?"
cat <&3 >"$dir/read-back.png"
exec 3<&-
"$thumb" -s 128 "$f/cloud.pcd" "$dir/fresh.png"
cmp -s "$dir/read-back.png" "$dir/fresh.png" && echo "ok   a placeholder held open gets the PNG" ||
  bad "the PNG read back through the placeholder's descriptor is not the thumbnail"

# Nothing written but the PNG: Mesa's shader cache stays out of the
# user's cache folder.
mkdir -p "$dir/home/cache"
HOME=$dir/home XDG_CACHE_HOME=$dir/home/cache "$thumb" -s 128 "$f/cloud.pcd" "$dir/cached.png" ||
  bad "with a cache folder: status $?"
left=$(find "$dir/home" -mindepth 1 -not -path "$dir/home/cache")
[ -z "$left" ] && echo "ok   nothing written into the cache folder" ||
  bad "written beside the PNG: $(echo "$left" | head -3)"

echo "== usage errors"
# Worded as every program's refusals are (cli.h): the option as written.
while IFS='|' read -r args says; do
  set +e
  # shellcheck disable=SC2086
  "$thumb" $args >/dev/null 2>"$dir/err"
  status=$?
  set -e
  says=${says# }
  if [ "$status" -ne 2 ]; then
    bad "'$args': status $status, 2 expected"
  elif ! head -1 "$dir/err" | grep -F -- "quorvel-thumbnail: $says" >/dev/null; then
    bad "'$args': '$(head -1 "$dir/err")', not '$says'"
  else
    echo "ok   '$args': status 2, $says"
  fi
done <<CASES
-s 0 $f/cloud.pcd $dir/u.png| -s takes a size of 1 to 4096 pixels, not '0'
-s 4097 $f/cloud.pcd $dir/u.png| -s takes a size of 1 to 4096 pixels, not '4097'
-s 12x $f/cloud.pcd $dir/u.png| -s takes a size of 1 to 4096 pixels, not '12x'
-s| -s needs a value
$f/cloud.pcd| expected IN and OUT.png
-x $f/cloud.pcd $dir/u.png| unknown option -x
--size=9 $f/cloud.pcd $dir/u.png| unknown option --size=9
CASES
[ ! -e "$dir/u.png" ] || bad "a usage error wrote a file"

echo "== hostile and unreadable files"
printf 'not a cloud\n' >"$f/text.pcd"
head -c 300 "$f/cloud.pcd" >"$f/short.pcd"
printf 'ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\nend_header\n' >"$f/huge.ply"
printf '# .PCD v0.7\nVERSION 0.7\nFIELDS a b\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\nWIDTH 1\nHEIGHT 1\nPOINTS 1\nDATA ascii\n1 2\n' >"$f/nocoords.pcd"
mkfifo "$f/fifo.pcd"
mkdir "$f/folder.pcd"
cp "$dir/cloud.pcd.png" "$dir/old.png"
for input in text.pcd short.pcd huge.ply nocoords.pcd fifo.pcd folder.pcd missing.pcd /dev/zero; do
  [ "${input#/}" != "$input" ] || input=$f/$input
  : >"$dir/empty.png"
  for out in "$dir/new.png" "$dir/old.png" "$dir/empty.png"; do
    before=$({ md5sum <"$out"; } 2>/dev/null || true)
    set +e
    timeout 20 "$thumb" "$input" "$out" >/dev/null 2>"$dir/err"
    status=$?
    set -e
    after=$({ md5sum <"$out"; } 2>/dev/null || true)
    if [ "$status" -eq 1 ] && [ "$before" = "$after" ] && [ -s "$dir/err" ]; then
      echo "ok   $(basename "$input") -> $(basename "$out"): status 1, $(basename "$out") as it was: $(cat "$dir/err")"
    else
      bad "$(basename "$input") -> $(basename "$out"): status $status, $(basename "$out") changed or no reason"
    fi
  done
done
# A folder it may not write: the reason, and nothing left behind.
mkdir "$dir/locked"
chmod 555 "$dir/locked"
if [ "$(id -u)" -ne 0 ]; then
  set +e; "$thumb" "$f/cloud.pcd" "$dir/locked/t.png" 2>/dev/null; status=$?; set -e
  [ "$status" -eq 1 ] && [ -z "$(ls -A "$dir/locked")" ] || bad "a read-only folder: status $status"
fi
# Past the limit on a file's size: a failed write (EFBIG) with its
# reason, not the signal SIGXFSZ, and nothing left behind.
mkdir "$dir/limited"
set +e
(ulimit -f 8; exec "$thumb" -s 2048 "$f/cloud.pcd" "$dir/limited/t.png") 2>"$dir/err"
status=$?
set -e
if [ "$status" -eq 1 ] && grep -F "File too large" "$dir/err" >/dev/null && [ -z "$(ls -A "$dir/limited")" ]; then
  echo "ok   past the limit on a file's size: status 1, nothing left"
else
  bad "past the limit on a file's size: status $status, $(cat "$dir/err"), left: $(ls -A "$dir/limited")"
fi
leftover=$(find "$dir" -name '*.part*' -o -name '.*.png.*')
[ -z "$leftover" ] || bad "temporary files left: $leftover"

echo "== large files, within 256 MiB"
# Made here, not stored: a street scan of 10^7 points as binary PCD
# (sampled while it is read), a LAS file of 2x10^6 points (sampled), and
# the scan's points as ascii PCD (refused by their count, before anything
# is set aside). Each run's peak is measured by GNU time.
"$build/make_scan" -f binary "$f/big.pcd" 10000000 >/dev/null
"$build/make_las" -v 4 -f 3 "$f/big.las" 2000000 >/dev/null
"$build/make_scan" -f ascii "$f/big-ascii.pcd" 2000000 >/dev/null
limit_kib=$((256 * 1024))
# The sanitizers' own bookkeeping alone passes the bound: 3 times it there.
if ldd "$thumb" | grep libasan >/dev/null; then limit_kib=$((3 * limit_kib)); fi
while read -r input want; do
  set +e
  /usr/bin/time -f %M -o "$dir/peak" "$thumb" "$f/$input" "$dir/big.png" 2>"$dir/err" >/dev/null
  status=$?
  set -e
  peak=$(tail -1 "$dir/peak")
  if [ "$status" -ne "$want" ]; then
    bad "$input: status $status, $want expected: $(cat "$dir/err")"
  elif [ "$peak" -gt "$limit_kib" ]; then
    bad "$input: a peak of $peak KB, above $((limit_kib / 1024)) MiB"
  else
    echo "ok   $input: status $status, a peak of $((peak / 1024)) MiB"
  fi
done <<'CASES'
big.pcd 0
big.las 0
big-ascii.pcd 1
CASES
grep -q "more than the 500000 points or 64 MiB read for a picture of it" "$dir/err" ||
  bad "big-ascii.pcd: not refused for its size: $(cat "$dir/err")"
rm -f "$f"/big*

echo "== in a bubblewrap sandbox"
box=$dir/box
mkdir -p "$box/out"
sandbox() {
  local args=(--ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64
    --symlink usr/bin /bin --symlink usr/sbin /sbin --proc /proc --dev /dev --tmpfs /tmp
    --ro-bind "$thumb" "$thumb" --ro-bind "$1" "$1" --bind "$box/out" "$box/out"
    --unshare-all --die-with-parent --new-session --clearenv --setenv PATH /usr/bin)
  # The sanitizer build's settings and its leak suppressions go in too.
  local v supp
  for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS LD_PRELOAD; do
    [ -z "${!v:-}" ] || args+=(--setenv "$v" "${!v}")
  done
  supp=$(sed -n 's/.*suppressions=\([^:]*\).*/\1/p' <<<"${LSAN_OPTIONS:-}")
  [ -z "$supp" ] || args+=(--ro-bind "$supp" "$supp")
  bwrap "${args[@]}" "$thumb" -s 128 "$1" "$2"
}
# Inside a chroot, or where the kernel gives no user namespaces, bwrap
# cannot make a sandbox at all: then there is nothing to try here.
if ! why=$(bwrap --ro-bind / / --unshare-all true 2>&1); then
  echo "skip the sandbox: bwrap cannot make one on this machine: $why"
else
sandbox "$f/cloud.pcd" "$box/out/t.png" || bad "in the sandbox: status $?"
"$thumb" -s 128 "$f/cloud.pcd" "$dir/outside.png"
cmp -s "$box/out/t.png" "$dir/outside.png" && echo "ok   the sandbox's thumbnail is the one drawn outside it" ||
  bad "the thumbnail drawn in the sandbox differs from the one drawn outside"
set +e; sandbox "$f/text.pcd" "$box/out/bad.png" 2>/dev/null; status=$?; set -e
[ "$status" -eq 1 ] && [ ! -e "$box/out/bad.png" ] && echo "ok   a hostile file in the sandbox: status 1, no file" ||
  bad "a hostile file in the sandbox: status $status"
[ -z "$(ls -A "$box/out" | grep -v '^t.png$')" ] || bad "the sandbox left files: $(ls -A "$box/out")"
fi

echo "== tumblerd on a session bus of the test's own"
prefix=$dir/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
tumblerd=$(ls /usr/lib/*/tumbler-1/tumblerd | head -1)
[ -x "$tumblerd" ] || fail "no tumblerd (package tumbler)"
cp "$f/cloud.pcd" "$f/street scan.pcd"
PATH="$prefix/bin:/usr/bin:/bin" XDG_DATA_HOME="$dir/home" XDG_DATA_DIRS="$prefix/share:/usr/share" \
  XDG_CACHE_HOME="$dir/cache" XDG_CONFIG_HOME="$dir/home/config" HOME="$dir/home" \
  dbus-run-session -- bash -c '
    set -euo pipefail
    "$0" 2>"$1/tumblerd.log" &
    server=$!
    trap "kill $server 2>/dev/null || true" EXIT
    for _ in $(seq 100); do
      gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.thumbnails.Thumbnailer1 2>/dev/null |
        grep -q true && break
      sleep 0.1
    done
    uri=$(python3 -c "import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())" "$2")
    gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
      --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
      --method org.freedesktop.thumbnails.Thumbnailer1.Queue \
      "[\"$uri\"]" "[\"application/x-pcd\"]" normal default 0 >/dev/null
    png=$XDG_CACHE_HOME/thumbnails/normal/$(printf %s "$uri" | md5sum | cut -d" " -f1).png
    for _ in $(seq 300); do [ -s "$png" ] && break; sleep 0.1; done
    [ -s "$png" ] || { echo "no $png; tumblerd said:"; cat "$1/tumblerd.log"; exit 1; }
    echo "$uri" >"$1/tumbler.uri"
    cp "$png" "$1/tumbler.png"
  ' "$tumblerd" "$dir" "$f/street scan.pcd" 2> >(grep -v 'Failed to set fd limit' >&2) ||
  bad "tumblerd made no thumbnail"
if [ -s "$dir/tumbler.png" ]; then
  size=$(size_of "$dir/tumbler.png")
  uri=$(identify -format '%[Thumb::URI]' "$dir/tumbler.png")
  [ "$size" = 128x96 ] && [ "$uri" = "$(cat "$dir/tumbler.uri")" ] &&
    echo "ok   tumblerd: $size, Thumb::URI $uri" || bad "tumblerd's thumbnail: $size, Thumb::URI '$uri'"
  "$thumb" -s 128 "$f/cloud.pcd" "$dir/direct.png"
  [ "$(compare -metric AE "$dir/tumbler.png" "$dir/direct.png" null: 2>&1)" = 0 ] &&
    echo "ok   tumblerd's thumbnail is quorvel-thumbnail's, pixel for pixel" ||
    bad "tumblerd's thumbnail differs from quorvel-thumbnail -s 128"
fi
[ "$failures" -eq 0 ] || fail "$failures cases failed"
