#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Makes the Debian package with cpack -G DEB, from an empty build folder
# (build-deb/, tests off) or from the one --build names as it is
# configured (.ci/run's Release build, shared with the bench smoke), then
# checks it:
#   - dpkg-deb --info: name, version (as CMakeLists.txt says), section,
#     maintainer, and dependencies found from the binaries, none of them a
#     -dev package;
#   - dpkg-deb --contents: exactly the programs, their manual pages and the
#     copyright and changelog, each program stripped and named in the
#     description and the changelog;
#   - the desktop entry valid, the icons of their sizes, and the folders
#     of the MIME types, desktop entries and icons watched by the triggers
#     of Debian's packages, so that the package needs no script;
#   - lintian: no error and no warning;
#   - each manual page renders without a warning (man -l, groff -ww);
#   - the packaged programs run: make_cloud writes a cloud that quorvel
#     reads, up to the point where it needs a display.
# Prints the package's path last; non-zero on any failure.
#   packaging/check.sh [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages build package

fail() { echo "packaging/check.sh: $*" >&2; exit 1; }
case "${1:-}" in
  "") build=build-deb
      rm -rf "$build"
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF >/dev/null ;;
  --build) [ -f "${2:-}/CMakeCache.txt" ] || fail "--build takes a configured build folder"
           build=$2 ;;
  *) echo "usage: packaging/check.sh [--build DIR]" >&2; exit 2 ;;
esac

echo "== building the package in $build/"
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/quorvel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorvel ] || fail "Package is not quorvel"
[ "$(field Version)" = "$version" ] || fail "Version is not $version"
[ "$(field Section)" = graphics ] || fail "Section is not graphics"
field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "Maintainer is not 'Name <address>'"
depends=$(field Depends)
for lib in libc6 libpcl-io libglut libglu1 libdbus-1-3 libosmesa6 libpng16; do
  grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
! grep -Eq -- '-dev\b' <<<"$depends" || fail "Depends names a -dev package: $depends"

echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb"
# Every page in man/ is a program's: its page and its binary are packaged.
expected=(./usr/share/doc/quorvel/changelog.gz ./usr/share/doc/quorvel/copyright)
# The desktop's files: the MIME types, the desktop entry, the icon as SVG
# and rendered to PNG, the thumbnailer's entry.
desktop_files=(./usr/share/mime/packages/quorvel.xml ./usr/share/applications/quorvel.desktop
  ./usr/share/icons/hicolor/scalable/apps/quorvel.svg ./usr/share/thumbnailers/quorvel.thumbnailer)
for size in 16 24 32 48 64 128 256; do
  desktop_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png")
done
expected+=("${desktop_files[@]}")
for page in man/*.1; do
  name=$(basename "$page" .1)
  expected+=("./usr/bin/$name" "./usr/share/man/man1/$name.1.gz")
done
found=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$found" = "$want" ] || fail "files differ from the expected ones:
$(diff <(echo "$want") <(echo "$found") || true)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"
for bin in "$root"/usr/bin/*; do
  ! readelf -S "$bin" | grep -Eq '\.(debug_|symtab)' || fail "$bin is not stripped"
done
# The description and the changelog name every program packaged, each as
# a word of its own (quorvel-prep is not quorvel).
description=$(field Description)
changelog=$(zcat "$root/usr/share/doc/quorvel/changelog.gz")
for page in man/*.1; do
  name=$(basename "$page" .1)
  word="(^|[^[:alnum:]_-])$name([^[:alnum:]_-]|\$)"
  grep -Eq -- "$word" <<<"$description" || fail "the package description does not name $name"
  grep -Eq -- "$word" <<<"$changelog" || fail "the changelog does not name $name"
done
echo "the description and the changelog name every program"

echo "== the desktop's files"
desktop-file-validate "$root/usr/share/applications/quorvel.desktop"
for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done
# The package runs no maintainer script: Debian's packages that keep the
# MIME, desktop and icon caches watch these folders with file triggers.
for folder in /usr/share/mime/packages /usr/share/applications /usr/share/icons/hicolor; do
  watcher=$(grep -lx "interest-noawait $folder" /var/lib/dpkg/info/*.triggers) ||
    fail "no installed package has a trigger on $folder"
  echo "$folder: updated by the trigger of $(basename "${watcher%%.triggers*}")"
done
! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'postinst|postrm|triggers' ||
  fail "the package has maintainer scripts or triggers of its own"

echo "== lintian"
# Every check that applies to a binary package runs; none needs silencing.
lintian --fail-on error,warning "$deb"

echo "== manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .gz)
  cmp -s <(zcat "$page") "man/$name" || fail "$name differs from man/$name"
  # man -l as lintian runs it, then groff with every warning.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  warnings+=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$name: $warnings"
  echo "$name: no warning"
done

echo "== the packaged programs"
"$root/usr/bin/make_cloud" -c "$root/cloud.pcd" 1000
set +e
summary=$(env -u DISPLAY "$root/usr/bin/quorvel" "$root/cloud.pcd" 2>/dev/null)
status=$?
set -e
[ "$status" -eq 1 ] || fail "quorvel without a display: status $status, 1 expected"
[ "$summary" = "Loaded 1000 data points 
in a data vector of 1000 x 1
with the following fields: x y z rgb
Fields in cloudmsg  4 " ] || fail "quorvel printed: $summary"
echo "make_cloud wrote a cloud, quorvel read it and stopped at the display"

echo "== package ok: $deb"
