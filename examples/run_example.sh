#!/bin/sh
# Runs the example host against a fresh simulator: starts SIM, maps a port
# number onto its terminal through the environment, runs EXAMPLE on it.
#   run_example.sh EXAMPLE SIM
set -eu
example=$1
sim=$2
dir=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/sim.out"
"$sim" >"$dir/sim.out" &
sim_pid=$!
# The simulator prints its terminal's path as its first line once it serves;
# the pipe stays open so that it can go on writing.
exec 3<"$dir/sim.out"
read -r tty <&3
BREVLINK_COM7=$tty BREVLINK_SETTINGS=$dir/settings.ini "$example" 7
# The port was remembered on close.
grep -q '^Communication Port=7' "$dir/settings.ini"
