#!/usr/bin/env python3
"""Python against the command line and C++, on the simulated device.

    PYTHONPATH=build/python python3 python/bench/bench_python.py [--build build] [--repeats N]

Prints, from one run:
  1. a 64 KiB write and read through brevlink.Link next to the brevlink
     tool's own figures for the same transfer (`brevlink --json --sim demo`),
     at 115200 and 921600;
  2. the median time of one 16-byte acknowledged write (WWrite) from Python
     next to the same call from C++ (`brevlink-bench --runs latency`), at
     921600;
  3. the aggregate throughput of 8 links on 8 Python threads over that of one.
Both sides of each comparison use the same simulator, paced at the rate.
Figures are read, not asserted; the load of the machine shows in them.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import brevlink

KIB64 = 64 * 1024


def tool_demo(build, rate):
    out = subprocess.run(
        [os.path.join(build, "cli", "brevlink"), "--json", "--sim", "--baud", str(rate), "demo"],
        capture_output=True, text=True, check=True)
    result = json.loads(out.stdout)
    return result["write"]["bytes_per_second"], result["read"]["bytes_per_second"]


def python_transfer(rate):
    data = bytes(random.Random(rate).getrandbits(8) for _ in range(KIB64))
    with brevlink.open(sim=True, baud=rate) as link:
        t0 = time.monotonic()
        link.write(1, 0, data)
        t1 = time.monotonic()
        back = link.read(1, 0, KIB64)
        t2 = time.monotonic()
    assert back == data
    return KIB64 / (t1 - t0), KIB64 / (t2 - t1)


def cpp_wwrite16_ms(build, rate):
    out = subprocess.run(
        [os.path.join(build, "bench", "brevlink-bench"), "--runs", "latency", "--rates", str(rate), "--json"],
        capture_output=True, text=True)
    for line in out.stdout.splitlines():
        try:
            figure = json.loads(line)
        except ValueError:
            continue
        if figure.get("command") == "WWrite16_ack":
            return float(figure["median_ms"])
    raise RuntimeError("brevlink-bench gave no WWrite16_ack figure:\n" + out.stdout + out.stderr)


def python_wwrite16_ms(rate, repeats):
    data = bytes(range(16))
    with brevlink.Simulator(baud=rate) as sim:
        os.environ["BREVLINK_COM250"] = sim.path
        p = brevlink.Dummy().CreateInterface("Protocole")
        p.Com.ComPort = 250
        p.Com.BaudRate = rate
        try:
            assert p.WWrite(0, 0, 0, 1, 1, 0x100, 1, data) == 0
            times = []
            for _ in range(repeats):
                t0 = time.perf_counter()
                status = p.WWrite(0, 0, 0, 1, 1, 0x100, 1, data)
                times.append((time.perf_counter() - t0) * 1000)
                assert status == 0
        finally:
            p.Destroy()
    return statistics.median(times)


def threads_aggregate(rate, nbytes, n):
    sims = [brevlink.Simulator(baud=rate) for _ in range(n)]
    links = [brevlink.open(device=s.path, baud=rate) for s in sims]
    data = bytes(random.Random(7).getrandbits(8) for _ in range(nbytes))
    spans = [None] * n

    def work(i):
        t0 = time.monotonic()
        links[i].write(1, 0, data)
        spans[i] = (t0, time.monotonic())

    try:
        threads = [threading.Thread(target=work, args=(i,)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for link in links:
            link.close()
        for s in sims:
            s.stop()
    wall = max(e for _, e in spans) - min(s for s, _ in spans)
    return n * nbytes / wall


def main():
    ap = argparse.ArgumentParser(description="Python against the command line and C++")
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeats", type=int, default=50)
    ap.add_argument("--thread-bytes", type=int, default=16 * 1024)
    args = ap.parse_args()

    print("64 KiB through Python and through the command line (bytes/s; simulated device at the rate)")
    print("%-8s %-6s %12s %12s %8s" % ("rate", "dir", "python", "tool", "py/tool"))
    for rate in (115200, 921600):
        py_w, py_r = python_transfer(rate)
        cl_w, cl_r = tool_demo(args.build, rate)
        for name, py, cl in (("write", py_w, cl_w), ("read", py_r, cl_r)):
            print("%-8d %-6s %12.0f %12.0f %8.3f" % (rate, name, py, cl, py / cl))

    print()
    print("One 16-byte acknowledged write at 921600, median of %d (ms)" % args.repeats)
    py_ms = python_wwrite16_ms(921600, args.repeats)
    cpp_ms = cpp_wwrite16_ms(args.build, 921600)
    print("%-10s %10s %10s" % ("python", "c++", "py/c++"))
    print("%-10.3f %10.3f %10.3f" % (py_ms, cpp_ms, py_ms / cpp_ms))

    print()
    rate = 115200
    print("Links on Python threads, %d bytes each at %d (aggregate bytes/s)" % (args.thread_bytes, rate))
    one = threads_aggregate(rate, args.thread_bytes, 1)
    eight = threads_aggregate(rate, args.thread_bytes, 8)
    print("%-10s %12s %8s" % ("1 link", "8 links", "ratio"))
    print("%-10.0f %12.0f %8.2f" % (one, eight, eight / one))
    return 0


if __name__ == "__main__":
    sys.exit(main())
