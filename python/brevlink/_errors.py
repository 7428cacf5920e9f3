"""The exceptions of brevlink.

Every failure the component reports raises :class:`Error` (a subclass of
:class:`Exception`) or one of its subclasses, which a script may catch on
their own.
"""

import builtins
import os

__all__ = ["Error", "TimeoutError", "PortError", "VerifyError"]


class Error(Exception):
    """A failure the component reported.

    Attributes:
        number: the component's error number (for example -2147221503,
            0x80040001), as ``brevlink`` shows it in hex and decimal.
        source: the object that reported it ("Protocole", "ComPort", ...).
        description: what the number means, in the one line the brevlink
            tool prints for it (docs/errors.md has the full entries).
        reported: the description the component gave with the report,
            usually empty.
        hint: what to check, where the tool would show a hint; may be empty.
        confirmed: for a failed read or write, the bytes from the start of
            the block that are surely in place (a read's are the ones it got);
            None for other calls.
        resume_address: for a failed read or write, the address of the first
            byte not confirmed, where a new transfer of the rest starts;
            None for other calls.
    """

    def __init__(
        self, message, *, number=0, source="", description="", reported="", hint="", confirmed=None, resume_address=None
    ):
        super().__init__(message)
        self.number = number
        self.source = source
        self.description = description
        self.reported = reported
        self.hint = hint
        self.confirmed = confirmed
        self.resume_address = resume_address

    def __str__(self):
        # The message, also for the subclasses that are OSErrors (which would
        # show "[Errno N] ..." once errno is set).
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        attributes = self.__dict__.copy()
        if isinstance(self, OSError):
            attributes.update(errno=self.errno, strerror=self.strerror)
        return (_rebuild, (type(self), self.args[0] if self.args else "", attributes))


def _rebuild(cls, message, attributes):
    error = cls.__new__(cls, message)
    Exception.__init__(error, message)
    for name, value in attributes.items():
        setattr(error, name, value)
    return error


class TimeoutError(Error, builtins.TimeoutError):
    """The device gave no complete answer within the time-out (0x80040001).

    Also a built-in :class:`TimeoutError`, so ``except TimeoutError`` catches it.
    """


class PortError(Error, OSError):
    """The port cannot be opened: not found, in use, or no permission.

    Also an :class:`OSError`, so ``except OSError`` catches it. ``errno`` is
    the system's cause where there is one (``errno.ENOENT`` for a device that
    does not exist, ``EACCES``, ``EBUSY`` for one another program holds,
    ``ENOTTY`` for no terminal), with ``strerror`` its text; both are None
    otherwise (a network port, say).
    """

    def __init__(self, message, *, errno=None, **kwargs):
        super().__init__(message, **kwargs)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno else None


class VerifyError(Error):
    """The bytes read back after a write differ from those written (with
    ``resume``, still after the differing chunks were written again as many
    times as it allows).

    Attributes:
        address: the first device address whose byte differs; it is also
            ``resume_address``, and ``confirmed`` the bytes before it.
    """

    def __init__(self, message, *, address, **kwargs):
        kwargs.setdefault("description", "the bytes read back differ from those written")
        super().__init__(message, **kwargs)
        self.address = address


for _cls in (Error, TimeoutError, PortError, VerifyError):
    _cls.__module__ = "brevlink"
