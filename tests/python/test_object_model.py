"""The ported object model: the factory, a Python host object receiving
every failure, progress sinks and combo boxes that are Python objects."""

import gc
import sys

import pytest

import brevlink

PERMISSION_DENIED = -2147221460
NO_ANSWER = -2147221503


class Host:
    """A host object as ported hosts have it: host.Error.SetError(...)."""

    def __init__(self, answer=lambda number: number):
        self.reports = []
        self.answer = answer
        host = self

        class Errors:
            def SetError(self, source, number, description):
                host.reports.append((source, number, description))
                return host.answer(number)

        self.Error = Errors()


@pytest.fixture
def protocole(sim, monkeypatch):
    monkeypatch.setenv("BREVLINK_COM7", sim.path)
    p = brevlink.Dummy().CreateInterface("Protocole")
    p.Com.ComPort = 7
    assert p.Com.ComPort == 7
    yield p
    p.Destroy()


@pytest.mark.parametrize(
    "name,cls",
    [
        ("Protocole", brevlink.Protocole),
        ("DetectComs", brevlink.DetectComs),
        ("protocole", None),
        ("Protocole ", None),
        ("ComPort", None),
        ("SharedConnection", None),
        ("", None),
    ],
)
def test_factory(name, cls):
    made = brevlink.Dummy().CreateInterface(name)
    assert type(made) is cls if cls else made is None


def test_a_new_protocole_and_its_objects():
    d = brevlink.Dummy()
    p, q = d.CreateInterface("Protocole"), d.CreateInterface("Protocole")
    assert p is not q and p.Com is not q.Com
    assert isinstance(p.mAE, brevlink.AutoErrors) and p.AE is p.mAE
    assert isinstance(p.Extend, brevlink.ExtendProtocole)
    assert isinstance(p.Internal, brevlink.InternalProtocole)
    assert (p.ReadAutoErrorTimeOut, p.ReadSeqTimeOut, p.WriteTimeOut) == (500, 5000, 5000)
    assert p.ProtocoleCRC == -24560 and p.MAX_READ_ERROR == 3
    p.Destroy()
    p.Destroy()
    assert p.Upgrade is None and p.Com is None


def test_commands_with_the_cpp_arguments(sim, protocole):
    p = protocole
    assert p.WWrite(0, 0, 0, 1, 1, 0x0200, 1, b"ported") == 0
    tb = bytearray(b"old content")
    assert p.Read(tb, 0, 0, 0, 0, 1, 0x0200, 1, 6, 1) == 0
    assert tb == b"ported"
    status, group = p.Execute(0, 0, 0, 1, 0x0200, 1, False)
    assert status == 0 and isinstance(group, int)
    assert p.Extend.CopyTBToZRPData(1, 0x300, bytes(range(200)) * 5, 0xFFFF, False) == 0
    back = bytearray()
    assert p.Extend.CopyZRPDataToTB(back, 1, 0x300, 1000, False) == 0
    assert back == bytes(range(200)) * 5 == sim.peek(1, 0x300, 1000)
    assert p.ReadAutoError() == 0 and p.mAE.AE_ErrorCount == 0
    encoded = bytearray()
    assert p.Internal.CreateInternalKillGroup(encoded, 3, 1) == 0 and len(encoded) > 0


class TestHostObject:
    @pytest.mark.parametrize(
        "answer,status",
        [
            (lambda n: n, PERMISSION_DENIED),
            (lambda n: 0, 0),  # the host turns the failure into success
            (lambda n: 17, 17),
            (lambda n: None, PERMISSION_DENIED),  # returning nothing keeps the failure
        ],
    )
    def test_every_failure_reaches_set_error_and_its_answer_is_the_status(self, protocole, answer, status):
        host = Host(answer)
        protocole.Upgrade = host
        assert protocole.Upgrade is host
        assert protocole.WWrite(0, 0, 0, 1, 254, 0, 1, b"x") == status
        sources = [type(s) for s, _, _ in host.reports]
        numbers = [n for _, n, _ in host.reports]
        assert PERMISSION_DENIED in numbers
        assert brevlink.AutoErrors in sources
        source, _, description = host.reports[numbers.index(PERMISSION_DENIED)]
        assert source is protocole.mAE and description == ""

    def test_set_error_with_no_host_and_with_one(self, protocole):
        assert protocole.SetError(7) == 7
        host = Host(lambda n: 0)
        protocole.Upgrade = host
        assert protocole.SetError(7) == 0
        assert host.reports == [(protocole, 7, "")]

    def test_an_exception_of_the_host_leaves_the_call(self, protocole, sim):
        class Boom(Exception):
            pass

        def refuse(number):
            raise Boom(number)

        protocole.Upgrade = Host(refuse)
        with pytest.raises(Boom):
            protocole.WWrite(0, 0, 0, 1, 254, 0, 1, b"x")
        protocole.Upgrade = Host()
        assert protocole.WWrite(0, 0, 0, 1, 1, 0, 1, b"ok") == 0
        assert sim.peek(1, 0, 2) == b"ok"

    def test_a_host_without_error_fails_with_438(self, protocole):
        protocole.Upgrade = object()
        with pytest.raises(brevlink.Error) as raised:
            protocole.SetError(5)
        assert raised.value.number == 438

    def test_destroy_releases_the_host(self, protocole):
        host = Host()
        before = sys.getrefcount(host)
        protocole.Upgrade = host
        assert sys.getrefcount(host) > before
        protocole.Destroy()
        gc.collect()
        assert sys.getrefcount(host) == before


class TestProgressSinks:
    def test_only_the_top_sink_is_called_with_the_percentage(self, protocole):
        class Sink:
            def __init__(self):
                self.values = []

            def Tick(self, value):
                self.values.append(value)

        a, b = Sink(), Sink()
        protocole.ProgressEnter(a, "Tick")
        protocole.ProgressEnter(b, "Tick")
        assert protocole.GetProgressControl() == (0, b, "Tick")
        assert protocole.Extend.CopyTBToZRPData(1, 0, bytes(1000), 0xFFFF, False) == 0
        assert a.values == [] and b.values[0] == 0 and b.values[-1] == 100
        assert protocole.ProgressLeave() == 0
        assert protocole.SetProgress(6) == 0
        assert a.values == [6]

    def test_a_sink_without_the_method_is_reported(self, protocole):
        host = Host()
        protocole.Upgrade = host
        protocole.ProgressEnter(object(), "Tick")
        assert protocole.SetProgress(1) == 438
        assert host.reports[-1][1] == 438

    def test_a_raising_sink_leaves_the_call(self, protocole):
        class Sink:
            def Tick(self, value):
                if value > 50:
                    raise KeyError(value)

        protocole.ProgressEnter(Sink(), "Tick")
        with pytest.raises(KeyError):
            protocole.Extend.CopyTBToZRPData(1, 0, bytes(600), 0xFFFF, False)


class Combo:
    """A combo box of the host's own: the four members discovery uses."""

    def __init__(self):
        self.items = ["stale"]
        self.ListIndex = 0

    def Clear(self):
        self.items = []
        self.ListIndex = -1

    def AddItem(self, item):
        self.items.append(item)

    @property
    def ListCount(self):
        return len(self.items)


def test_detect_coms_fills_a_python_combo_box(sim, monkeypatch):
    for n in range(1, 21):
        monkeypatch.setenv("BREVLINK_COM%d" % n, "/nonexistent/tty%d" % n)
    monkeypatch.setenv("BREVLINK_COM5", sim.path)
    d = brevlink.Dummy().CreateInterface("DetectComs")
    assert d.CreateComList() == 0
    assert [(e.Name, e.InUse) for e in d.Entries] == [("COM5", False)]
    combo = Combo()
    assert d.FillCombo(combo, "") == 0
    assert combo.items == ["COM5"] and combo.ListIndex == 0

    builtin = brevlink.ComboBox()
    assert d.FillCombo(builtin, "") == 0
    assert builtin.Items == ["COM5"]


def test_shared_connection_finds_a_listed_protocole(protocole):
    shared = brevlink.SharedConnection()
    assert shared.FindExistingConnection(7) is None
    brevlink.ConnectionList().append(protocole)
    try:
        assert shared.FindExistingConnection(7) is protocole
        assert shared.FindExistingConnection(8) is None
    finally:
        brevlink.ConnectionList().clear()


@pytest.mark.parametrize(
    "member,args,encoded",
    [
        # The encoder's own reference encodings, through the binding's one
        # adapter for members that fill a bytearray (GroupUART 1).
        ("CreateInternalWrite", (0, 0, 255, 1, 1, 0x1000, 1, memoryview(b"\x01\x02\x03\x04")), "87010010010401020304"),
        ("CreateInternalExecuteImmediateByGroup", (1, 5, 0x2000, False, 3, bytearray(b"\xaa\xbb")), "a3050020000303aabb"),
        ("CreateInternalRead", (0, 0, 0, 0, 1, 0x1000, 1, 0, 1), "42010010010001"),
        ("CreateInternalSuspend", (1, 1, 1000), "31e80300000000"),
        ("CreateInternalEndRet", (1,), "03000000000000"),
    ],
)
def test_members_that_fill_a_bytearray_replace_it_in_place(protocole, member, args, encoded):
    protocole.GroupUART = 1
    tb = bytearray(b"longer old content than any of these encodings")
    assert getattr(protocole.Internal, member)(tb, *args) == 0
    assert tb.hex() == encoded
    with pytest.raises(TypeError):
        getattr(protocole.Internal, member)(bytes(8), *args)


def test_check_read_pending_answer_takes_none_or_bytes_for_the_next_frame(protocole):
    # Nothing pending: nothing to collect, and the bytearray is emptied.
    for next_frame in (None, b"\xaa\x00"):
        tb = bytearray(b"stale")
        assert protocole.CheckReadPendingAnswer(tb, next_frame) == 0
        assert tb == b""
