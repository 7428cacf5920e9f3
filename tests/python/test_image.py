"""Images through the module: load_image of every format, write_image,
compare, checksum, and how far a call got that an exception stopped."""

import hashlib
import struct
import zlib

import pytest

import brevlink

DATA = bytes((i * 37 + 11) % 256 for i in range(1500))
TAIL = bytes(range(40))


def hex_record(kind, offset, data):
    body = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + bytes(data)
    return ":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF)


def hex_file(address, data):
    lines = [hex_record(0, address + i, data[i : i + 16]) for i in range(0, len(data), 16)]
    return "".join(lines)


def srec(kind, address, data):
    width = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 9: 2}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + bytes(data)
    return "S%d%s%02X\n" % (kind, body.hex().upper(), ~sum(body) & 0xFF)


def elf32(segments, big=False):
    e = ">" if big else "<"
    head = bytearray(52)
    head[0:7] = b"\x7fELF\x01" + (b"\x02" if big else b"\x01") + b"\x01"
    struct.pack_into(e + "HHIIIIIHHH", head, 16, 2, 0, 1, 0, 52, 0, 0, 52, 32, len(segments))
    at = 52 + 32 * len(segments)
    table = blob = b""
    for paddr, data in segments:
        table += struct.pack(e + "IIIIIIII", 1, at, 0xC0000000 + paddr, paddr, len(data), len(data), 5, 4)
        at += len(data)
        blob += data
    return bytes(head) + table + blob


@pytest.fixture(params=["ihex", "srec", "elf", "raw"])
def image_file(request, tmp_path):
    """One file of each format: DATA at 0x200 and TAIL at 0x1000 (raw: DATA
    only, placed by its address)."""
    kind = request.param
    path = tmp_path / ("fw." + kind)
    if kind == "ihex":
        path.write_text(hex_file(0x200, DATA) + hex_file(0x1000, TAIL) + hex_record(1, 0, b""))
    elif kind == "srec":
        lines = [srec(1, 0x200 + i, DATA[i : i + 32]) for i in range(0, len(DATA), 32)]
        path.write_text(srec(0, 0, b"hdr") + "".join(lines) + srec(1, 0x1000, TAIL) + srec(9, 0, b""))
    elif kind == "elf":
        path.write_bytes(elf32([(0x200, DATA), (0x1000, TAIL)], big=True))
    else:
        path.write_bytes(DATA)
    return kind, path


def test_load_image_of_every_format(image_file):
    kind, path = image_file
    image = brevlink.load_image(path, address=0x200)
    assert image.format == kind
    want = [(0x200, DATA)] + ([] if kind == "raw" else [(0x1000, TAIL)])
    assert [(r.address, r.data) for r in image.regions] == want
    assert image.size == sum(len(d) for _, d in want)
    moved = brevlink.load_image(path, address=0x200, offset=0x100)
    assert [r.address for r in moved.regions] == [a + 0x100 for a, _ in want]


@pytest.mark.parametrize(
    "text, message",
    [
        (hex_record(0, 0, b"\x01") + ":0100000000\n", "fw.hex, line 2: the record holds 0 data bytes"),
        (hex_record(0, 0, b"\x01"), "no end-of-file record"),
        (srec(1, 0, b"\x01") + "S4030000FC\n", "line 2: S4 is a reserved record type"),
    ],
)
def test_malformed_files_name_the_line_and_why(tmp_path, text, message):
    path = tmp_path / "fw.hex"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        brevlink.load_image(path)
    with pytest.raises(FileNotFoundError):
        brevlink.load_image(tmp_path / "absent.hex")


def test_write_image_compare_and_checksum(sim, link, image_file):
    kind, path = image_file
    sim.poke(1, 0x100, b"\x5a" * 0x1000)
    calls = []
    transfers = link.write_image(1, brevlink.load_image(path, address=0x200), verify=True,
                                 progress=lambda done, total: calls.append((done, total)))
    image = brevlink.load_image(path, address=0x200)
    assert len(transfers) == len(image.regions) and all(t.complete for t in transfers)
    assert sim.peek(1, 0x200, len(DATA)) == DATA
    # Nothing between the regions is written.
    assert sim.peek(1, 0x200 + len(DATA), 16) == b"\x5a" * 16
    assert sim.peek(1, 0x1FF, 1) == b"\x5a"
    # One progress for the whole image, up to its size.
    assert calls[-1] == (image.size, image.size)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)

    assert link.compare(1, image) == []
    sim.poke(1, 0x210, b"\x00\x00\x00")
    sim.poke(1, 0x300, b"\x00")
    assert link.compare(1, image) == [(0x210, 0x212), (0x300, 0x300)]
    assert sim.peek(1, 0x210, 3) == b"\x00\x00\x00"  # compare writes nothing

    assert link.checksum(1, 0x400, 0x100) == hashlib.sha256(DATA[0x200:0x300]).hexdigest()
    assert link.checksum(1, 0x400, 0x100, algorithm="crc32") == "%08x" % zlib.crc32(DATA[0x200:0x300])
    with pytest.raises(ValueError):
        link.checksum(1, 0, 16, algorithm="md5")


def test_write_image_refuses_a_region_past_max_address_before_sending(sim, link, tmp_path):
    path = tmp_path / "high.hex"
    path.write_text(hex_file(0xFFF0, bytes(16)) + hex_record(1, 0, b""))
    sim.poke(1, 0xFFF0, b"\x11" * 16)
    with pytest.raises(ValueError, match="do not fit below max_address 0xFFF8"):
        link.write_image(1, path, max_address=0xFFF8)
    assert sim.peek(1, 0xFFF0, 16) == b"\x11" * 16


@pytest.mark.parametrize("resume", [10, None], ids=["resilient", "plain"])
def test_last_transfer_says_how_far_a_stopped_call_got(sim, link, resume):
    class Stop(Exception):
        pass

    def progress(done, total):
        if done >= 1280:
            raise Stop()

    data = bytes(range(256)) * 16
    with pytest.raises(Stop):
        link.write(1, 0, data, resume=resume, progress=progress)
    t = link.last_transfer
    assert t is not None and t.operation == "write" and t.interrupted and not t.complete
    assert 768 <= t.acknowledged < len(data) and t.acknowledged % 256 == 0
    assert t.confirmed <= t.acknowledged
    assert sim.peek(1, 0, t.acknowledged) == data[: t.acknowledged]
    # A call that ends normally is no longer interrupted.
    link.write(1, 0, b"x")
    assert not link.last_transfer.interrupted and link.last_transfer.complete
