#!/bin/sh
# make test-windows: the Windows build under Wine, in a Wine prefix of its own.
#   1. the portable test suites;
#   2. the Win32 serial control's tests against a pty served from Linux as COM7
#      (tests/windows/pty_peer.py);
#   3. brevlink.exe end to end against the Linux brevlink-sim: status, a 64 KiB
#      write --verify, read --output, exec, the settings in Wine's registry
#      after the port is closed, a run on a line that spoils 1 byte in 1000
#      ending byte-exact, and an rfc2217:// link through ser2net.
# Usage: scripts/test-windows.sh WINDOWS_BUILD LINUX_BUILD
set -u
WIN_BUILD=$(realpath "${1:-build-windows}")
LINUX_BUILD=$(realpath "${2:-build}")
SRC=$(realpath "$(dirname "$0")/..")
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
EXE="$WIN_BUILD/cli/brevlink.exe"
SIM="$LINUX_BUILD/sim/brevlink-sim"

TMP=$(mktemp -d /tmp/brevlink-wine.XXXXXX)
export WINEPREFIX="$TMP/prefix" WINEDEBUG=-all
PIDS=""
failed=0
passed=0

cleanup() {
  for p in $PIDS; do kill "$p" 2>/dev/null; done
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ok() { passed=$((passed + 1)); printf 'ok    %s\n' "$1"; }
bad() { failed=$((failed + 1)); printf 'FAIL  %s\n' "$1"; [ $# -gt 1 ] && sed 's/^/      /' "$2" | tail -40; }

# Waits (up to 10 s) for a line matching $2 in file $1.
wait_for_line() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && return 1
    sleep 0.1
  done
}

# A simulator with the given options, its pty linked as COM$1 in the prefix.
start_sim() {
  port=$1
  shift
  "$SIM" --link "$TMP/sim$port" "$@" >"$TMP/sim$port.out" 2>&1 &
  PIDS="$PIDS $!"
  eval "SIM_PID_$port=$!"
  wait_for_line "$TMP/sim$port.out" '^/dev/' || { bad "simulator for COM$port starts" "$TMP/sim$port.out"; return 1; }
  ln -sfn "$(head -n1 "$TMP/sim$port.out")" "$WINEPREFIX/dosdevices/com$port"
}

# Runs brevlink.exe; output in $TMP/out, exit status in $rc.
tool() {
  "$WINE" "$EXE" "$@" >"$TMP/out" 2>&1
  rc=$?
}

[ -x "$WINE" ] || { echo "no $WINE: scripts/install-deps.sh installs wine64"; exit 1; }
[ -f "$EXE" ] && [ -x "$SIM" ] || { echo "build first: make windows build"; exit 1; }

# The prefix, with a server that stays up for the run (each start is then quick),
# and none of the machine's serial ports: Wine gives COM ports of its own to
# the machine's /dev/ttyS* unless its Ports key names them empty. A port here
# is a pty linked in the prefix's dosdevices.
started=$(date +%s)
# The server first, with its output (a dump of its objects when a pty it
# serves hangs up) in a file.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p 2>"$TMP/wineserver.log"
"$WINE" reg query 'HKCU\Software' >/dev/null 2>&1
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 1 30); do printf '"COM%d"=""\r\n' "$n"; done
} >"$TMP/ports.reg"
"$WINE" regedit /S "Z:$(echo "$TMP/ports.reg" | tr / '\\')"
"$WINE" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /f >/dev/null 2>&1
"$WINESERVER" -k
"$WINESERVER" -w
rm -f "$WINEPREFIX"/dosdevices/com*
"$WINESERVER" -p 2>>"$TMP/wineserver.log"
echo "prefix ready in $(($(date +%s) - started)) s"

# 1. The portable suites.
for t in $(cat "$WIN_BUILD/windows-suites.txt"); do
  [ "$t" = win32_serial_control_test.exe ] && continue
  if (cd "$WIN_BUILD/tests/windows" && "$WINE" "./$t" >"$TMP/$t.log" 2>&1) && grep -q '^\[  PASSED  \]' "$TMP/$t.log" \
     && ! grep -q '^\[  FAILED  \]' "$TMP/$t.log"; then
    ok "$t ($(grep '^\[  PASSED  \]' "$TMP/$t.log" | sed 's/.*\] //'))"
  else
    bad "$t" "$TMP/$t.log"
  fi
done

# 2. The Win32 serial control against a pty peer as COM7.
python3 "$SRC/tests/windows/pty_peer.py" >"$TMP/peer.out" 2>&1 &
PIDS="$PIDS $!"
if wait_for_line "$TMP/peer.out" '^ready'; then
  read -r _ peer_port peer_pty <"$TMP/peer.out"
  ln -sfn "$peer_pty" "$WINEPREFIX/dosdevices/com7"
  t=win32_serial_control_test.exe
  if (cd "$WIN_BUILD/tests/windows" && BREVLINK_PTY_PEER="127.0.0.1:$peer_port" "$WINE" "./$t" >"$TMP/$t.log" 2>&1) \
     && ! grep -q '^\[  FAILED  \]' "$TMP/$t.log"; then
    ok "$t ($(grep '^\[  PASSED  \]' "$TMP/$t.log" | sed 's/.*\] //'))"
  else
    bad "$t" "$TMP/$t.log"
  fi
  rm -f "$WINEPREFIX/dosdevices/com7"
else
  bad "pty peer starts" "$TMP/peer.out"
fi

# 3. brevlink.exe against the simulator as COM3, at 115200 baud.
head -c 65536 /dev/urandom >"$TMP/data.bin"
WDATA="Z:$(echo "$TMP/data.bin" | tr / '\\')"
# A name beyond ASCII: arguments and file names go through as UTF-8.
BACK="$TMP/zurück-€.bin"
WBACK="Z:$(echo "$BACK" | tr / '\\')"
if start_sim 3; then
  tool --port 3 status
  [ $rc -eq 0 ] && grep -q 'Status report' "$TMP/out" && ok "status on COM3" || bad "status on COM3" "$TMP/out"

  tool --port 3 --quiet write --location 1 --address 0 --verify "$WDATA"
  [ $rc -eq 0 ] && grep -q 'read back are identical' "$TMP/out" && ok "64 KiB write --verify" || bad "64 KiB write --verify" "$TMP/out"

  tool --port 3 --quiet read --location 1 --address 0 --length 65536 --output "$WBACK"
  [ $rc -eq 0 ] && cmp -s "$TMP/data.bin" "$BACK" && ok "64 KiB read --output to Z:\\...\\zurück-€.bin" \
    || bad "64 KiB read --output" "$TMP/out"

  tool --port 3 exec --location 1 --address 0x100
  [ $rc -eq 0 ] && grep -qi 'group' "$TMP/out" && ok "exec" || bad "exec" "$TMP/out"

  # The port and settings stored at the close, as text values in the registry.
  "$WINE" reg query 'HKCU\Software\VB and VBA Program Settings\Brevlink\User' >"$TMP/reg" 2>&1
  tr -d '\r' <"$TMP/reg" | grep -Eq 'Communication Port +REG_SZ +3$' \
    && tr -d '\r' <"$TMP/reg" | grep -Eq 'ComPort Settings +REG_SZ +115200,n,8,1$' \
    && ok "settings in the registry after the close" || bad "settings in the registry after the close" "$TMP/reg"

  # Ctrl-C (SIGINT, which Wine hands to the console's control handler) in
  # the middle of a write of other bytes: the port is closed and the message
  # says where to resume, with a command that a Windows console takes as it
  # is; run, it completes the file. The signal goes once the progress line
  # shows bytes acknowledged.
  head -c 65536 /dev/urandom >"$TMP/other.bin"
  WOTHER="Z:$(echo "$TMP/other.bin" | tr / '\\')"
  "$WINE" "$EXE" --port 3 --progress write --location 1 --address 0 "$WOTHER" >"$TMP/out" 2>&1 &
  writer=$!
  if wait_for_line "$TMP/out" ' [2-9][0-9][0-9][0-9][0-9]/65536 bytes'; then kill -INT $writer; fi
  wait $writer
  rc=$?
  [ $rc -eq 130 ] && grep -q 'interrupted: [1-9][0-9]* of 65536 .* resume from address 0x' "$TMP/out" \
    && ok "Ctrl-C during a write: $(grep -o 'interrupted: .*' "$TMP/out")" || bad "Ctrl-C during a write" "$TMP/out"
  resume=$(tr -d '\r' <"$TMP/out" | sed -n 's/.* with: brevlink //p')
  # shellcheck disable=SC2086 # the words of the command, as a console splits them
  [ -n "$resume" ] && tool $resume --quiet
  [ -n "$resume" ] && [ $rc -eq 0 ] && tool --port 3 --quiet read --location 1 --address 0 --length 65536 --output "$WBACK"
  [ -n "$resume" ] && [ $rc -eq 0 ] && cmp -s "$TMP/other.bin" "$BACK" && ok "the resume command completes the file" \
    || bad "the resume command completes the file ($resume)" "$TMP/out"

  # A bare command takes the stored port.
  tool status
  [ $rc -eq 0 ] && ok "status on the stored port" || bad "status on the stored port" "$TMP/out"

  # The ports Windows knows, from the registry's serial-device map: COM3 is
  # reached by its number; COM23, beyond the 20 that discovery tests, is
  # listed with the line that maps it onto a spare number.
  # Wine fills the map with every COM name it could give out; Windows lists
  # only present ports, as here.
  # (The key is volatile, as on Windows, and cannot be made again: its values go.)
  "$WINE" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" {print $1}' \
    | { printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n'
        sed 's/\\/\\\\/g; s/.*/"&"=-\r/'; } >"$TMP/serialcomm.reg"
  "$WINE" regedit /S "Z:$(echo "$TMP/serialcomm.reg" | tr / '\\')"
  "$WINE" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial2' /d COM3 /f >/dev/null 2>&1
  "$WINE" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VCP0' /d COM23 /f >/dev/null 2>&1
  tool ports --scan
  tr -d '\r' <"$TMP/out" >"$TMP/ports"
  [ $rc -eq 0 ] && grep -Eq '^  COM3 +COM3 +free$' "$TMP/ports" \
    && sed -n '/no port number maps to/,$p' "$TMP/ports" | grep -q 'map it: set BREVLINK_COM[0-9]*=COM23' \
    && ! sed -n '/no port number maps to/,$p' "$TMP/ports" | grep -q 'COM3' \
    && ok "ports --scan: COM3 free, COM23 from the serial-device map" || bad "ports --scan" "$TMP/ports"
fi

# A line that spoils 1 byte in 1000 both ways: the resilient transfer ends
# byte-exact, as the simulator's own dump of the device shows.
if start_sim 4 --rx-corrupt 1e-3 --tx-corrupt 1e-3 --seed 7 --dump "$TMP/dump4"; then
  tool --port 4 --progress write --location 2 --address 0 --verify "$WDATA"
  kill -USR1 "$SIM_PID_4"
  # The line must have spoilt something that the transfer made good.
  if [ $rc -eq 0 ] && grep -Eq 're-sent [1-9]|retry:' "$TMP/out" && wait_for_line "$TMP/sim4.out" '^dumped' \
     && python3 - "$TMP/dump4" "$TMP/data.bin" <<'EOF'
import sys
want = open(sys.argv[2], "rb").read()
for line in open(sys.argv[1]):
    words = line.split()
    if words[:2] == ["location", "2"]:
        sys.exit(0 if bytes.fromhex(words[2])[:len(want)] == want else 1)
sys.exit(1)
EOF
  then
    ok "64 KiB write --verify on a line spoiling 1 byte in 1000: the device holds the file"
  else
    bad "64 KiB write --verify on a line spoiling 1 byte in 1000" "$TMP/out"
  fi
  tool --port 4 --quiet read --location 2 --address 0 --length 65536 --output "$WBACK"
  [ $rc -eq 0 ] && cmp -s "$TMP/data.bin" "$BACK" && ok "64 KiB read on the same line: byte-exact" \
    || bad "64 KiB read on a line spoiling 1 byte in 1000" "$TMP/out"
fi

# rfc2217:// and socket:// through ser2net, which serves the simulator's pty.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
if [ -x /usr/sbin/ser2net ] && start_sim 5; then
  net_port=$(free_port)
  raw_port=$(free_port)
  cat >"$TMP/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &c5
  accepter: telnet(rfc2217),tcp,127.0.0.1,$net_port
  connector: serialdev,$(head -n1 "$TMP/sim5.out"),115200n81,local
  options:
    max-connections: 1
    mdns: false
    chardelay: false
connection: &r5
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$(head -n1 "$TMP/sim5.out"),115200n81,local
  options:
    max-connections: 1
    mdns: false
    chardelay: false
EOF
  /usr/sbin/ser2net -n -u -c "$TMP/ser2net.yaml" -P "$TMP/ser2net.pid" >"$TMP/ser2net.out" 2>&1 &
  PIDS="$PIDS $!"
  for p in $net_port $raw_port; do
    i=0
    until python3 -c "import socket; socket.create_connection(('127.0.0.1', $p), 0.2).close()" 2>/dev/null; do
      i=$((i + 1)); [ $i -gt 50 ] && break; sleep 0.1
    done
  done
  export BREVLINK_COM6="rfc2217://127.0.0.1:$net_port"
  head -c 4096 "$TMP/data.bin" >"$TMP/small.bin"
  tool --port 6 --quiet write --location 3 --address 0 --verify "Z:$(echo "$TMP/small.bin" | tr / '\\')"
  [ $rc -eq 0 ] && grep -q 'read back are identical' "$TMP/out" && ok "rfc2217:// through ser2net: 4 KiB write --verify" \
    || bad "rfc2217:// through ser2net" "$TMP/out"
  unset BREVLINK_COM6
  export BREVLINK_COM8="socket://127.0.0.1:$raw_port"
  tool --port 8 --quiet read --location 3 --address 0 --length 4096 --output "Z:$(echo "$TMP/small.back" | tr / '\\')"
  [ $rc -eq 0 ] && cmp -s "$TMP/small.bin" "$TMP/small.back" && ok "socket:// through ser2net: the 4 KiB read back" \
    || bad "socket:// through ser2net" "$TMP/out"
  unset BREVLINK_COM8
elif [ ! -x /usr/sbin/ser2net ]; then
  bad "ser2net is not installed (scripts/install-deps.sh installs it)"
fi

# 4. The zip (make windows-package): a host built against it, with the static
# library and with the DLL, runs on the simulator; the packed tool runs.
ZIP=$(ls "$WIN_BUILD"/package/brevlink-*-windows-x64.zip 2>/dev/null | head -n1)
if [ -n "$ZIP" ] && [ -n "${SIM_PID_3:-}" ]; then
  python3 -m zipfile -e "$ZIP" "$TMP/unpacked"
  PKG=$(ls -d "$TMP"/unpacked/brevlink-*)
  if cmake -S "$SRC/tests/windows/package_host" -B "$TMP/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" -DBrevlink_DIR="$PKG/lib/cmake/Brevlink" >"$TMP/host.log" 2>&1 \
     && cmake --build "$TMP/host" >>"$TMP/host.log" 2>&1; then
    for h in host_static host_dll; do
      WINEPATH="Z:$(echo "$PKG/bin" | tr / '\\')" "$WINE" "$TMP/host/$h.exe" 3 >"$TMP/out" 2>&1
      [ $? -eq 0 ] && ok "package: $h.exe on COM3" || bad "package: $h.exe on COM3" "$TMP/out"
    done
  else
    bad "package: a host builds against the unpacked zip" "$TMP/host.log"
  fi
  "$WINE" "$PKG/bin/brevlink.exe" --port 3 status >"$TMP/out" 2>&1 && ok "package: bin/brevlink.exe --port 3 status" \
    || bad "package: bin/brevlink.exe --port 3 status" "$TMP/out"
fi

echo "windows: $passed passed, $failed failed ($(($(date +%s) - started)) s)"
[ $failed -eq 0 ]
