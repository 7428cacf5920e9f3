"""Every command the README's command-line section shows, run as a user would
type it against the simulator: the port numbers it uses are mapped onto a
simulated device, and each command must succeed."""

import os
import re
import shlex
import signal
import subprocess

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def readme_commands():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text.split("\n## The command line\n", 1)[1].split("\n## ", 1)[0]
    commands = []
    for line in section.splitlines():
        if not line.startswith("    brevlink "):
            continue
        words = shlex.split(line.strip(), comments=True)
        # Output shown after a command ("brevlink status: error ...") and the
        # synopsis ("brevlink [global options] COMMAND") are no commands.
        if len(words) < 2 or words[1].endswith(":") or any(w.startswith("[") for w in words):
            continue
        commands.append(words)
    return commands


def test_the_section_shows_commands():
    shown = {w[i] for w in readme_commands() for i in range(1, len(w)) if not w[i].startswith("-")}
    assert {"ports", "status", "read", "write", "watch"} <= shown


def intel_hex(address, data):
    """An Intel HEX file of one data record and the end record."""
    record = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    checksum = (-sum(record)) & 0xFF
    return ":%s%02X\n:00000001FF\n" % (record.hex().upper(), checksum)


def test_every_command_of_the_readme_runs_against_the_simulator(tool, sim, tmp_path):
    env = dict(os.environ)
    for n in {int(m) for w in readme_commands() for m in re.findall(r"(?:--port|-p) (\d+)", " ".join(w))}:
        env["BREVLINK_COM%d" % n] = sim.path
    # The files the commands name; the HEX files' regions apart, so that a
    # later write does not change what compare expects.
    (tmp_path / "firmware.bin").write_bytes(bytes(range(256)) * 4)
    (tmp_path / "firmware.hex").write_text(intel_hex(0x0000, bytes(range(16))))
    (tmp_path / "boot.hex").write_text(intel_hex(0x0100, b"boot"))
    (tmp_path / "app.bin").write_bytes(b"application")
    (tmp_path / "flash.txt").write_text("# a batch\nstatus\nread --location 1 --address 0 --length 16\n")
    for words in readme_commands():
        argv = [tool] + words[1:]
        if "watch" in words:
            # Until Ctrl-C: its first line, then the interrupt.
            with subprocess.Popen(argv, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True) as p:
                first = p.stdout.readline()
                p.send_signal(signal.SIGINT)
                rest, err = p.communicate(timeout=30)
            assert p.returncode == 0, (words, err)
            assert "error count" in first, (words, first)
            continue
        out = subprocess.run(argv, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, (words, out.stderr)
