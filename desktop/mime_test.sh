#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The cloud types of quorvel.xml as the desktop finds them: a MIME
# database of the test's own, made by update-mime-database from Debian's
# freedesktop.org.xml and quorvel.xml as an installed system has them, and
# each file's type asked of GIO (gio info) and of xdg-mime (which asks
# GIO on a GNOME desktop). Files of each type with and without their
# extension, and a Photo CD file named .pcd, which must keep its type.
#   desktop/mime_test.sh MAKE_CLOUD MAKE_LAS LAS_TO_LAZ
set -euo pipefail
make_cloud=$1 make_las=$2 las_to_laz=$3
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-mime-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "mime_test.sh: $*" >&2; exit 1; }

# A database with the types given (freedesktop.org.xml and the files named).
database() {
  local share=$dir/$1; shift
  mkdir -p "$share/mime/packages"
  cp /usr/share/mime/packages/freedesktop.org.xml "$@" "$share/mime/packages/"
  # It warns that the folder is not among XDG_DATA_DIRS: here it is on purpose.
  update-mime-database "$share/mime" >/dev/null 2>&1 || update-mime-database "$share/mime"
}
database with "$here/quorvel.xml"
database without

f=$dir/files
mkdir -p "$f" "$dir/home"
"$make_cloud" "$f/cloud.pcd" 100 >/dev/null
"$make_cloud" -f ascii "$f/ascii.pcd" 100 >/dev/null
cp "$f/cloud.pcd" "$f/cloud.dat"
cp "$f/cloud.pcd" "$f/cloud"
# A header without the comment line, as some tools write it.
sed 1d "$f/ascii.pcd" >"$f/bare_header"
# A Photo CD image has no magic that shared-mime-info knows: random bytes.
head -c 4096 /dev/urandom >"$f/photo.pcd"
printf 'ply\nformat ascii 1.0\nelement vertex 0\nend_header\n' >"$f/scan.ply"
printf 'ply\nformat ascii 1.0\nelement vertex 0\nend_header\n' >"$f/scan"
printf 'ply\r\nformat ascii 1.0\r\nelement vertex 0\r\nend_header\r\n' >"$f/crlf_scan"
{ printf 'LASF'; head -c 400 /dev/zero; } >"$f/tile.las"
cp "$f/tile.las" "$f/tile"
# A LAS file named .laz is LAZ to the desktop: one glob alone matches its
# name, and shared-mime-info takes a single glob's type without looking
# at the bytes (quorvel-prep, too, takes it for a LAZ file left unmarked).
cp "$f/tile.las" "$f/tile.laz"
# A real LAZ file, from the tests' encoder, named and unnamed; and the
# early LASzip's mark, bit 6 of the format byte, on an unnamed file.
"$make_las" -f 3 "$f/survey.las" 200 >/dev/null
"$las_to_laz" -c 50 "$f/survey.las" "$f/survey.laz"
cp "$f/survey.laz" "$f/survey"
cp "$f/tile.las" "$f/early_laz"
printf '\x43' | dd of="$f/early_laz" bs=1 seek=104 conv=notrunc status=none

# The type of a file as GIO and as xdg-mime see it in database $1: both
# must agree; GIO reads the local file itself, with no session bus.
type_of() {
  local share=$dir/$1 file=$2 gio xdg
  gio=$(env -u DBUS_SESSION_BUS_ADDRESS GIO_USE_VFS=local XDG_DATA_HOME="$dir/home" \
    XDG_DATA_DIRS="$share" gio info "$file" | sed -n 's/^  standard::content-type: //p')
  xdg=$(env -u DBUS_SESSION_BUS_ADDRESS GIO_USE_VFS=local XDG_CURRENT_DESKTOP=GNOME \
    XDG_DATA_HOME="$dir/home" XDG_DATA_DIRS="$share" xdg-mime query filetype "$file")
  [ "$gio" = "$xdg" ] || fail "$file: gio says $gio, xdg-mime says $xdg"
  echo "$gio"
}

failures=0
while read -r file with without; do
  # shellcheck disable=SC2034  # read through ${!db}
  for db in with without; do
    want=${!db}
    got=$(type_of "$db" "$f/$file")
    # "other": any type but the one quorvel.xml gives (the database
    # without it tells text from binary as it sees fit).
    if [ "$got" = "$want" ] || { [ "$want" = other ] && [ "$got" != "$with" ]; }; then
      echo "ok   $db quorvel.xml: $file is $got"
    else
      echo "FAIL $db quorvel.xml: $file is $got, $want expected"
      failures=$((failures + 1))
    fi
  done
done <<'CASES'
cloud.pcd    application/x-pcd      image/x-photo-cd
ascii.pcd    application/x-pcd      image/x-photo-cd
cloud.dat    application/x-pcd      other
cloud        application/x-pcd      other
bare_header  application/x-pcd      other
photo.pcd    image/x-photo-cd       image/x-photo-cd
scan.ply     model/x-ply            other
scan         model/x-ply            other
crlf_scan    model/x-ply            other
tile.las     application/vnd.las    other
tile         application/vnd.las    other
survey.laz   application/vnd.laszip other
survey       application/vnd.laszip other
early_laz    application/vnd.laszip other
tile.laz     application/vnd.laszip other
CASES
[ "$failures" -eq 0 ] || fail "$failures of the cases above failed"
