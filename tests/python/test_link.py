"""The everyday API end to end: links to simulated devices on real
pseudo-terminals."""

import array
import os
import re
import select

import pytest

import brevlink
from conftest import run_tool

DATA = bytes((i * 7 + 3) & 0xFF for i in range(3000))


def buffers():
    yield "bytes", DATA
    yield "bytearray", bytearray(DATA)
    yield "memoryview", memoryview(DATA)[100:900]
    yield "array of words", array.array("H", DATA[:1000])
    try:
        import numpy
    except ImportError:
        return
    yield "numpy", numpy.frombuffer(DATA, dtype=numpy.uint8)


@pytest.mark.parametrize("name,data", list(buffers()), ids=[n for n, _ in buffers()])
def test_write_reaches_device_memory_and_reads_back(sim, link, name, data):
    raw = memoryview(data).cast("B").tobytes()
    link.write(1, 0x1000, data)
    assert sim.peek(1, 0x1000, len(raw)) == raw
    assert link.read(1, 0x1000, len(raw)) == raw


def test_block_read_at_the_top_of_a_location(sim, link):
    sim.poke(2, 0xFF00, DATA[:256])
    assert link.read(2, 0xFF00, 256) == DATA[:256]


def test_commands(sim, link):
    sim.poke(3, 0x0000, DATA[:64])
    link.move(3, 0x0000, 0x0100, 64)
    assert sim.peek(3, 0x0100, 64) == DATA[:64]

    group = link.execute(3, 0x0100)
    assert isinstance(group, int) and 0 <= group <= 255
    link.kill_group(group)
    link.suspend(10)
    link.suspend(10, all=True)
    assert b"simulator" in link.info(0)
    link.reset(flash=False)
    # The reset zeroes RAM locations: the link still works after it.
    assert link.read(3, 0x0100, 4) == b"\0\0\0\0"


def test_status_is_the_tools_text_and_fields(sim, tool):
    with brevlink.open(device=sim.path) as link:
        status = link.status()
    assert status.error_count == 0
    assert status.flags["NoGroupFree"] is False
    assert "text" in status.__dict__

    out = run_tool(tool, "--device", sim.path, "status")
    assert out.returncode == 0, out.stderr
    assert str(status) + "\n" == out.stdout


def test_info_matches_the_tool(sim, tool):
    with brevlink.open(device=sim.path) as link:
        info = link.info(0)
    out = run_tool(tool, "--device", sim.path, "info")
    assert out.stdout == info.decode() + "\n"


def test_sim_link_starts_and_stops_its_own_device():
    with brevlink.open(sim=True, baud=921600, equipment=4) as link:
        path = link.path
        assert os.path.exists(path)
        link.write(1, 0, b"abc")
        assert link.read(1, 0, 3) == b"abc"
        assert link.equipment == 4
    assert link.closed
    assert not os.path.exists(path)


def test_port_number_through_the_mapping(sim, monkeypatch, tmp_path):
    monkeypatch.setenv("BREVLINK_COM42", sim.path)
    with brevlink.open(port=42) as link:
        assert link.port == 42 and link.path == sim.path
        link.write(1, 0, b"x")
    # Closing a numbered port stores it as the last used: open() without a
    # choice goes back to it.
    with brevlink.open() as again:
        assert again.port == 42
        assert again.read(1, 0, 1) == b"x"


def test_a_closed_link_refuses_calls(link):
    link.close()
    link.close()
    with pytest.raises(ValueError, match="closed"):
        link.read(1, 0, 1)


class TestProgress:
    def test_write_and_read_report_bytes_up_to_the_total(self, link):
        for transfer in (
            lambda p: link.write(1, 0, DATA, progress=p),
            lambda p: link.read(1, 0, len(DATA), progress=p),
        ):
            calls = []
            transfer(lambda done, total: calls.append((done, total)))
            assert calls[-1] == (len(DATA), len(DATA))
            assert all(total == len(DATA) for _, total in calls)
            dones = [d for d, _ in calls]
            assert dones == sorted(dones) and len(dones) > 5

    def test_a_raising_callback_stops_the_transfer_and_the_link_stays_usable(self, sim, link):
        class Stop(Exception):
            pass

        calls = []

        def progress(done, total):
            calls.append(done)
            if done >= 512:
                raise Stop(done)

        with pytest.raises(Stop) as raised:
            link.write(1, 0, DATA, progress=progress)
        assert raised.value.args[0] >= 512
        assert calls[-1] < len(DATA)  # stopped, not run to the end
        # The next calls start on a clear line, their answers checked before
        # they return: the report is that of the status request itself.
        assert link.status().last_command_executed == 0x41
        link.write(2, 0, b"after")
        assert sim.peek(2, 0, 5) == b"after"
        assert link.read(1, 0, 256) == DATA[:256]
        with pytest.raises(Stop):
            link.read(1, 0, len(DATA), progress=progress)
        # The answer to the read still on its way is not taken for the next
        # request's.
        assert link.status().last_command_executed == 0x41
        assert link.read(2, 0, 5) == b"after"

    def test_a_call_on_the_same_link_from_its_callback_is_refused(self, link):
        with pytest.raises(RuntimeError, match="busy"):
            link.write(1, 0, DATA, progress=lambda d, t: link.status())
        link.status()


class TestErrors:
    BAD = [
        (ValueError, lambda l: l.read(256, 0, 1)),
        (ValueError, lambda l: l.read(1, -1, 1)),
        (ValueError, lambda l: l.read(1, 0, 0)),
        (ValueError, lambda l: l.read(1, 0xFFF0, 17)),
        (ValueError, lambda l: l.write(1, 0x10000, b"x")),
        (ValueError, lambda l: l.write(1, 0, b"x", max_address=0x10000)),
        (TypeError, lambda l: l.write(1, 0, "text")),
        (TypeError, lambda l: l.write(1, 0, 5)),
        (TypeError, lambda l: l.write(1, 0, memoryview(b"abcdef")[::2])),
        (TypeError, lambda l: l.write(1, 0, b"x", progress=3)),
        (TypeError, lambda l: l.read("1", 0, 1)),
        (ValueError, lambda l: l.move(1, 0, 0xFFF0, 32)),
        (ValueError, lambda l: l.suspend(40000)),
        (ValueError, lambda l: l.kill_group(256)),
        (ValueError, lambda l: l.info(-1)),
        (ValueError, lambda l: l.execute(1, 0x12345)),
    ]

    def test_bad_arguments_raise_before_anything_is_sent(self, silent_terminal):
        path, master = silent_terminal
        with brevlink.open(device=path) as link:
            for error, call in self.BAD:
                with pytest.raises(error):
                    call(link)
            readable, _, _ = select.select([master], [], [], 0)
            assert readable == []

    @pytest.mark.parametrize(
        "kwargs",
        [dict(port=1, sim=True), dict(port=0), dict(device=""), dict(baud=0), dict(equipment=256)],
    )
    def test_bad_open_arguments(self, kwargs):
        with pytest.raises(ValueError):
            brevlink.open(**kwargs)

    def test_silent_device_is_a_timeout(self, silent_terminal):
        path, _ = silent_terminal
        with brevlink.open(device=path) as link:
            with pytest.raises(brevlink.TimeoutError) as raised:
                link.status()
        e = raised.value
        assert isinstance(e, TimeoutError) and isinstance(e, brevlink.Error)
        assert e.number == -2147221503
        assert e.source == "Protocole"
        assert e.description == "no complete answer within the time-out"
        assert "0x80040001" in str(e)

    def test_device_error_names_number_source_and_meaning(self, sim, link):
        with pytest.raises(brevlink.Error) as raised:
            link.write(254, 0, b"read-only")
        e = raised.value
        assert type(e) is brevlink.Error
        assert e.number == -2147221460
        assert e.source and "from %s:" % e.source in str(e)
        assert e.description == "the device reports permission denied"
        link.write(1, 0, b"fine")  # and the link goes on

    def test_block_past_max_address(self, link):
        with pytest.raises(brevlink.Error) as raised:
            link.write(1, 0xFF00, bytes(300), max_address=0xFFFF)
        assert raised.value.number == -2147221474
        assert raised.value.reported == "WriteFileToZRP"

    def test_port_in_use(self, sim):
        with brevlink.open(device=sim.path):
            with pytest.raises(brevlink.PortError) as raised:
                brevlink.open(device=sim.path)
        assert "another program holds" in raised.value.hint
        with brevlink.open(device=sim.path):
            pass  # free again once the first link is closed

    def test_missing_device(self, tmp_path):
        with pytest.raises(brevlink.PortError) as raised:
            brevlink.open(device=tmp_path / "ttyUSB9")
        assert "does not exist" in raised.value.hint
        assert raised.value.source == "ComPort"

    def test_verify_names_the_first_difference(self, sim, link):
        def meddle(done, total):
            # The last progress call comes once every chunk is written, before
            # the read-back: the device's memory changes under the check.
            if done == total:
                sim.poke(1, 0x2005, b"\xAA")

        data = bytes(1024)
        with pytest.raises(brevlink.VerifyError) as raised:
            link.write(1, 0x2000, data, verify=True, progress=meddle)
        assert raised.value.address == 0x2005
        assert "0x2005" in str(raised.value)
        link.write(1, 0x2000, data, verify=True)  # an identical read-back passes


def test_ports_lists_mapped_ports_free_or_in_use(sim, monkeypatch):
    for n in range(1, 21):
        monkeypatch.setenv("BREVLINK_COM%d" % n, "/nonexistent/tty%d" % n)
    monkeypatch.setenv("BREVLINK_COM3", sim.path)
    assert [(p.number, p.path, p.in_use, p.free) for p in brevlink.ports()] == [(3, sim.path, False, True)]
    with brevlink.open(port=3):
        assert [(p.number, p.in_use) for p in brevlink.ports()] == [(3, True)]
    scanned = brevlink.ports(scan=True)
    assert scanned[0].number == 3
    assert all(p.number is None and p.path for p in scanned[1:])


def test_trace_shows_every_frame_on_stderr(sim, capfd):
    with brevlink.open(device=sim.path, trace=True) as link:
        link.status()
        link.write(1, 0, b"traced")
    lines = [l for l in capfd.readouterr().err.splitlines() if re.match(r"\[\s*\d+\.\d{3}\] \S +\d+  [0-9A-Fa-f]", l)]
    # The status request and its answer, the write and its acknowledgement.
    assert len(lines) >= 4
    assert any("74 72 61 63 65 64" in l.lower() or "747261636564" in l.lower() for l in lines)


@pytest.mark.parametrize("raw", [False, True], ids=["rfc2217", "socket"])
def test_network_device_names_as_the_command_line_takes_them(sim, raw, monkeypatch):
    from brevlink import _brevlink

    if not _brevlink._Ser2Net.available():
        pytest.skip("ser2net is not installed (scripts/install-deps.sh installs it)")
    # Under the sanitizers their run-time is preloaded into this interpreter;
    # ser2net, a program of the system, starts without it.
    monkeypatch.delenv("LD_PRELOAD", raising=False)
    server = _brevlink._Ser2Net(sim.path, raw=raw)
    assert server.url.startswith("socket://" if raw else "rfc2217://")
    with brevlink.open(device=server.url) as link:
        link.write(1, 0x0300, DATA[:1000])
        assert link.read(1, 0x0300, 1000) == DATA[:1000]
        assert link.status().error_count == 0
    assert sim.peek(1, 0x0300, 1000) == DATA[:1000]
    del server
