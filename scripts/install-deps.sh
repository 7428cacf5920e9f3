#!/bin/sh
# Installs the Debian packages the project needs, when any is missing.
set -e
PACKAGES="make cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev googletest libbenchmark-dev pkgconf python3-dev pybind11-dev python3-pybind11 python3-pytest ser2net clang-format mypy wine64 wine64-tools g++-mingw-w64-x86-64-posix"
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
