#!/usr/bin/env python3
"""The Linux side of a pseudo-terminal that a Windows program under Wine
opens as a COM port. It makes the pty, prints "ready PORT PATH" (the TCP
port it answers on and the pty's path, for the prefix's dosdevices link),
and answers one line per request on 127.0.0.1:PORT:

  write HEX      the bytes go to the program           -> ok
  read N MS      up to N bytes from the program, waiting up to MS ms for
                 them all                              -> HEX (may be empty)
  attr           the line's termios as the program set it
                 -> "rate R csize C parenb P parodd O cstopb S"
  quit           ends the peer
"""
import os
import select
import socket
import sys
import termios
import time

RATES = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n[0] == "B" and n[1:].isdigit()}


def attr(slave):
    t = termios.tcgetattr(slave)
    cflag, ospeed = t[2], t[5]
    sizes = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
    return "rate %d csize %d parenb %d parodd %d cstopb %d" % (
        RATES.get(ospeed, -1), sizes[cflag & termios.CSIZE], 1 if cflag & termios.PARENB else 0,
        1 if cflag & termios.PARODD else 0, 1 if cflag & termios.CSTOPB else 0)


def read(master, n, ms):
    got = b""
    deadline = time.monotonic() + ms / 1000.0
    while len(got) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([master], [], [], left)
        if not r:
            break
        try:
            got += os.read(master, n - len(got))
        except OSError:  # nobody has the other side open
            time.sleep(min(left, 0.01))
    return got


def main():
    master, slave = os.openpty()
    # Raw, so that the program's bytes reach here as they are until it sets
    # the line up itself.
    t = termios.tcgetattr(slave)
    t[0] = t[1] = t[3] = 0
    termios.tcsetattr(slave, termios.TCSANOW, t)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print("ready %d %s" % (server.getsockname()[1], os.ttyname(slave)), flush=True)
    while True:
        conn, _ = server.accept()
        with conn, conn.makefile("rw", newline="\n") as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                if words[0] == "write":
                    os.write(master, bytes.fromhex(words[1] if len(words) > 1 else ""))
                    reply = "ok"
                elif words[0] == "read":
                    reply = read(master, int(words[1]), int(words[2])).hex()
                elif words[0] == "attr":
                    reply = attr(slave)
                elif words[0] == "quit":
                    return
                else:
                    reply = "error unknown request " + words[0]
                f.write(reply + "\n")
                f.flush()


if __name__ == "__main__":
    sys.exit(main())
