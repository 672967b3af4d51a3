# SPDX-License-Identifier: BSD-3-Clause
# Sourced by run.sh, test.sh and bench/run.sh: installs the Debian
# packages that are missing, through sudo when not root.
#   need_packages build|test|bench|fuzz|package ...
# build: the compilers and libraries (D-Bus for notifications, OSMesa and
# libpng for the thumbnailer), and rsvg-convert for the icon's PNGs;
# test: GoogleTest, the X server and tools the tests drive, and the
# desktop's own tools (the MIME database, gio, xdg-open, a session bus,
# the sandbox and tumblerd that run thumbnailers, script for a terminal);
# node: Node.js and npm, for laz-perf (need_laz_perf asks for them only
# where the commands are missing);
# package: the checks of packaging/check.sh, and the packages whose
# triggers it looks for.
# Nothing here names an architecture or a compiler version: they are asked
# of the machine (clang_runtime_package, mesa_software_driver).
quorvel_packages() {
  case "$1" in
    build) echo cmake g++ make pkg-config libpcl-dev libboost-dev freeglut3-dev libglu1-mesa-dev \
             libdbus-1-dev libosmesa6-dev libpng-dev librsvg2-bin ;;
    test)  echo libgtest-dev libgl1-mesa-dri xvfb xauth libx11-dev libxtst-dev x11-utils xdotool imagemagick time \
             shared-mime-info desktop-file-utils xdg-utils libglib2.0-bin dbus-daemon dbus-bin procps \
             bubblewrap tumbler bsdutils python3 ;;
    bench) echo libbenchmark-dev gnuplot-nox time pcl-tools ;;
    fuzz)  echo clang "$(clang_runtime_package)" time ;;
    node)  echo nodejs npm ;;
    package) echo dpkg-dev lintian man-db groff-base desktop-file-utils imagemagick \
             shared-mime-info hicolor-icon-theme ;;
  esac
}

# The package of clang's sanitizer and libFuzzer runtimes, which Debian
# names for clang's major version (libclang-rt-14-dev for Debian 12's
# clang 14): the version of the clang installed, or else of the one the
# package clang would install.
clang_runtime_package() {
  local major
  major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  [ -n "$major" ] ||
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
  if [ -z "$major" ]; then
    echo "deps.sh: cannot tell clang's version: clang is not installed and apt knows no package clang" >&2
    return 1
  fi
  echo "libclang-rt-$major-dev"
}

# The path of Mesa's software GL driver (package libgl1-mesa-dri), in the
# library folder of this machine's architecture; the sanitizer run
# preloads it (fuzz/lsan.supp says why). Fails with a message when it is
# not there.
mesa_software_driver() {
  local multiarch driver
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null) || true
  if [ -z "$multiarch" ]; then
    echo "deps.sh: cannot tell this machine's library folder (neither dpkg-architecture nor gcc -print-multiarch answers)" >&2
    return 1
  fi
  driver=/usr/lib/$multiarch/dri/swrast_dri.so
  if [ ! -f "$driver" ]; then
    echo "deps.sh: Mesa's software driver is not at $driver (package libgl1-mesa-dri)" >&2
    return 1
  fi
  echo "$driver"
}

# The packages of the SETs named that are not installed, one a line.
missing_packages() {
  local set p
  for set in "$@"; do
    for p in $(quorvel_packages "$set"); do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep "install ok installed" >/dev/null || echo "$p"
    done
  done
}

need_packages() {
  local missing sudo=""
  # Quietly first: before apt-get update a fresh machine's apt may know no
  # package yet, and so no clang version to name the runtime by.
  missing=$(missing_packages "$@" 2>/dev/null)
  [ -z "$missing" ] && return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing:" $missing
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
}

# laz-perf, the LAZ decoder the LAZ reader's tests check against, from
# the package kept in testing/laz_perf/ (laz-perf-0.0.7.tgz, the npm
# registry's own file, Apache-2.0, its licence beside it) into
# BUILD_DIR/laz_perf, offline: no run of the tests fetches anything from
# the network, and the lock's integrity checks the file. Nothing is done
# when that copy is already there.
#   need_laz_perf SOURCE_DIR BUILD_DIR
need_laz_perf() {
  local src=$1/testing/laz_perf dest=$2/laz_perf
  if [ -f "$dest/node_modules/laz-perf/package.json" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
    return 0
  fi
  # Node and npm as commands: a machine may have them from elsewhere than
  # Debian's packages (NodeSource's nodejs brings its own npm, and Debian's
  # npm would conflict with it); only a machine without them gets Debian's.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    need_packages node
  fi
  mkdir -p "$dest"
  cp "$src/package.json" "$src/package-lock.json" "$src"/laz-perf-*.tgz "$dest/"
  (cd "$dest" && npm ci --offline --no-audit --no-fund --loglevel=error >/dev/null)
}

# Configures the project in SOURCE_DIR and builds into SOURCE_DIR/build
# (quick when nothing changed): the TARGETS named, or everything.
#   build_quorvel SOURCE_DIR [TARGET...]
build_quorvel() {
  local src=$1; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUORVEL_CMAKE_ARGS:-} >/dev/null
  cmake --build "$src/build" -j"$(nproc)" "${targets[@]}"
}
