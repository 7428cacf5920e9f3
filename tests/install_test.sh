#!/bin/sh
# Installs the build into a temporary prefix, builds the example hosts against
# it twice (the CMake package, then pkg-config), each time as a consumer that
# sets no C++ standard of its own, and runs both on the simulator installed
# with it. Checks that the docs and the man page are installed.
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
for f in bin/brevlink bin/brevlink-sim include/brevlink/protocol/protocole.h include/brevlink/serial/com_port.h \
  include/brevlink/link/link.h share/doc/brevlink/cpp.md \
  share/doc/brevlink/README.md share/doc/brevlink/ports.md share/man/man1/brevlink.1 share/man/man1/brevlink-sim.1 \
  share/bash-completion/completions/brevlink; do
  test -e "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

# The man page says what the environment changes, shows examples and marks
# the options a command requires.
for text in '^\.SH ENVIRONMENT' 'BREVLINK_COM<n>' 'BREVLINK_SETTINGS' '^\.SH EXAMPLES' \
  '^brevlink ports  .*; sets the default port' '(required)'; do
  grep -q -e "$text" "$prefix/share/man/man1/brevlink.1" || { echo "brevlink.1 lacks $text"; exit 1; }
done
grep -q -e '--strict-rate' "$prefix/share/man/man1/brevlink-sim.1" || { echo "brevlink-sim.1 lacks its options"; exit 1; }

# The example of docs/cpp.md is the one built here: the page shows the file
# without its opening comment.
sed -n '/^## A complete example/,/^## /p' "$src/docs/cpp.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d' >"$tmp/doc.cpp"
sed '/^\/\//d' "$src/examples/link_example.cpp" >"$tmp/file.cpp"
test -s "$tmp/doc.cpp" && diff -u "$tmp/file.cpp" "$tmp/doc.cpp" || { echo "docs/cpp.md's example differs from examples/link_example.cpp"; exit 1; }

# The README's C++ host, as a program: its includes, then its statements as
# main's body; it is run on port 3 as it stands.
sed -n '/^## A C++ host/,/^## /p' "$src/README.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d' >"$tmp/readme.cpp"
test -s "$tmp/readme.cpp" || { echo "no C++ example in the README"; exit 1; }
{
  echo '#include <cstdio>'
  sed -n '1,/^using namespace/p' "$tmp/readme.cpp"
  echo 'int main() {'
  sed '1,/^using namespace/d' "$tmp/readme.cpp"
  echo '  return status == 0 && back.bytes() == block.bytes() ? 0 : 1;'
  echo '}'
} >"$tmp/readme_host.cpp"

# The standard must come with the target: this consumer names none.
mkdir "$tmp/consumer"
cat >"$tmp/consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(BrevlinkConsumer LANGUAGES CXX)
find_package(Brevlink REQUIRED)
add_executable(brevlink-host-example "$src/examples/host_example.cpp")
target_link_libraries(brevlink-host-example PRIVATE Brevlink::brevlink)
add_executable(brevlink-link-example "$src/examples/link_example.cpp")
target_link_libraries(brevlink-link-example PRIVATE Brevlink::brevlink)
add_executable(brevlink-readme-example "$tmp/readme_host.cpp")
target_link_libraries(brevlink-readme-example PRIVATE Brevlink::brevlink)
EOF
cmake -S "$tmp/consumer" -B "$tmp/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/configure.log"
cmake --build "$tmp/example" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }

pc=$(dirname "$(find "$prefix" -name brevlink.pc)")
for example in host link; do
  # shellcheck disable=SC2046
  "$cxx" $flags "$src/examples/${example}_example.cpp" -o "$tmp/pc-$example-example" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs brevlink)
done

sh "$src/examples/run_example.sh" "$tmp/example/brevlink-readme-example" "$prefix/bin/brevlink-sim" 3 ||
  { echo "the README's C++ host does not work as it stands"; exit 1; }
for example in host link; do
  sh "$src/examples/run_example.sh" "$tmp/example/brevlink-$example-example" "$prefix/bin/brevlink-sim"
  sh "$src/examples/run_example.sh" "$tmp/pc-$example-example" "$prefix/bin/brevlink-sim"
done

# Completion: commands and options from the installed tool's help, port
# numbers from the mapping.
complete_words() {
  PATH="$prefix/bin:$PATH" BREVLINK_COM7=/dev/null BREVLINK_SETTINGS="$tmp/none.ini" bash -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _brevlink
    printf "%s\n" "${COMPREPLY[@]}"' sh "$prefix/share/bash-completion/completions/brevlink" "$@" | sort | tr '\n' ' '
}
got=$(complete_words brevlink re)
test "$got" = "read reset " || { echo "completion of 're': $got"; exit 1; }
got=$(complete_words brevlink read --le)
test "$got" = "--length " || { echo "completion of 'read --le': $got"; exit 1; }
got=$(complete_words brevlink --port "")
test "$got" = "7 " || { echo "completion of '--port': $got"; exit 1; }
got=$(complete_words brevlink -p "")
test "$got" = "7 " || { echo "completion of '-p': $got"; exit 1; }
got=$(complete_words brevlink --wa)
test "$got" = "--wait " || { echo "completion of '--wa': $got"; exit 1; }
