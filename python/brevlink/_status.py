"""The device's status report, as ``Link.status()`` returns it."""

__all__ = ["Status"]


class Status:
    """The device's status report, decoded.

    The attributes are the members of ``brevlink --json status``:
    ``text`` (the component's own report text), ``nothing``,
    ``last_command_executed``, ``uart_no``, ``exec_group_no``,
    ``uart_error``, ``error_count``, ``first_packet``, ``last_packet``,
    ``other_errors``, ``info``, ``exec_flash1``, ``exec_flash2``,
    ``command_running`` and ``flags``, a dict of the named flags
    (``"NoGroupFree"``, ``"IsCopying"``, ...) to bools.

    ``str(status)`` is the text that ``brevlink status`` prints.
    """

    def __init__(self, report, fields):
        self._report = report
        self.__dict__.update(fields)

    def __str__(self):
        return self._report

    def __repr__(self):
        on = [name for name, value in self.flags.items() if value]
        return "<brevlink.Status error_count=%d flags=%s>" % (self.error_count, on)

    def __eq__(self, other):
        return isinstance(other, Status) and self.__dict__ == other.__dict__


Status.__module__ = "brevlink"
