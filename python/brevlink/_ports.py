"""The port list, as ``brevlink ports`` shows it."""

from dataclasses import dataclass
from typing import List, Optional

from . import _brevlink

__all__ = ["PortEntry", "ports"]


@dataclass(frozen=True)
class PortEntry:
    """A port of the list.

    ``number`` is the port number (None for a serial device that no number
    maps to yet, listed with ``scan``), ``path`` its device path and
    ``in_use`` whether another program holds it. With ``scan``, unmapped
    devices carry their USB ids and names and ``map``, the line that would
    map them (``BREVLINK_COM3=/dev/serial/by-id/...``).
    """

    number: Optional[int]
    path: str
    in_use: bool = False
    name: str = ""
    by_id: str = ""
    vendor_id: str = ""
    product_id: str = ""
    manufacturer: str = ""
    product: str = ""
    serial: str = ""
    map: str = ""

    @property
    def free(self) -> bool:
        return self.number is not None and not self.in_use


def ports(scan: bool = False, set_default: bool = False) -> List[PortEntry]:
    """Ports 1 to 20 that open, as ``brevlink ports`` lists them.

    With ``scan``, also the serial devices that no port number maps to, each
    with the mapping line a user would add. Listing leaves the settings file
    as it was; with ``set_default`` the last port that opened becomes the
    default port, as ``brevlink ports`` makes it.
    """
    found = _brevlink._ports(bool(scan), bool(set_default))
    entries = [
        PortEntry(number=p["number"], name=p["name"], path=p["path"], in_use=p["in_use"]) for p in found["ports"]
    ]
    for d in found.get("unmapped", []):
        entries.append(PortEntry(number=None, **d))
    return entries
