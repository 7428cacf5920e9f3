"""The README's script and the longer example in examples/, run as a user
runs them, against the simulator and against a device given by path."""

import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def run(*args):
    env = dict(os.environ)
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=60, env=env)


def example(name):
    return os.path.join(ROOT, "examples", name)


def test_the_readme_shows_the_quickstart_script():
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    with open(example("quickstart.py")) as f:
        script = f.read()
    assert script in readme


@pytest.mark.parametrize("where", ["sim", "device"])
def test_quickstart(where, sim):
    out = run(example("quickstart.py"), *([sim.path] if where == "device" else []))
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("b'hello, device'\nStatus report:\n")
    if where == "device":
        assert sim.peek(1, 0x0100, 13) == b"hello, device"


@pytest.mark.parametrize("where", ["sim", "device"])
def test_firmware_update(where, sim, tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(bytes(range(256)) * 12)
    where_args = ["--sim"] if where == "sim" else ["--device", sim.path]
    out = run(example("firmware_update.py"), *where_args, "--location", "2", "--address", "0x0400", str(image))
    assert out.returncode == 0, out.stderr
    assert "wrote and verified 3072 bytes at location 2 from 0x0400\nline: 0 frames re-sent, 0 resumptions" in out.stdout
    assert "Status report:" in out.stdout
    assert re.search(r"3072/3072 bytes|3\.07k", out.stderr)
    if where == "device":
        assert sim.peek(2, 0x0400, 3072) == image.read_bytes()


def test_firmware_update_reports_a_failure(tmp_path):
    out = run(example("firmware_update.py"), "--device", str(tmp_path / "none"))
    assert out.returncode == 1
    assert "cannot be opened" in out.stderr or "does not exist" in out.stderr
