#!/usr/bin/env python3
"""Writes a firmware image to a device, verifies it, and shows the device's
status report afterwards.

    firmware_update.py [--sim | --device PATH | --port N] [--baud RATE]
                       [--location LOC] [--address ADDR] [IMAGE]

Without IMAGE a made-up image of 8 KiB is written. The progress bar is drawn
on stderr; with tqdm installed it is a tqdm bar instead.
"""

import argparse
import sys
import time

import brevlink


def text_bar(label):
    """A progress callable drawing one line on stderr."""
    start = time.monotonic()

    def show(done, total):
        width = 30
        filled = width * done // total if total else width
        rate = done / max(time.monotonic() - start, 1e-6)
        sys.stderr.write("\r%s [%s%s] %d/%d bytes %.0f B/s" % (label, "#" * filled, "." * (width - filled), done, total, rate))
        if done == total:
            sys.stderr.write("\n")
        sys.stderr.flush()

    return show


def tqdm_bar(label, total):
    """The same with tqdm, when it is there: tqdm wants increments."""
    from tqdm import tqdm

    bar = tqdm(total=total, desc=label, unit="B", unit_scale=True)
    return lambda done, _total: bar.update(done - bar.n)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = ap.add_mutually_exclusive_group()
    where.add_argument("--sim", action="store_true", help="a simulated device")
    where.add_argument("--device", help="device path, e.g. /dev/ttyUSB0")
    where.add_argument("--port", type=int, help="port number, through the port mapping")
    ap.add_argument("--baud", type=int, default=115200)
    ap.add_argument("--location", type=lambda s: int(s, 0), default=1)
    ap.add_argument("--address", type=lambda s: int(s, 0), default=0)
    ap.add_argument("image", nargs="?", help="the image file")
    args = ap.parse_args()

    if args.image:
        with open(args.image, "rb") as f:
            image = f.read()
    else:
        image = bytes((i * 31 + 7) & 0xFF for i in range(8192))

    try:
        progress = tqdm_bar("write", len(image))
    except ImportError:
        progress = text_bar("write")

    try:
        with brevlink.open(port=args.port, device=args.device, sim=args.sim, baud=args.baud) as link:
            link.write(args.location, args.address, image, verify=True, progress=progress)
            print("wrote and verified %d bytes at location %d from 0x%04X" % (len(image), args.location, args.address))
            print(link.last_transfer)  # how the line did: frames re-sent, resumptions, ...
            print(link.status())
    except brevlink.VerifyError as e:
        print("verify failed: first difference at 0x%04X" % e.address, file=sys.stderr)
        return 3
    except brevlink.Error as e:
        # A failed write says how far it got: e.confirmed, e.resume_address.
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
