"""The everyday API end to end: links to simulated devices on real
pseudo-terminals."""

import array
import errno
import pickle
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
        made = os.stat(path).st_ctime_ns
        link.write(1, 0, b"abc")
        assert link.read(1, 0, 3) == b"abc"
        assert link.equipment == 4
    assert link.closed
    # Gone with the link; a test running beside this one may have been
    # given the same terminal number since, which makes a new node.
    assert not os.path.exists(path) or os.stat(path).st_ctime_ns != made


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

    @pytest.mark.parametrize("resume", [10, None], ids=["resilient", "plain"])
    def test_a_raising_callback_stops_the_transfer_and_the_link_stays_usable(self, sim, link, resume):
        class Stop(Exception):
            pass

        calls = []

        def progress(done, total):
            calls.append(done)
            if done >= 512:
                raise Stop(done)

        with pytest.raises(Stop) as raised:
            link.write(1, 0, DATA, resume=resume, progress=progress)
        assert raised.value.args[0] >= 512
        assert calls[-1] < len(DATA)  # stopped, not run to the end
        # The next calls start on a clear line, their answers checked before
        # they return: the report is that of the status request itself.
        assert link.status().last_command_executed == 0x41
        link.write(2, 0, b"after")
        assert sim.peek(2, 0, 5) == b"after"
        assert link.read(1, 0, 256) == DATA[:256]
        with pytest.raises(Stop):
            link.read(1, 0, len(DATA), resume=resume, progress=progress)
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
        (TypeError, lambda l: l.write(1, 0, b"x", resume=True)),
        (TypeError, lambda l: l.read(1, 0, 1, resume="3")),
        (ValueError, lambda l: l.read(1, 0, 1, resume=-1)),
        (ValueError, lambda l: l.write(1, 0, b"x", resume=1001)),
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

    def test_port_errors_are_os_errors_with_the_systems_cause(self, sim, tmp_path):
        # (device, errno): what the system says the cause is.
        not_a_tty = tmp_path / "plain-file"
        not_a_tty.write_bytes(b"x")
        cases = [(tmp_path / "ttyUSB9", errno.ENOENT), (not_a_tty, errno.ENOTTY)]
        with brevlink.open(device=sim.path):
            cases.append((sim.path, errno.EBUSY))
            for device, cause in cases:
                with pytest.raises(OSError) as raised:
                    brevlink.open(device=device)
                e = raised.value
                assert isinstance(e, brevlink.PortError)
                assert (e.errno, e.strerror) == (cause, os.strerror(cause)), device
                assert str(e).startswith("error 0x80042001 (-2147213311) from ComPort: ")
                again = pickle.loads(pickle.dumps(e))
                assert (type(again), again.errno, str(again), again.hint) == (type(e), e.errno, str(e), e.hint)

    @staticmethod
    def meddle(sim):
        def progress(done, total):
            # The last progress call comes once every chunk is written, before
            # the read-back: the device's memory changes under the check.
            if done == total:
                sim.poke(1, 0x2005, b"\xAA")

        return progress

    def test_verify_writes_a_changed_chunk_again(self, sim, link):
        data = bytes(1024)
        link.write(1, 0x2000, data, verify=True, progress=self.meddle(sim))
        assert sim.peek(1, 0x2000, len(data)) == data
        assert link.last_transfer.complete
        assert link.last_transfer.chunks_written_again == 1

    @pytest.mark.parametrize("resume", [None, 2], ids=["plain read-back", "persisting"])
    def test_verify_names_the_first_difference(self, sim, link, resume):
        data = bytes(1024)
        if resume is None:
            progress = self.meddle(sim)  # changed once, not written again
        else:
            progress = None
            sim.stick(1, 0x2005, b"\xAA")  # every write there is lost
        with pytest.raises(brevlink.VerifyError) as raised:
            link.write(1, 0x2000, data, verify=True, resume=resume, progress=progress)
        e = raised.value
        assert e.address == e.resume_address == 0x2005
        assert e.confirmed == 5
        assert "0x2005" in str(e)
        assert not link.last_transfer.complete

    def test_failed_read_says_how_far_it_got(self, silent_after_4):
        sim, link = silent_after_4
        with pytest.raises(brevlink.TimeoutError) as raised:
            link.read(1, 0x0100, len(DATA), resume=1)
        e = raised.value
        # The answers that came are a true prefix of the block, in whole answers.
        assert 0 < e.confirmed < len(DATA) and e.confirmed % 254 == 0
        assert e.resume_address == 0x0100 + e.confirmed
        assert "%d bytes confirmed; resume from address 0x%04X" % (e.confirmed, e.resume_address) in str(e)
        t = link.last_transfer
        assert (t.operation, t.complete, t.confirmed, t.resume_address) == ("read", False, e.confirmed, e.resume_address)

    def test_a_plain_verify_whose_read_back_times_out_is_not_complete(self, silent_after_4):
        # The four answers are the write's acknowledgements; the read-back gets none.
        sim, link = silent_after_4
        data = bytes(1024)
        with pytest.raises(brevlink.TimeoutError):
            link.write(1, 0x0100, data, verify=True, resume=None)
        assert sim.peek(1, 0x0100, len(data)) == data
        assert not link.last_transfer.complete

    def test_a_line_too_noisy_for_the_resume_limit(self):
        with brevlink.Simulator(rate=0, seed=2, rx={"corrupt": 0.05}) as sim:
            with brevlink.open(device=sim.path) as link:
                with pytest.raises(brevlink.Error) as raised:
                    link.write(1, 0x0100, DATA, resume=1)
                e = raised.value
                assert e.number == -2147221456
                assert e.description == "the line is too noisy"
                assert e.resume_address == 0x0100 + e.confirmed
                assert sim.peek(1, 0x0100, e.confirmed) == DATA[: e.confirmed]
                assert link.last_transfer.resumptions >= 1


@pytest.fixture
def silent_after_4():
    """A device whose answers stop after the fourth, with DATA at 0x0100."""
    with brevlink.Simulator(rate=0, tx={"silent_after": 4}) as sim:
        sim.poke(1, 0x0100, DATA)
        with brevlink.open(device=sim.path) as link:
            yield sim, link


class TestNoisyLine:
    """Bytes spoilt both ways: the transfers resume and end byte-exact."""

    def test_write_with_verify_and_read_end_exact_and_count_resends(self):
        data = DATA[:1024]
        with brevlink.Simulator(rate=0, seed=3, rx={"corrupt": 5e-3}, tx={"corrupt": 5e-3}) as sim:
            with brevlink.open(device=sim.path) as link:
                calls = []
                link.write(1, 0x0100, data, verify=True, progress=lambda done, total: calls.append((done, total)))
                assert sim.peek(1, 0x0100, len(data)) == data
                written = link.last_transfer
                assert calls[-1] == (len(data), len(data))
                assert link.read(1, 0x0100, len(data)) == data
                read = link.last_transfer
        for t, operation in ((written, "write"), (read, "read")):
            assert (t.operation, t.complete, t.confirmed, t.length) == (operation, True, len(data), len(data))
            assert t.resends > 0 and t.resumptions > 0
            assert t.smallest_frame == min(t.frame_sizes) > 0
            def counted(n, unit):
                return "%d %s%s" % (n, unit, "" if n == 1 else "s")

            assert str(t).startswith("line: %s re-sent, %s" % (counted(t.resends, "frame"),
                                                               counted(t.resumptions, "resumption")))

    def test_a_clean_line_sends_full_frames_once(self, link):
        link.write(1, 0, DATA)
        t = link.last_transfer
        # Nothing failed: no status report was asked for at the end.
        assert (t.resends, t.resumptions, t.frame_sizes, t.device_errors_at_end) == (0, 0, [256], -1)

    @pytest.mark.parametrize(
        "faults,error",
        [
            (dict(rx={"corupt": 0.1}), ValueError),
            (dict(tx={"drop": 1.5}), ValueError),
            (dict(rx={"silent_after": -2}), ValueError),
            (dict(rx=[("corrupt", 0.1)]), TypeError),
            (dict(seed=-1), ValueError),
        ],
    )
    def test_bad_faults_are_refused(self, faults, error):
        with pytest.raises(error):
            brevlink.Simulator(rate=0, **faults)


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


def test_listing_ports_leaves_the_settings_file_as_it_was(sim, monkeypatch, tmp_path):
    for n in range(1, 21):
        monkeypatch.setenv("BREVLINK_COM%d" % n, "/nonexistent/tty%d" % n)
    monkeypatch.setenv("BREVLINK_COM3", sim.path)
    settings = tmp_path / "settings.ini"
    # No file: none afterwards.
    assert [p.number for p in brevlink.ports()] == [3]
    assert not settings.exists()
    # A file of the user's: the same bytes afterwards, comments and all.
    mine = b"; mine\n[User]\nCommunication Port=7\nComPort Settings=9600,n,8,1\n"
    settings.write_bytes(mine)
    brevlink.ports(scan=True)
    assert settings.read_bytes() == mine
    # Asked for, the discovery's effect: the last port that opened is the default.
    brevlink.ports(set_default=True)
    assert "Communication Port=3" in settings.read_text()
    with brevlink.open() as link:
        assert link.port == 3


@pytest.mark.parametrize("how", ["path", "pathlike", "COM"])
def test_port_takes_a_path_as_the_tool_does(sim, monkeypatch, how):
    import pathlib

    monkeypatch.setenv("BREVLINK_COM5", sim.path)
    port = {"path": sim.path, "pathlike": pathlib.Path(sim.path), "COM": "COM5"}[how]
    with brevlink.open(port=port) as link:
        assert link.path == sim.path
        assert link.port == (5 if how == "COM" else link.port)
        link.write(1, 0, b"by path")
        assert link.read(1, 0, 7) == b"by path"
    with pytest.raises(ValueError):
        brevlink.open(port=sim.path, device=sim.path)


def test_simulator_takes_the_tools_names_and_the_old_ones():
    with brevlink.Simulator(baud=0, equipment=6) as sim:
        with brevlink.open(device=sim.path, equipment=6) as link:
            link.status()
    with brevlink.Simulator(rate=0, device=6) as sim:
        with brevlink.open(device=sim.path, equipment=6) as link:
            link.status()
    with brevlink.Simulator(0, 6) as sim:
        with brevlink.open(device=sim.path, equipment=6) as link:
            link.status()
    with pytest.raises(TypeError):
        brevlink.Simulator(baud=0, rate=0)
    with pytest.raises(ValueError, match="equipment must be 0 to 255"):
        brevlink.Simulator(equipment=300)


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
