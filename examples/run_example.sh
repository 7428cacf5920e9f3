#!/bin/sh
# Runs the example host against a fresh simulator: starts SIM, maps a port
# number onto its terminal through the environment, runs EXAMPLE on it. The
# simulator hears only a host that set its line to 115200, as a device does.
#   run_example.sh EXAMPLE SIM [PORT]
set -eu
example=$1
sim=$2
port=${3:-7}
dir=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/sim.out"
"$sim" --baud 115200 --strict-rate >"$dir/sim.out" &
sim_pid=$!
# The simulator prints its terminal's path as its first line once it serves;
# the pipe stays open so that it can go on writing.
exec 3<"$dir/sim.out"
read -r tty <&3
env "BREVLINK_COM$port=$tty" BREVLINK_SETTINGS="$dir/settings.ini" "$example" "$port"
# The port was remembered on close.
grep -q "^Communication Port=$port" "$dir/settings.ini"
