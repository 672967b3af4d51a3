#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the package on a fresh Debian system as a user would, uses it
# and removes it; run as root in a throw-away system that holds a clone of
# the project with the package beside this script's folder, e.g.
#   FRESH_COPY=build-deb/quorvel_1.0.0_$(dpkg --print-architecture).deb \
#     ../shared/tools/fresh-debian.sh . packaging/fresh-install.sh
# Prints what apt would fetch and install for the package and for the
# build, checks that no -dev package comes with the package, opens the
# installed quorvel on a cloud of the installed make_cloud under Xvfb and
# quits it with q (status 0), then checks that apt-get remove and purge
# leave none of its files and the system as it was before. Non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
export DEBIAN_FRONTEND=noninteractive
fail() { echo "fresh-install.sh: $*" >&2; exit 1; }

debs=(./quorvel_*.deb)
[ -f "${debs[0]}" ] || fail "no quorvel_*.deb in $PWD"
deb=$PWD/${debs[0]#./}

# What apt would do, without doing it: the count of new packages and the
# sizes to fetch and to install.
apt_figures() {
  apt-get install --assume-no "$@" 2>/dev/null |
    grep -E 'newly installed|^Need to get|^After this operation' || true
}

apt-get update -qq
echo "== installed before: $(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages"
echo "== what the build needs ($(quorvel_packages build))"
apt_figures $(quorvel_packages build)
echo "== what $deb needs"
apt_figures "$deb"
echo "== the same without recommended packages"
apt_figures --no-install-recommends "$deb"

# Every path on the system, but for the package manager's own records,
# caches and logs.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) -prune \
    -o -print | sort
}

# First what the package pulls in and what the check itself needs, so
# that the system can be compared path for path before quorvel comes and
# after it is gone.
pulled=$(apt-get install --simulate "$deb" | awk '$1 == "Inst" && $2 != "quorvel" { print $2 }')
apt-get install -y -qq $pulled xvfb xauth xdotool man-db >/dev/null
apt-mark auto $pulled >/dev/null
snapshot >/tmp/before

echo "== apt-get install $deb"
installed=$(apt-get install -y "$deb" 2>&1 | grep -E 'newly installed' || true)
echo "$installed"
grep -q ' 1 newly installed' <<<"$installed" || fail "more than quorvel came in this time"
dev=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" && $2 ~ /-dev$/ { print $2 }')
[ -z "$dev" ] || fail "-dev packages came with it: $dev"
echo "no -dev package on the system; $(dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages now, with xvfb xauth xdotool man-db"
dpkg -L quorvel | tee /tmp/quorvel.files

echo "== the installed programs, on Xvfb"
work=$(mktemp -d)
cd "$work"
make_cloud -c test_pcd.pcd 200000
# The window once mapped, 60 s at most; then q, and the end within 20 s.
cat > run.sh <<'EOF'
quorvel & pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^3D Ostravine$' | head -1)
[ -n "$window" ] || { echo "no window within 60 s"; kill "$pid"; exit 1; }
xdotool key --window "$window" q
timeout 20 tail --pid="$pid" -s 0.1 -f /dev/null || { echo "quorvel still running 20 s after q"; kill "$pid"; exit 1; }
wait "$pid"
EOF
set +e
# A cache folder of its own: what Mesa keeps there belongs to the user,
# not to the package.
XDG_CACHE_HOME=$work/cache xvfb-run -n 70 -s "-screen 0 1280x1024x24 -nolisten tcp" bash run.sh
status=$?
set -e
[ "$status" -eq 0 ] || fail "quorvel ended with status $status after q, 0 expected"
echo "quorvel opened its window and ended with status 0 after q"
cd /
rm -rf "$work"

echo "== man quorvel, man make_cloud"
for page in quorvel make_cloud; do
  man -P cat "$page" 2>&1 | head -4
done

echo "== apt-get remove (and purge)"
apt-get remove -y -qq quorvel >/dev/null
# A package without configuration files is gone after remove; purge is
# for one that left its configuration.
if dpkg-query -W quorvel >/dev/null 2>&1; then
  apt-get purge -y -qq quorvel >/dev/null
fi
! dpkg-query -W quorvel >/dev/null 2>&1 || fail "dpkg still knows quorvel after purge"
left=()
while read -r path; do
  # Folders such as /usr/bin belong to other packages as well.
  [ -d "$path" ] || [ ! -e "$path" ] || left+=("$path")
done </tmp/quorvel.files
[ ! -e /usr/share/doc/quorvel ] || left+=(/usr/share/doc/quorvel)
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
snapshot >/tmp/after
diff /tmp/before /tmp/after || fail "install and remove changed the paths above"
echo "none of its files is left, and no other path changed"
echo "== what apt-get autoremove would now take away"
apt-get autoremove --assume-no 2>/dev/null | grep -E 'to remove|^After this operation' || true
