#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) and
# runs each for SECONDS seconds (default 60) from its seed corpus. A crash,
# a failed check or a hang stops the run with a nonzero status; the input
# that caused it is left in the build folder as crash-*/timeout-*.
#
#   scripts/run-fuzz.sh [SECONDS] [TARGET...]
#
# Targets: answer_frame decode_answer request_parser settings_file telnet_codec
# integrity intel_hex srecord elf (all by default). BUILD_FUZZ overrides the build folder (default build-fuzz).
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH=60
case "${1:-}" in
  '' | *[!0-9]*) ;;  # no number first: every argument is a target
  *) SECONDS_EACH=$1; shift ;;
esac
TARGETS=${*:-"answer_frame decode_answer request_parser settings_file telnet_codec integrity intel_hex srecord elf"}
ROOT=$(pwd)
BUILD=${BUILD_FUZZ:-build-fuzz}

if [ ! -f "$BUILD/build.ninja" ]; then
  CXX=clang++ CC=clang cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBREVLINK_FUZZ=ON -DBREVLINK_TESTS=OFF -DBREVLINK_BENCH=OFF \
    -DBREVLINK_WERROR=ON >/dev/null
fi
for t in $TARGETS; do
  cmake --build "$BUILD" --target "fuzz_$t"
done

status=0
for t in $TARGETS; do
  mkdir -p "$BUILD/corpus/$t"
  echo "== fuzz_$t for ${SECONDS_EACH}s"
  # New inputs go to the working corpus in the build folder; the seeds in
  # fuzz/corpus stay as they are.
  if ! (cd "$BUILD" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "./fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$t" "$ROOT/fuzz/corpus/$t"); then
    echo "fuzz_$t FAILED" >&2
    status=1
  fi
done
exit $status
