#!/bin/sh
# The Windows build under Wine beside the Linux build, on one simulator per
# rate: 64 KiB written and read back with late checking
# (bench/port_transfer_timing.cpp), best of REPEATS, alternating the two
# builds. Prints the bytes per second of each and their ratio.
# Usage: scripts/bench-windows.sh [WINDOWS_BUILD [LINUX_BUILD [REPEATS]]]
set -eu
WIN_BUILD=$(realpath "${1:-build-windows}")
LINUX_BUILD=$(realpath "${2:-build}")
REPEATS=${3:-5}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
TMP=$(mktemp -d /tmp/brevlink-wine-bench.XXXXXX)
export WINEPREFIX="$TMP/prefix" WINEDEBUG=-all BREVLINK_SETTINGS="$TMP/settings.ini"
SIM_PID=
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

# The server first, persistent, with its output (a dump of its objects when a
# pty it serves hangs up) in a file.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p 2>"$TMP/wineserver.log"
"$WINE" reg query 'HKCU\Software' >/dev/null 2>&1
echo "64 KiB each way, late checking, best of $REPEATS; bytes/s (Linux build, Windows build under Wine, ratio)"
for rate in 115200 921600; do
  "$LINUX_BUILD/sim/brevlink-sim" --baud "$rate" >"$TMP/sim.out" 2>&1 &
  SIM_PID=$!
  until grep -q "^/dev/" "$TMP/sim.out" 2>/dev/null; do sleep 0.1; done
  pty=$(grep -m1 "^/dev/" "$TMP/sim.out")
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com3"
  lw=0 lr=0 ww=0 wr=0
  for i in $(seq 1 "$REPEATS"); do
    set -- $(BREVLINK_COM3="$pty" "$LINUX_BUILD/bench/brevlink-port-timing" 3 "$rate" 1)
    [ "$4" -gt "$lw" ] && lw=$4
    [ "$9" -gt "$lr" ] && lr=$9
    set -- $("$WINE" "$WIN_BUILD/brevlink-port-timing.exe" 3 "$rate" 1 | tr -d '\r')
    [ "$4" -gt "$ww" ] && ww=$4
    [ "$9" -gt "$wr" ] && wr=$9
  done
  kill "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=
  awk -v r="$rate" -v lw="$lw" -v ww="$ww" -v lr="$lr" -v wr="$wr" -v line=$((rate / 10)) 'BEGIN {
    printf "%7d baud  write  linux %6d  windows %6d  ratio %.3f  (line %d)\n", r, lw, ww, ww / lw, line
    printf "%7d baud  read   linux %6d  windows %6d  ratio %.3f\n", r, lr, wr, wr / lr }'
done
