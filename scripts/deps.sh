# Sourced by run.sh, test.sh and bench/run.sh: installs the Debian
# packages that are missing, through sudo when not root.
#   need_packages build|test|bench|fuzz|package ...
quorvel_packages() {
  case "$1" in
    build) echo cmake g++ make pkg-config libpcl-dev libboost-dev freeglut3-dev libglu1-mesa-dev ;;
    test)  echo libgtest-dev libgl1-mesa-dri xvfb xauth libx11-dev libxtst-dev x11-utils xdotool imagemagick time ;;
    bench) echo libbenchmark-dev gnuplot-nox time pcl-tools ;;
    fuzz)  echo clang libclang-rt-14-dev time ;;
    package) echo dpkg-dev lintian man-db groff-base ;;
  esac
}

need_packages() {
  local want=() missing=() p
  for set in "$@"; do want+=($(quorvel_packages "$set")); done
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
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
