#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# What scripts/deps.sh asks of the machine, on machines it pretends to be:
# each case puts stand-ins for dpkg-architecture, gcc, clang and apt-cache
# (or none) first on PATH and checks the answer or the message.
#   scripts/deps_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/deps.sh"
work=$(mktemp -d /tmp/quorvel-deps-XXXXXX)
trap 'rm -rf "$work"' EXIT
real=$(gcc -print-multiarch)

# tools NAME=OUTPUT ...: a folder of stand-ins, each printing its OUTPUT
# (or failing when OUTPUT is "fail"), beside the few real tools deps.sh
# uses; any other tool is missing there.
tools() {
  local dir t
  dir=$(mktemp -d "$work/bin-XXXXXX")
  for t in cut sed head grep; do ln -s "$(command -v $t)" "$dir/$t"; done
  for t in "$@"; do
    if [ "${t#*=}" = fail ]; then
      printf '#!/bin/sh\nexit 1\n' > "$dir/${t%%=*}"
    else
      printf '#!/bin/sh\necho "%s"\n' "${t#*=}" > "$dir/${t%%=*}"
    fi
    chmod +x "$dir/${t%%=*}"
  done
  echo "$dir"
}

# check NAME FUNCTION WANT_OUT WANT_ERR TOOL=OUTPUT...: FUNCTION's standard
# output must be WANT_OUT and its standard error contain WANT_ERR.
fail=0
check() {
  local name=$1 fn=$2 want_out=$3 want_err=$4 dir out err
  shift 4
  dir=$(tools "$@")
  out=$(PATH=$dir "$fn" 2> "$work/err")
  err=$(cat "$work/err")
  if [ "$out" = "$want_out" ] && [[ $err == *"$want_err"* ]] && { [ -n "$want_err" ] || [ -z "$err" ]; }; then
    echo "ok   $name"
  else
    echo "FAIL $name: printed '$out', said '$err'; expected '$want_out' and '$want_err'"
    fail=1
  fi
}

check "driver on this machine" mesa_software_driver "/usr/lib/$real/dri/swrast_dri.so" "" \
  dpkg-architecture="$real"
check "driver from gcc without dpkg-dev" mesa_software_driver "/usr/lib/$real/dri/swrast_dri.so" "" \
  gcc="$real"
check "driver on another architecture" mesa_software_driver "" \
  "Mesa's software driver is not at /usr/lib/riscv64-linux-gnu/dri/swrast_dri.so (package libgl1-mesa-dri)" \
  dpkg-architecture=riscv64-linux-gnu gcc="$real"
check "driver with no one to ask" mesa_software_driver "" "cannot tell this machine's library folder" \
  dpkg-architecture=fail
check "runtime of the installed clang" clang_runtime_package libclang-rt-16-dev "" \
  clang=16.0.6 apt-cache="  Depends: clang-14"
check "runtime of Debian 12's clang, not installed" clang_runtime_package libclang-rt-14-dev "" \
  apt-cache="  Depends: clang-14"
check "runtime with no clang known" clang_runtime_package "" "cannot tell clang's version" \
  apt-cache=fail

# A fresh machine: nothing installed, and apt knows clang's version only
# after apt-get update. The runtime must still be among what it installs.
dir=$(tools dpkg-query=fail id=0)
cat > "$dir/apt-get" <<EOF
#!/bin/sh
case "\$*" in
  update*) : > "$dir/updated" ;;
  *) echo "\$*" > "$dir/installed" ;;
esac
EOF
cat > "$dir/apt-cache" <<EOF
#!/bin/sh
[ -e "$dir/updated" ] && echo "  Depends: clang-14"
EOF
chmod +x "$dir/apt-get" "$dir/apt-cache"
out=$(PATH=$dir need_packages fuzz 2>&1)
if grep -qw libclang-rt-14-dev "$dir/installed" 2>/dev/null && [ "$out" = "Installing: clang libclang-rt-14-dev time" ]; then
  echo "ok   a fresh machine installs clang with its runtime"
else
  echo "FAIL a fresh machine: printed '$out', installed '$(cat "$dir/installed" 2>/dev/null)'"
  fail=1
fi
exit $fail
