#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
set -e
PACKAGES="cmake ninja-build g++ pkg-config gcc-arm-none-eabi libnewlib-arm-none-eabi
libstdc++-arm-none-eabi-newlib libelf-dev libdw-dev libcli11-dev libgtest-dev libgmock-dev
libbenchmark-dev libunicorn-dev libasmjit-dev gdb-multiarch clang libclang-rt-14-dev
libcapstone-dev zlib1g-dev valgrind python3 python3-dev pybind11-dev python3-pytest python3-pytest-xdist
lcov"
# The benchmarks also time QEMU beside the board: `install-deps.sh bench`.
[ "${1:-}" = bench ] && PACKAGES="$PACKAGES qemu-system-arm"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
