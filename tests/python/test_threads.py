"""Links on several Python threads, and what many links leave behind."""

import gc
import os
import select
import sys
import threading
import weakref

import pytest

import brevlink

BLOCK = bytes((i * 13 + 1) & 0xFF for i in range(4096))


def test_eight_links_on_eight_threads_each_move_their_own_bytes():
    sims = [brevlink.Simulator(baud=921600) for _ in range(8)]
    results = [None] * 8
    start = threading.Barrier(8, timeout=30)

    def work(i):
        data = BLOCK[i:] + BLOCK[:i]
        with brevlink.open(device=sims[i].path, baud=921600) as link:
            start.wait()
            link.write(1, 0, data)
            results[i] = (link.read(1, 0, len(data)), sims[i].peek(1, 0, len(data)), data)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in sims:
        s.stop()
    for read, stored, data in results:
        assert read == data and stored == data


def test_another_thread_runs_while_a_call_waits():
    # Nothing answers on this terminal: status() waits for its answer. Another
    # thread sees the request go out and hangs the line up; if the waiting
    # call held the GIL, that thread could not run until the wait had timed
    # out, and the call would end in a time-out instead of the hang-up.
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    link = brevlink.open(device=path)

    def hang_up():
        select.select([master], [], [], 30)
        os.close(master)

    helper = threading.Thread(target=hang_up)
    helper.start()
    try:
        with pytest.raises(brevlink.Error) as raised:
            link.status()
    finally:
        helper.join()
        link.close()
    assert not isinstance(raised.value, brevlink.TimeoutError)
    assert raised.value.number == 8015  # the serial device went away


def test_a_callback_exception_on_another_thread(link, sim):
    caught = []

    def work():
        try:
            link.write(1, 0, BLOCK, progress=lambda d, t: 1 / 0 if d else None)
        except ZeroDivisionError as e:
            caught.append(e)

    t = threading.Thread(target=work)
    t.start()
    t.join()
    assert len(caught) == 1
    link.write(1, 0, b"ok")
    assert sim.peek(1, 0, 2) == b"ok"


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_many_links_opened_and_closed_leave_nothing_behind(sim):
    data = bytearray(BLOCK[:300])

    def progress(done, total):
        pass

    links = []

    def cycle():
        with brevlink.open(device=sim.path) as link:
            links.append(weakref.ref(link))
            link.write(1, 0, data, progress=progress)
            assert link.read(1, 0, len(data), progress=progress) == data
        try:
            with brevlink.open(device="/nonexistent/ttyUSB7"):
                pass
        except brevlink.PortError:
            pass

    cycle()  # the first use makes the per-thread and per-process parts
    gc.collect()
    fds, threads = open_fds(), threading.active_count()
    refs = (sys.getrefcount(data), sys.getrefcount(progress))
    objects = len(gc.get_objects())
    # Each open waits for the port to settle (0.2 s): a few dozen links are
    # enough to see a leak per link.
    for _ in range(30):
        cycle()
    gc.collect()
    assert all(ref() is None for ref in links)
    assert open_fds() == fds
    assert threading.active_count() == threads
    assert (sys.getrefcount(data), sys.getrefcount(progress)) == refs
    assert len(gc.get_objects()) - objects < 30


def test_simulated_links_stop_their_device_and_thread():
    with brevlink.open(sim=True):
        pass
    fds = open_fds()
    for _ in range(5):
        with brevlink.open(sim=True) as link:
            link.status()
    assert open_fds() == fds


def test_one_link_shared_by_threads_takes_one_call_at_a_time(sim, link):
    errors = []

    def work(i):
        data = bytes([i]) * 600
        try:
            for _ in range(3):
                link.write(1, 0x1000 * i, data)
                assert link.read(1, 0x1000 * i, len(data)) == data
        except Exception as e:  # a garbled exchange would show here
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(1, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for i in range(1, 5):
        assert sim.peek(1, 0x1000 * i, 600) == bytes([i]) * 600
