#!/bin/sh
# Installs the build into a temporary prefix, builds examples/ against it
# twice (the CMake package, then pkg-config), and runs both on the simulator
# installed with it.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX [SANITIZER_FLAGS]
set -eu
build=$1
src=$2
cxx=$3
flags=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
prefix=$tmp/prefix
for f in bin/brevlink bin/brevlink-sim include/brevlink/protocol/protocole.h include/brevlink/serial/com_port.h; do
  test -e "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

cmake -S "$src/examples" -B "$tmp/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/configure.log"
cmake --build "$tmp/example" >"$tmp/build.log"

pc=$(dirname "$(find "$prefix" -name brevlink.pc)")
# shellcheck disable=SC2046
"$cxx" -std=c++20 $flags "$src/examples/host_example.cpp" -o "$tmp/pc-example" \
  $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs brevlink)

sh "$src/examples/run_example.sh" "$tmp/example/brevlink-host-example" "$prefix/bin/brevlink-sim"
sh "$src/examples/run_example.sh" "$tmp/pc-example" "$prefix/bin/brevlink-sim"
