"""What a read or write did on the line, as ``Link.last_transfer`` gives it."""

__all__ = ["Transfer"]


class Transfer:
    """The last read or write of a link: how far it got and the line's quality.

    Attributes:
        operation: ``"read"`` or ``"write"``.
        address, length: the block asked for.
        complete: True when the call returned normally (for a write with
            ``verify``, the bytes read back matched).
        confirmed: bytes from the start of the block that are surely in
            place (all of them when complete).
        acknowledged: bytes from the start whose acknowledgements the
            device sent, to the chunk; at least ``confirmed``. Checked late,
            a frame lost whole can hide among them.
        interrupted: True when Python code stopped the call (an exception
            from the progress callable, such as KeyboardInterrupt); the
            counts say how far it had got.
        resume_address: the address of the first byte not confirmed.
        resends: frames sent again.
        resumptions: times the transfer resynchronised and went on.
        smallest_frame: the data bytes of the shortest frames used.
        frame_sizes: every frame size used, smallest first.
        device_errors: errors the device counted, summed over its status
            reports during the transfer.
        device_errors_at_end: its count in the last report read (-1: none).
        chunks_written_again: 256-byte chunks a verify wrote again.

    The counters are those of ``brevlink --json write``'s ``"line"``;
    ``str(transfer)`` is the summary line the tool prints on a terminal.
    """

    def __init__(self, summary, fields):
        self._summary = summary
        self.__dict__.update(fields)

    def __str__(self):
        return self._summary

    def __repr__(self):
        return "<brevlink.Transfer %s %d of %d bytes confirmed, %d re-sent, %d resumptions>" % (
            self.operation,
            self.confirmed,
            self.length,
            self.resends,
            self.resumptions,
        )


Transfer.__module__ = "brevlink"
