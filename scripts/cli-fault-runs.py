#!/usr/bin/python3
"""The brevlink tool against brevlink-sim on a faulty line, checked from outside.

Each run starts a fresh simulator with seeded faults on the line (bytes
spoilt, lost or inserted, each way), runs one brevlink command through it and
then compares what the tool said with the device's real state, which the
simulator writes to a file once the line is quiet (its --dump option). Both
a fault that the tool reports and a correct result are fine; a run is bad
when the tool exits 0 and

  write, write --verify  the device's memory is not the old memory with the
                         file in place (every location is compared);
  read --output          the file differs from the device's memory, or the
                         memory changed;
  move                   the memory is not the old memory with the block moved
                         (as memmove would);
  exec                   the group printed is not one that the device started
                         during the command, or the device started more or
                         fewer than one (a few groups are started and stopped
                         first, under the same faults, so that a stale group
                         number shows).

A run is odd when the tool hangs, crashes or exits with a status other than
0, 1 or 3, or when the harness fails. An exec is also bad when
the device started it more than once, whatever the tool said. Noted but not
counted as bad: a failed write that changed bytes outside its block (or put
in a byte neither old nor new).

Every bad or odd run is printed with its seed and the command lines that
repeat it (--case repeats one run and keeps its files). The exit status is 1
when a run was bad or odd, 0 otherwise.

  scripts/cli-fault-runs.py [--seeds N] [--minutes M] [--classes ...] [--commands ...]
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCATION_SIZE = 65536

# Faults on the line, the same each way: name -> simulator options.
CLASSES = {
    "corrupt-1e-3": ["--rx-corrupt", "1e-3", "--tx-corrupt", "1e-3"],
    "corrupt-1e-2": ["--rx-corrupt", "1e-2", "--tx-corrupt", "1e-2"],
    "drop-1e-3": ["--rx-drop", "1e-3", "--tx-drop", "1e-3"],
    "drop-1e-2": ["--rx-drop", "1e-2", "--tx-drop", "1e-2"],
    "mixed": ["--rx-corrupt", "3e-3", "--tx-corrupt", "3e-3", "--rx-drop", "1e-3", "--tx-drop", "1e-3",
              "--rx-noise", "1e-3", "--tx-noise", "1e-3"],
}
# Classes whose fault shows only in time (an answer the line repeats comes
# after its frame, another device's answer just before the right one): the
# simulator and the tool run at this rate instead of unpaced.
PACED = {
    "repeat": (["--tx-repeat", "0.03", "--rx-corrupt", "1e-3", "--tx-corrupt", "1e-3"], 115200),
    "foreign": (["--tx-foreign", "0.2", "--tx-corrupt", "1e-3"], 115200),
}
CLASSES.update({name: args for name, (args, _) in PACED.items()})
DEFAULT_CLASSES = ["corrupt-1e-3", "corrupt-1e-2", "drop-1e-3", "mixed", "repeat", "foreign"]
COMMANDS = ["write-verify", "write", "read", "move", "exec"]
# A tool run that takes longer than this has hung.
TOOL_TIMEOUT_S = 120


class Simulator:
    """One brevlink-sim process with --dump, for the length of a run."""

    def __init__(self, sim, args, dump, baud=0):
        self.dump = dump
        self.args = [sim, "--baud", str(baud), "--dump", dump] + args
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path:
            raise RuntimeError("brevlink-sim did not start: " + self.proc.stderr.read())

    def state(self):
        """The device's state now, as read_dump gives it."""
        self.proc.send_signal(signal.SIGUSR1)
        if self.proc.stdout.readline().strip() != "dumped":
            raise RuntimeError("brevlink-sim did not dump its state")
        return read_dump(self.dump)

    def final_state(self):
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=60)
        if self.proc.returncode != 0:
            raise RuntimeError("brevlink-sim ended with %d: %s" % (self.proc.returncode, err))
        return read_dump(self.dump)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def read_dump(path):
    """(groups running, {location: bytes}, executions started so far)."""
    groups, memory, executions = set(), {}, 0
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == "groups":
                groups = {int(g) for g in words[1:]}
            elif words[0] == "done":
                executions = int(words[words.index("executions") + 1])
            elif words[0] == "location":
                memory[int(words[1])] = bytes.fromhex(words[2])
    return groups, memory, executions


def differences(want, got):
    """What differs between two memories, in words; empty when they agree."""
    out = []
    for loc in sorted(set(want) | set(got)):
        a = want.get(loc, bytes(LOCATION_SIZE))
        b = got.get(loc, bytes(LOCATION_SIZE))
        if a == b:
            continue
        diff = [i for i in range(LOCATION_SIZE) if a[i] != b[i]]
        out.append("location %d: %d bytes differ between 0x%04X and 0x%04X" % (loc, len(diff), diff[0], diff[-1]))
    return out


def random_bytes(rng, n):
    return rng.randbytes(n)


class Run:
    """One command under one fault class with one seed."""

    def __init__(self, opts, command, fault, seed):
        self.opts, self.command, self.seed = opts, command, seed
        # A class ending in /shared runs against a device on a shared line,
        # which ignores a spoilt frame that names another device.
        self.fault, _, kind = fault.partition("/")
        self.shared = kind == "shared"
        self.rng = random.Random("%s/%s/%d" % (command, self.fault, seed))
        self.lines = []  # command lines, for a report

    def tool(self, sim, args, env, json_out=False):
        argv = [self.opts.tool, "--device", sim.path, "--quiet"] + (["--json"] if json_out else [])
        if self.baud:
            argv += ["--baud", str(self.baud)]
        if self.no_late:
            argv.append("--no-late")
        argv += args
        self.lines.append(" ".join(argv))
        try:
            r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TOOL_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return None
        return r

    def go(self, workdir):
        rng = self.rng
        env = dict(os.environ, BREVLINK_SETTINGS=os.path.join(workdir, "settings.ini"))
        location = rng.choice([1, 2, 3, 7, 15, 100, 200])
        background = random_bytes(rng, LOCATION_SIZE)
        loaded = os.path.join(workdir, "background.bin")
        with open(loaded, "wb") as f:
            f.write(background)
        self.no_late = rng.random() < 0.25
        sim_args = ["--seed", str(self.seed), "--load", "%d:0:%s" % (location, loaded)] + CLASSES[self.fault]
        if self.shared:
            sim_args.append("--ignore-foreign")
        sim_args += self.opts.sim_option
        self.baud = PACED[self.fault][1] if self.fault in PACED else 0
        sim = Simulator(self.opts.sim, sim_args, os.path.join(workdir, "state.txt"), self.baud)
        self.lines.append(" ".join(sim.args))
        try:
            return self.check(sim, env, workdir, location, background)
        finally:
            sim.kill()

    def check(self, sim, env, workdir, location, background):
        """(outcome, detail): outcome is ok, failed (reported), bad or odd."""
        rng = self.rng
        before = {location: background}
        c = self.command

        def length(big):
            n = rng.choice([rng.randint(1, 255), rng.randint(256, 2048), rng.randint(2049, big)])
            return min(n, self.opts.max_length)

        if c in ("write", "write-verify"):
            n = length(16384)
            address = rng.randint(0, LOCATION_SIZE - n)
            data = random_bytes(rng, n)
            path = os.path.join(workdir, "in.bin")
            with open(path, "wb") as f:
                f.write(data)
            args = ["write", "--location", str(location), "--address", hex(address)]
            args += (["--verify"] if c == "write-verify" else []) + [path]
            r = self.tool(sim, args, env)
            want = dict(before)
            want[location] = background[:address] + data + background[address + n:]
        elif c == "read":
            n = length(16384)
            address = rng.randint(0, LOCATION_SIZE - n)
            out = os.path.join(workdir, "out.bin")
            r = self.tool(sim, ["read", "--location", str(location), "--address", hex(address), "--length", str(n),
                                "--output", out], env)
            want = before
        elif c == "move":
            n = length(4096)
            src = rng.randint(0, LOCATION_SIZE - n)
            if rng.random() < 0.5:  # overlapping, either way
                dst = min(max(0, src + rng.choice([-1, 1]) * rng.randint(1, n)), LOCATION_SIZE - n)
            else:
                dst = rng.randint(0, LOCATION_SIZE - n)
            r = self.tool(sim, ["move", "--location", str(location), "--from", hex(src), "--to", hex(dst),
                                "--length", str(n)], env)
            moved = bytearray(background)
            moved[dst:dst + n] = background[src:src + n]
            want = dict(before)
            want[location] = bytes(moved)
        elif c == "exec":
            # Some groups running first, and maybe one stopped again, so that
            # the group this exec starts is not simply the first.
            for _ in range(rng.randint(0, 3)):
                self.tool(sim, ["exec", "--location", "0", "--address", "0"], env)
            if rng.random() < 0.5:
                self.tool(sim, ["kill-group", str(rng.randint(0, 3))], env)
            groups_before, before, executions_before = sim.state()
            r = self.tool(sim, ["exec", "--location", "0", "--address", hex(rng.randint(0, 0xFFFF))], env,
                          json_out=True)
            want = before
        else:
            raise ValueError(c)

        groups_after, after, executions_after = sim.final_state()
        if r is None:
            return "odd", "the tool did not end within %d s" % TOOL_TIMEOUT_S
        if c == "exec" and executions_after - executions_before > 1:
            return "bad", "the device started the execution %d times (exit %d)" % (
                executions_after - executions_before, r.returncode)
        if r.returncode in (1, 3):
            message = (r.stderr.strip().splitlines() or [""])[0]
            # A reported failure may leave a block half written, but nothing
            # outside it changed and no byte in it that is neither old nor new.
            if c in ("write", "write-verify"):
                stray = [i for i in range(LOCATION_SIZE) if after.get(location, bytes(LOCATION_SIZE))[i] not in
                         (background[i], want[location][i])]
                others = differences({k: v for k, v in want.items() if k != location},
                                     {k: v for k, v in after.items() if k != location})
                if stray or others:
                    return "failed", "note: %d stray bytes in location %d%s; %s" % (
                        len(stray), location, "; " + "; ".join(others) if others else "", message)
            return "failed", message
        if r.returncode != 0:
            return "odd", "exit %d: %s" % (r.returncode, r.stderr.strip())
        wrong = differences(want, after)
        if c == "read":
            with open(out, "rb") as f:
                got = f.read()
            expected = background[address:address + n]
            if got != expected:
                first = next((i for i in range(min(len(got), n)) if got[i] != expected[i]), min(len(got), n))
                wrong.insert(0, "output: %d bytes instead of %d, first difference at 0x%04X" % (
                    len(got), n, address + first))
        if c == "exec":
            started = groups_after - groups_before
            group = json.loads(r.stdout).get("group")
            if group not in started:
                wrong.insert(0, "exec printed group %s; the device started %s (running before: %s)" % (
                    group, sorted(started) or "none", sorted(groups_before) or "none"))
        if c == "exec" and executions_after - executions_before != 1:
            wrong.insert(0, "exit 0, but the device started %d executions" % (executions_after - executions_before))
        if wrong:
            return "bad", "; ".join(wrong)
        return "ok", ""


def run_one(opts, command, fault, seed):
    keep = opts.case is not None
    workdir = tempfile.mkdtemp(prefix="cli-fault-run-")
    run = Run(opts, command, fault, seed)
    start = time.monotonic()
    try:
        outcome, detail = run.go(workdir)
    except Exception as e:  # the harness itself failed: shown, never counted as a pass
        outcome, detail = "odd", "harness: %r" % e
    finally:
        if keep:
            print("files kept in " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return command, fault, seed, outcome, detail, run.lines, time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (default: build)")
    p.add_argument("--tool", help="the brevlink executable (default: BUILD/cli/brevlink)")
    p.add_argument("--sim", help="the brevlink-sim executable (default: BUILD/sim/brevlink-sim)")
    p.add_argument("--seeds", type=int, default=20, help="seeds per command and class (default 20)")
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--minutes", type=float, help="stop starting runs after this long")
    p.add_argument("--classes", nargs="+", default=DEFAULT_CLASSES,
                   choices=sorted(CLASSES) + sorted(c + "/shared" for c in CLASSES),
                   help="fault classes; CLASS/shared runs it against a device on a shared line, which "
                        "ignores spoilt frames addressed elsewhere (default: %s)" % " ".join(DEFAULT_CLASSES))
    p.add_argument("--commands", nargs="+", default=COMMANDS, choices=COMMANDS)
    p.add_argument("--sim-option", action="append", default=[], metavar="ARG",
                   help="one more argument for every brevlink-sim (repeatable)")
    p.add_argument("--max-length", type=int, default=LOCATION_SIZE, help="longest block written, read or moved")
    p.add_argument("--jobs", type=int, default=4, help="runs at once (default 4)")
    p.add_argument("--case", metavar="COMMAND:CLASS:SEED", help="repeat one run and keep its files")
    p.add_argument("--verbose", action="store_true", help="a line for every run")
    opts = p.parse_args()
    opts.tool = opts.tool or os.path.join(opts.build, "cli", "brevlink")
    opts.sim = opts.sim or os.path.join(opts.build, "sim", "brevlink-sim")

    if opts.case:
        command, fault, seed = opts.case.split(":")
        cases = [(command, fault, int(seed))]
    else:
        cases = [(c, f, s) for s in range(opts.first_seed, opts.first_seed + opts.seeds)
                 for f in opts.classes for c in opts.commands]
    deadline = time.monotonic() + opts.minutes * 60 if opts.minutes else None
    stop = threading.Event()

    def job(case):
        if stop.is_set() or (deadline and time.monotonic() > deadline):
            return None
        return run_one(opts, *case)

    start = time.monotonic()
    counts = {}
    bad = []
    notes = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        try:
            for res in pool.map(job, cases):
                if res is None:
                    continue
                command, fault, seed, outcome, detail, lines, took = res
                row = counts.setdefault((command, fault), {"ok": 0, "failed": 0, "bad": 0, "odd": 0, "s": 0.0})
                row[outcome] += 1
                row["s"] += took
                if detail.startswith("note:"):
                    notes += 1
                if opts.verbose or opts.case or outcome in ("bad", "odd") or detail.startswith("note:"):
                    print("%s %s %s seed %d (%.1f s)%s" % (outcome.upper(), command, fault, seed, took,
                                                          ": " + detail if detail else ""))
                if outcome in ("bad", "odd"):
                    bad.append(res)
                    for line in lines:
                        print("    " + line)
                    print("    repeat: %s --case %s:%s:%d" % (sys.argv[0], command, fault, seed))
                sys.stdout.flush()
        except KeyboardInterrupt:
            stop.set()
            print("interrupted; the runs so far:")

    total = {"ok": 0, "failed": 0, "bad": 0, "odd": 0}
    print("%-13s %-20s %5s %5s %7s %4s %4s %8s" % ("command", "faults", "runs", "ok", "failed", "bad", "odd", "s/run"))
    for (command, fault), row in sorted(counts.items()):
        runs = row["ok"] + row["failed"] + row["bad"] + row["odd"]
        for k in total:
            total[k] += row[k]
        print("%-13s %-20s %5d %5d %7d %4d %4d %8.2f" % (command, fault, runs, row["ok"], row["failed"], row["bad"],
                                                          row["odd"], row["s"] / runs))
    print("total: %d runs, %d ok, %d failed (reported), %d bad, %d odd, in %.0f s" % (
        sum(total.values()), total["ok"], total["failed"], total["bad"], total["odd"], time.monotonic() - start))
    if notes:
        print("%d runs with a note (not counted as bad)" % notes)
    return 1 if total["bad"] or total["odd"] else 0


if __name__ == "__main__":
    sys.exit(main())
