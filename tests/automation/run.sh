#!/bin/sh
# The automation server under Wine, from the Windows package: registered
# with regsvr32, driven by VBScript and JScript through Wine's script host
# against the Linux simulator on COM7 (a silent device on COM8), the C++
# Invoke test, then unregistered with no key left behind; the same for the
# per-user registration.
#
# Usage: tests/automation/run.sh WINDOWS_BUILD LINUX_BUILD
# Each run has its own Wine prefix, removed at the end with its processes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
win_build=$(cd "$1" && pwd)
sim=$(cd "$2" && pwd)/sim/brevlink-sim
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
idl=$here/../../automation/brevlink.idl

work=$(mktemp -d /tmp/brevlink-automation.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
sims=""
cleanup() {
  for pid in $sims; do kill "$pid" 2>/dev/null; done
  "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

failed=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# Z:\ path of a Linux path.
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }

echo "== a fresh Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1
# Only the simulator's ports: none of the machine's serial ports.
rm -f "$WINEPREFIX"/dosdevices/com*

# A simulator behind COMn; its first line (the terminal's path) says it is
# ready. The line is read from a pipe kept open on descriptor n.
start_sim() {
  port=$1
  shift
  fifo="$work/sim$port.fifo"
  mkfifo "$fifo"
  "$sim" --link "$WINEPREFIX/dosdevices/com$port" "$@" >"$fifo" 2>"$work/sim$port.err" &
  sims="$sims $!"
  eval "exec $port<\"\$fifo\""
  if ! eval "read -r terminal <&$port"; then
    echo "the simulator for COM$port did not start"; cat "$work/sim$port.err"; exit 1
  fi
}
start_sim 7
start_sim 8 --rx-silent-after 0  # hears nothing: a silent device

# The server as the Windows package ships it, unpacked where a user would.
package=$(ls "$win_build"/package/brevlink-*-windows-x64.zip 2>/dev/null | head -n 1)
[ -n "$package" ] || { echo "no Windows package in $win_build/package (make windows-package)"; exit 1; }
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$package" "$work/unpacked"
server=$(ls "$work"/unpacked/*/bin/BrevlinkAutomation.dll)
dll=$(winpath "$server")

# Every key the server writes names one of these.
ids=$(sed -n 's/.*uuid(\([0-9A-F-]*\)).*/\1/p' "$idl")
libid=$(sed -n 's/.*uuid(\([0-9A-F-]*\)), version.*/\1/p' "$idl")
clsid=$(sed -n '/uuid(/h; /coclass Dummy/{x; s/.*uuid(\([0-9A-F-]*\)).*/\1/p; }' "$idl")
classes_export() {  # the hive's Software\Classes as text
  rm -f "$work/classes.reg"
  "$wine" reg export "$1\\Software\\Classes" "$(winpath "$work/classes.reg")" >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$work/classes.reg" 2>/dev/null | tr -d '\r'
}
left_behind() {  # prints the server's keys found in hive $1
  for key in 'Brevlink.Dummy' 'Brevlink.Dummy.1' "CLSID\\{$clsid}" "TypeLib\\{$libid}"; do
    "$wine" reg query "$1\\Software\\Classes\\$key" >/dev/null 2>&1 && echo "$1\\Software\\Classes\\$key"
  done
  classes_export "$1" >"$work/classes.txt"
  grep -i -F -e 'Brevlink.Dummy' "$work/classes.txt"
  for id in $ids; do grep -i -F -e "$id" "$work/classes.txt"; done
}

echo "== regsvr32 (machine-wide)"
if "$wine" regsvr32 /s "$dll" && "$wine" reg query 'HKLM\Software\Classes\Brevlink.Dummy\CLSID' >/dev/null 2>&1 \
   && "$wine" reg query 'HKLM\Software\Classes\Brevlink.Dummy.1\CLSID' >/dev/null 2>&1; then
  pass "regsvr32 registers Brevlink.Dummy and Brevlink.Dummy.1"
else
  fail "regsvr32 registers Brevlink.Dummy and Brevlink.Dummy.1"
fi

# A script passes when it ends with "done, 0 failed" and exit code 0; a
# script that does not parse prints nothing at all.
run_script() {
  echo "== $1"
  "$wine" cscript //nologo "$(winpath "$here/$1")" >"$work/out.txt" 2>&1
  rc=$?
  tr -d '\r' <"$work/out.txt"
  if [ $rc -eq 0 ] && tail -n 1 "$work/out.txt" | tr -d '\r' | grep -q "done, 0 failed$"; then
    pass "$1"
  else
    fail "$1 (exit code $rc)"
  fi
}
run_script road.vbs
run_script road.js
run_script failures.vbs

# The examples a user starts from, on COM7.
for example in quickstart.vbs quickstart.js; do
  echo "== examples/automation/$example"
  "$wine" cscript //nologo "$(winpath "$here/../../examples/automation/$example")" 7 >"$work/out.txt" 2>&1
  rc=$?
  tr -d '\r' <"$work/out.txt"
  if [ $rc -eq 0 ] && tail -n 1 "$work/out.txt" | tr -d '\r' | grep -q "^done$"; then pass "$example"; else
    fail "$example (exit code $rc)"; fi
done

echo "== the Invoke test"
if "$wine" "$win_build/tests/automation/automation_invoke_test.exe"; then pass "Invoke test"; else fail "Invoke test"; fi

echo "== regsvr32 /u"
"$wine" regsvr32 /s /u "$dll"
if [ -z "$(left_behind HKLM)" ]; then pass "regsvr32 /u leaves no key behind"; else
  fail "regsvr32 /u leaves no key behind:"; left_behind HKLM; fi

echo "== regsvr32 /n /i:user (per user)"
"$wine" regsvr32 /s /n /i:user "$dll"
if "$wine" reg query 'HKCU\Software\Classes\Brevlink.Dummy\CLSID' >/dev/null 2>&1 \
   && "$wine" reg query 'HKCU\Software\Classes\Brevlink.Dummy.1\CLSID' >/dev/null 2>&1 \
   && [ "$(left_behind HKCU | wc -l)" -ge 4 ] && [ -z "$(left_behind HKLM)" ]; then
  pass "the per-user registration writes under HKCU only"
else
  fail "the per-user registration writes under HKCU only"
fi
"$wine" regsvr32 /s /u /n /i:user "$dll"
if [ -z "$(left_behind HKCU)" ]; then pass "its removal leaves no key behind"; else
  fail "its removal leaves no key behind:"; left_behind HKCU; fi

echo "automation tests: $failed failed"
[ $failed -eq 0 ]
