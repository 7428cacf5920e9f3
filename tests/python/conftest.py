"""Fixtures of the Python module's tests: simulated devices on real
pseudo-terminals, a settings file of the test's own, the tool's executable."""

import os
import shutil
import subprocess

import pytest

import brevlink


@pytest.fixture(autouse=True)
def own_settings(tmp_path, monkeypatch):
    # The links store the last port used on close; never in the user's file.
    monkeypatch.setenv("BREVLINK_SETTINGS", str(tmp_path / "settings.ini"))


@pytest.fixture
def sim():
    """A simulated device, unpaced (answers at once)."""
    with brevlink.Simulator(baud=0) as s:
        yield s


@pytest.fixture
def link(sim):
    with brevlink.open(device=sim.path) as l:
        yield l


@pytest.fixture(scope="session")
def tool():
    """The brevlink executable of this build."""
    path = os.environ.get("BREVLINK_TOOL") or shutil.which("brevlink")
    if not path:
        pytest.skip("the brevlink executable is not known (BREVLINK_TOOL)")
    return path


def run_tool(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)


@pytest.fixture
def silent_terminal():
    """A pseudo-terminal with nothing behind it: (path, master fd). What the
    host sends stays readable on the master."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    try:
        yield path, master
    finally:
        os.close(master)
