"""Firmware images (Intel HEX, S-records, ELF, raw binary) and the Link calls
that take them: ``write_image``, ``compare`` and ``checksum``."""

import hashlib
import os
import zlib
from typing import NamedTuple

from . import _brevlink

__all__ = ["Image", "Region", "load_image"]

TOP_ADDRESS = 0xFFFF  # addresses are 16 bits on the line


class Region(NamedTuple):
    """Bytes of an image at their first address."""

    address: int
    data: bytes

    @property
    def end(self):
        """One past the region's last address."""
        return self.address + len(self.data)


class Image:
    """An image as the device sees it: regions sorted by address, apart.

    Attributes:
        format: ``"ihex"``, ``"srec"``, ``"elf"`` or ``"raw"``.
        regions: a list of :class:`Region`.
        name: the file it was read from.
    """

    def __init__(self, format, regions, name=""):
        self.format = format
        self.regions = [Region(a, bytes(d)) for a, d in regions]
        self.name = name

    @property
    def size(self):
        """Bytes in all regions."""
        return sum(len(r.data) for r in self.regions)

    def __repr__(self):
        return "<brevlink.Image %s %s, %d regions, %d bytes>" % (self.name or "?", self.format, len(self.regions), self.size)


def load_image(path, *, address=0, offset=0):
    """Reads an image file, its format recognised by its content.

    A raw binary (no other format) is one region at `address`; the other
    formats carry their own addresses. `offset` is added to every address.
    Raises OSError when the file cannot be read and ValueError, naming the
    file, the line (or segment) and why, when it is malformed.
    """
    name = os.fspath(path)
    with open(name, "rb") as f:
        data = f.read()
    fmt, regions = _brevlink._parse_image(data, name, address)
    moved = []
    for a, d in regions:
        if a + offset < 0:
            raise ValueError("%s: the offset moves the region at 0x%X below address 0" % (name, a))
        moved.append((a + offset, d))
    return Image(fmt, moved, name)


def _image_of(image):
    return image if isinstance(image, Image) else load_image(image)


def _check_room(image, max_address):
    for r in image.regions:
        if r.address < 0 or r.end - 1 > max_address:
            raise ValueError(
                "%s: %d bytes from 0x%04X do not fit below max_address 0x%04X"
                % (image.name or "image", len(r.data), r.address, max_address)
            )


def _whole_progress(progress, total):
    """A progress callable per region that reports on the whole image."""
    state = {"before": 0}

    def part(done, _total):
        progress(state["before"] + done, total)

    return state, part


def write_image(self, location, image, *, verify=False, max_address=TOP_ADDRESS, resume=10, progress=None):
    """Writes every region of `image` (an :class:`Image` or a path) to
    `location` at its addresses, over this one link; nothing is written
    between regions. A region past `max_address` raises ValueError before
    anything is sent. `verify`, `resume` and `progress` as for write();
    progress is called with the bytes of the whole image. Returns the
    :class:`Transfer` of each region; after a failure, ``last_transfer``
    says how far the failing region got.
    """
    image = _image_of(image)
    _check_room(image, max_address)
    total = image.size
    state, part = _whole_progress(progress, total) if progress else ({"before": 0}, None)
    transfers = []
    for r in image.regions:
        self.write(location, r.address, r.data, verify=verify, max_address=max_address, resume=resume, progress=part)
        transfers.append(self.last_transfer)
        state["before"] += len(r.data)
    return transfers


def compare(self, location, image, *, resume=10, progress=None):
    """Reads the device where `image` (an :class:`Image` or a path) has
    bytes and returns the ranges that differ as (first, last) address pairs;
    an empty list when the device holds the image. Nothing is written.
    """
    image = _image_of(image)
    _check_room(image, TOP_ADDRESS)
    state, part = _whole_progress(progress, image.size) if progress else ({"before": 0}, None)
    ranges = []
    for r in image.regions:
        got = self.read(location, r.address, len(r.data), resume=resume, progress=part)
        i, n = 0, len(r.data)
        while i < n:
            if got[i] == r.data[i]:
                i += 1
                continue
            j = i
            while j < n and got[j] != r.data[j]:
                j += 1
            ranges.append((r.address + i, r.address + j - 1))
            i = j
        state["before"] += n
    return ranges


def checksum(self, location, address, length, *, algorithm="sha256", resume=10):
    """The SHA-256 (``algorithm="sha256"``) or CRC-32 (``"crc32"``) of
    `length` bytes of `location` from `address`, as lower-case hex: the
    digest that ``brevlink checksum`` and sha256sum print.
    """
    if algorithm not in ("sha256", "crc32"):
        raise ValueError("algorithm must be 'sha256' or 'crc32', not %r" % (algorithm,))
    data = self.read(location, address, length, resume=resume)
    if algorithm == "crc32":
        return "%08x" % zlib.crc32(data)
    return hashlib.sha256(data).hexdigest()


Image.__module__ = "brevlink"
Region.__module__ = "brevlink"
