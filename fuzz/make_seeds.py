#!/usr/bin/env python3
# Writes the seed corpus of each fuzz target (fuzz/corpus/<target>/): whole
# and broken frames in each target's input layout. Run again after a change
# of a layout.
import os
def crc16(init, data):
    c = init
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c
def frame(control, loc=1, addr=0x1000, step=1, length=4, data=b'\x01\x02\x03\x04', equip=0):
    n = len(data)
    body = bytes([equip, n & 0xFF, control, loc, addr & 0xFF, (addr >> 8) & 0xFF, step, length]) + data
    c = crc16(0xA010, body)
    return b'\xaa' + body + bytes([c & 0xFF, c >> 8, 0x55])
assert frame(0x81).hex() == "aa000481010010010401020304cdaf55", frame(0x81).hex()
def ack(control, report=b''):
    r = (report + bytes(9))[:9]
    return frame(control, r[0], r[1] | (r[2] << 8), r[3], r[4], r[5:9])
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
def seg(send, delay_steps, b):
    return bytes([((send - 1) << 6) | delay_steps, len(b)]) + b
def w(target, name, content):
    os.makedirs(f'{root}/{target}', exist_ok=True)
    open(f'{root}/{target}/{name}', 'wb').write(content)
a = ack(0x80)
d4 = frame(0x40, 1, 0x100, 1, 4, bytes([9, 8, 7, 6]))  # answers repeat the request's bytes 4-8
big = frame(0x40, 1, 0x100, 1, 0, bytes(range(256)))
# answer_frame: flags byte (mode = flags % 6), parameter, segments.
w('answer_frame', 'check-whole', bytes([0, 4]) + seg(1, 0, a))
w('answer_frame', 'check-junk-then-two', bytes([0, 4]) + seg(1, 0, b'\x11\x22' + a + ack(0x80, b'\x00\x00\x00\x00\x00\x05')))
w('answer_frame', 'check-split', bytes([0, 4]) + seg(1, 0, a[:10]) + seg(1, 5, a[10:]))
w('answer_frame', 'read-4', bytes([1, 4]) + seg(1, 1, d4))
w('answer_frame', 'read-256', bytes([1, 0]) + seg(1, 1, big[:200]) + seg(1, 1, big[200:]))
w('answer_frame', 'read-badcrc-then-good', bytes([1 + 6 * 6, 4]) + seg(1, 1, d4[:-3] + b'\0\0\x55') + seg(2, 1, d4))
w('answer_frame', 'read-with-ack', bytes([1 + 6 * 3, 4]) + seg(1, 1, ack(0x51)))
w('answer_frame', 'write-ack', bytes([2, 0]) + seg(1, 0, a))
w('answer_frame', 'write-ack-flash-error', bytes([2, 0]) + seg(1, 0, ack(0x80, b'\x00\x00\x00\x00\x18')))
w('answer_frame', 'write-retry', bytes([2 + 6 * 12, 0]) + seg(2, 2, a))
w('answer_frame', 'copy-ack', bytes([3 + 6 * 2, 0]) + seg(1, 0, ack(0xC1)))
w('answer_frame', 'info', bytes([4, 7]) + seg(1, 0, frame(0x09, 0, 0, 0, 7, b'ZRP-0.1')))
# A 5-byte read answered by noise and a frame with 2 data bytes (its trailer
# is no data), and a late read whose answer is a 16-byte frame.
w('answer_frame', 'read-answered-by-shorter-frame', bytes([1, 5]) + seg(1, 0, b'\x04\x11\x22' + frame(0x40, 1, 0x100, 1, 5, b'\xa0\xa1')))
w('answer_frame', 'late-read-answered-by-shorter-frame', bytes([5, 5]) + seg(1, 4, b'\x04\x09' + frame(0x40, 0, 0, 1, 4, b'\x09\x08\x07\x06')))
w('answer_frame', 'validated-read-answered-by-shorter-frame', bytes([0x13, 5]) + seg(1, 4, b'\x64\x55' + frame(0x40, 0, 0, 1, 4, b'\x09\x08\x07\x06')))
w('answer_frame', 'late-reads', bytes([5, 4]) + b''.join(seg(k + 1, 1, frame(0x40, 1, 0x100 + 8 * k, 1, 4, bytes([k] * 4))) for k in range(3)))
# decode_answer: mode (bytes = 0, unallocated, variant array, text, number), host mode, preset, data.
w('decode_answer', 'empty-report', bytes([0, 1, 0]) + ack(0x80))
w('decode_answer', 'all-conditions', bytes([0, 1, 6]) + ack(0x6D, b'\x0b\x02\x03\x04\x3b\xa0\x01\x02\xc5'))
w('decode_answer', 'host-answers-0', bytes([0, 3, 0]) + ack(0x80, b'\x00\x00\x00\x00\x23'))
w('decode_answer', 'seventeen', bytes([0, 1, 0]) + ack(0x80) + b'\0')
w('decode_answer', 'unallocated', bytes([1, 1, 0]))
w('decode_answer', 'variant-array', bytes([2, 1, 0]) + bytes(x for b in ack(0x80, b'\x00\x00\x00\x00\x01') for x in (0, b)))
w('decode_answer', 'variant-array-mixed', bytes([2, 1, 0]) + bytes(x for i, b in enumerate(ack(0x80)) for x in ((1 if i == 5 else 0), b)))
w('decode_answer', 'text', bytes([3, 1, 0]) + b'sixteen chars!!!')
# request_parser: flags (bit 0 repairs CRCs), then [byte][step] pairs.
def timed(b, step=1): return bytes(x for c in b for x in (c, step))
w('request_parser', 'write', bytes([0]) + timed(frame(0x81)))
w('request_parser', 'read', bytes([0]) + timed(frame(0x40, 1, 0x100, 1, 4, b'\x01')))
w('request_parser', 'auto-error', bytes([0]) + timed(frame(0x41, 0, 0, 0, 3, b'\x01')))
w('request_parser', 'junk-gap-write', bytes([0]) + timed(b'\x11\x22') + timed(frame(0x81)[:7]) + bytes([0x33, 200]) + timed(frame(0x81)))
w('request_parser', 'bad-crc', bytes([0]) + timed(frame(0x81)[:-3] + b'\x00\x00\x55'))
w('request_parser', 'repair-copy', bytes([1]) + timed(b'\xaa\x00\x04\xc1\x01\x00\x02\x01\x40\x00\x01\x00\x01\x00\x00\x00'))
w('request_parser', 'broadcast-write', bytes([0]) + timed(frame(0x80, equip=255)))
# settings_file: value length, value, file content.
def st(value, content): return bytes([len(value)]) + value + content
w('settings_file', 'fresh', st(b'3', b''))
w('settings_file', 'usual', st(b'4', b'[User]\nCommunication Port=3\nComPort Settings=115200,n,8,1\n'))
w('settings_file', 'crlf-comments', st(b' 12 ', b'; kept\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n\r\n[user]\r\ncommunication port = 7\r\n# end\r\n'))
w('settings_file', 'no-final-newline', st(b'5', b'[Other]\nx=1\n[User]\nComPort Settings=9600,n,8,1'))
w('settings_file', 'unparseable', st(b'5', b'[User]\nnot a setting\n'))
w('settings_file', 'line-break-value', st(b'5\n[X]', b'[User]\n'))
# telnet_codec: how the stream is cut, then what a server sends.
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
w('telnet_codec', 'ser2net-hello', bytes([3, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44]))
w('telnet_codec', 'confirmations', bytes([1, IAC, SB, 44, 101, 0, 1, 0xc2, 0, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 107, 0, IAC, SE]))
w('telnet_codec', 'data-with-iac', bytes([2]) + b'ab' + bytes([IAC, IAC, IAC, IAC]) + b'c' + bytes([IAC, SB, 44, 101, 0, 0, 0, IAC, IAC, IAC, SE]))
w('telnet_codec', 'in-use', bytes([5, IAC, DO, 44, IAC, DO, 0]) + b'Port already in use\r\n')
w('telnet_codec', 'broken-sb', bytes([7, IAC, SB, 44, 101, 1, IAC, WILL, 1, IAC, DO, 99, IAC, WONT, 0, IAC, SE]))
# Image readers: whole files of each format and a few broken ones.
import struct
def hexrec(t, off, data):
    b = bytes([len(data), off >> 8, off & 0xFF, t]) + bytes(data)
    return ':' + (b + bytes([(-sum(b)) & 0xFF])).hex().upper() + '\n'
def srec(t, addr, data):
    n = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 6: 3, 7: 4, 8: 3, 9: 2}[t]
    b = bytes([n + len(data) + 1]) + addr.to_bytes(n, 'big') + bytes(data)
    return 'S%d' % t + (b + bytes([~sum(b) & 0xFF])).hex().upper() + '\n'
w('intel_hex', 'linear', (hexrec(4, 0, [0, 1]) + hexrec(0, 0x10, range(16)) + hexrec(0, 0x20, [1, 2]) +
                          hexrec(5, 0, [0, 1, 0, 0]) + hexrec(1, 0, [])).encode())
w('intel_hex', 'segment-crlf', (hexrec(2, 0, [0x10, 0]) + hexrec(0, 0xFFF0, range(16)) + hexrec(3, 0, [0, 0, 1, 0]) +
                                hexrec(1, 0, [])).replace('\n', '\r\n').encode())
w('intel_hex', 'bad-checksum', (hexrec(0, 0, [1, 2])[:-3] + '00\n' + hexrec(1, 0, [])).encode())
w('intel_hex', 'overlap', (hexrec(0, 4, [1, 2]) + hexrec(0, 0, [1, 2, 3, 4, 5]) + hexrec(1, 0, [])).encode())
w('srecord', 'all-widths', (srec(0, 0, b'hdr') + srec(1, 0x1000, range(16)) + srec(2, 0x123456, [1]) +
                            srec(3, 0x89ABCDEF, [2, 3]) + srec(5, 3, []) + srec(9, 0x1000, [])).encode())
w('srecord', 's6-s8', (srec(2, 0x10000, range(8)) + srec(6, 1, []) + srec(8, 0, [])).encode())
w('srecord', 'no-end', srec(1, 0, [1, 2, 3]).encode())
def elf(wide, big, segs):
    e = '>' if big else '<'
    hsize, esize = (64, 56) if wide else (52, 32)
    head = bytearray(hsize)
    head[0:7] = b'\x7fELF' + bytes([2 if wide else 1, 2 if big else 1, 1])
    if wide:
        struct.pack_into(e + 'HHIQQQIHHH', head, 16, 2, 0, 1, 0, hsize, 0, 0, hsize, esize, len(segs))
    else:
        struct.pack_into(e + 'HHIIIIIHHH', head, 16, 2, 0, 1, 0, hsize, 0, 0, hsize, esize, len(segs))
    at = hsize + esize * len(segs)
    table, blob = b'', b''
    for typ, paddr, data, memsz in segs:
        if wide:
            table += struct.pack(e + 'IIQQQQQQ', typ, 5, at, paddr, paddr, len(data), memsz, 4)
        else:
            table += struct.pack(e + 'IIIIIIII', typ, at, paddr, paddr, len(data), memsz, 5, 4)
        at += len(data)
        blob += data
    return bytes(head) + table + blob
w('elf', 'elf32-le', elf(False, False, [(1, 0x8000, bytes(range(32)), 64), (4, 0, b'note', 4), (1, 0x9000, b'', 16)]))
w('elf', 'elf32-be', elf(False, True, [(1, 0x100, b'abcd', 4), (1, 0x104, b'ef', 2)]))
w('elf', 'elf64-le', elf(True, False, [(1, 0x100000000, bytes(range(16)), 16)]))
w('elf', 'elf64-be-overlap', elf(True, True, [(1, 0x10, b'ab', 2), (1, 0x11, b'c', 1)]))
