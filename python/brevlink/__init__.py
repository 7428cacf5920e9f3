"""brevlink: drive the maker's ZRP devices over a serial line.

The everyday API::

    import brevlink
    with brevlink.open(sim=True) as link:
        link.write(1, 0x0000, b"firmware", verify=True)
        print(link.status())

``brevlink.open`` gives a :class:`Link`; its reads and writes resume after
failures of the line (``resume=N``, ``resume=None`` for the plain copy) and
``link.last_transfer`` (a :class:`Transfer`) says how the line did, and how
far a call got that a failure or an exception (Ctrl-C) stopped.
``brevlink.load_image`` reads Intel HEX, S-record, ELF and raw files;
``link.write_image``, ``link.compare`` and ``link.checksum`` take them. Failures
raise :class:`Error` or
one of its subclasses (:class:`TimeoutError`, :class:`PortError`,
:class:`VerifyError`). Arguments out of range raise ValueError or TypeError
before anything is sent.

The object model of hosts ported from the original component is here too:
:class:`Dummy` (the factory), :class:`Protocole` with its ``Com``,
``Extend``, ``Internal`` and ``mAE`` objects, :class:`DetectComs` and
:class:`SharedConnection`, with the C++ names and arguments.
"""

from ._errors import Error, PortError, TimeoutError, VerifyError
from ._status import Status
from ._transfer import Transfer
from ._ports import PortEntry, ports
from ._image import Image, Region, load_image
from . import _image
from ._brevlink import (
    AutoErrors,
    ComboBox,
    ComEntry,
    ComPort,
    ConnectionList,
    DetectComs,
    Dummy,
    ExtendProtocole,
    InternalProtocole,
    Link,
    Protocole,
    SharedConnection,
    Simulator,
    __version__,
    open,
)

# The image calls are plain Python over read() and write().
Link.write_image = _image.write_image
Link.compare = _image.compare
Link.checksum = _image.checksum

__all__ = [
    "AutoErrors",
    "ComboBox",
    "ComEntry",
    "ComPort",
    "ConnectionList",
    "DetectComs",
    "Dummy",
    "Error",
    "Image",
    "ExtendProtocole",
    "InternalProtocole",
    "Link",
    "PortEntry",
    "Region",
    "PortError",
    "Protocole",
    "SharedConnection",
    "Simulator",
    "Status",
    "TimeoutError",
    "Transfer",
    "VerifyError",
    "__version__",
    "load_image",
    "open",
    "ports",
]
