"""brevlink: drive the maker's ZRP devices over a serial line.

The everyday API::

    import brevlink
    with brevlink.open(sim=True) as link:
        link.write(1, 0x0000, b"firmware", verify=True)
        print(link.status())

``brevlink.open`` gives a :class:`Link`; its reads and writes resume after
failures of the line (``resume=N``, ``resume=None`` for the plain copy) and
``link.last_transfer`` (a :class:`Transfer`) says how the line did. Failures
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

__all__ = [
    "AutoErrors",
    "ComboBox",
    "ComEntry",
    "ComPort",
    "ConnectionList",
    "DetectComs",
    "Dummy",
    "Error",
    "ExtendProtocole",
    "InternalProtocole",
    "Link",
    "PortEntry",
    "PortError",
    "Protocole",
    "SharedConnection",
    "Simulator",
    "Status",
    "TimeoutError",
    "Transfer",
    "VerifyError",
    "__version__",
    "open",
    "ports",
]
