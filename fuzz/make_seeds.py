#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a few dozen bytes: the parameter bytes that its target reads
first, then a small data file. Run it again after changing the targets'
parameter layout; the seeds are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def hex_line(rtype, addr, data):
    body = bytes([len(data), addr >> 8 & 0xFF, addr & 0xFF, rtype]) + bytes(data)
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF) + "\n"


def srec_line(rtype, addr, data):
    alen = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "7": 4, "8": 3, "9": 2}[rtype]
    body = bytes([alen + len(data) + 1]) + addr.to_bytes(alen, "big") + bytes(data)
    return "S" + rtype + body.hex().upper() + "%02X" % (~sum(body) & 0xFF) + "\n"


def packet(tag, body, length=None):
    return struct.pack("<hi", tag, len(body) if length is None else length) + bytes(body)


def seq(gap_a, gap_b, count_a, count_b, mask, flags, data):
    return packet(7, struct.pack("<HHHHHBB", gap_a, gap_b, count_a, count_b, mask, flags, 0) + bytes(data), -1)


def addressed(tag, addr, bits, data):
    return packet(tag, struct.pack("<IHIH", addr, 0, bits, 0) + bytes(data))


def binary_seed(lane, buf_index, shape, offset, size, prj_length, phys_delta, src_start, data):
    return struct.pack("<BBBHHHhh", lane + 1, buf_index, shape, offset, size, prj_length, phys_delta,
                       src_start) + bytes(data)


SEEDS = {
    "binary": {
        "lane0": binary_seed(0, 0, 0x10, 100, 64, 400, 3, 0, range(40)),
        "lane7-phase": binary_seed(7, 1, 0x10, 64, 20, 100, 0, 1, range(50)),
        "lane8-odd-room": binary_seed(8, 2, 0x10, 10, 5, 8, 0, 0, range(11)),
        "lane3-extends": binary_seed(3, 3, 0x10, 300, 100, 310, 0, 2, range(30)),
        "bad-lane": binary_seed(9, 0, 0, 100, 64, 50, 0, 0, range(8)),
        "no-buffer": binary_seed(0, 4, 0, 100, 64, 400, 0, 0, range(8)),
        "extreme-starts": binary_seed(2, 0, 0x2C, 100, 64, 400, 0, 0, range(8)),
    },
    "hex": {
        "linear-base": "\x11" + ":020000040001F9\n:0100000041BE\n:00000001FF\n",
        "segment-base": "\x11" + ":020000021000EC\n:0100000041BE\n",
        "records": "\x01" + hex_line(0, 0x10, range(16)) + hex_line(0, 0x20, range(16, 48)) + hex_line(5, 0, [0, 0, 1, 0])
                   + hex_line(1, 0, []),
        "mismatch-and-bad-lines": "\x00" + ":0100000041BF\n\nx\n" + hex_line(3, 0, [0, 0, 0x10, 0]),
        "crlf-after-end": "\x01" + hex_line(0, 0, [1, 2]).replace("\n", "\r\n") + ":00000001FF\r\ngarbage\r\n",
        "long-record": "\x00" + hex_line(0, 0, range(121)) + hex_line(0, 0x100, range(122)),
        "near-2-32": "\x19" + hex_line(4, 0, [0xFF, 0xFF]) + hex_line(0, 0xFFF8, range(8)),
    },
    "srec": {
        "s1": "\x00" + "S00600004844521B\n" + "S104000041BA\n" + srec_line("5", 1, []) + srec_line("9", 0, []),
        "s2-s3": "\x09" + srec_line("2", 0x000010, range(16)) + srec_line("3", 0x00000020, range(16, 32)),
        "bad": "\x00" + "S104000041BB\nS100\nS1020000\ns1\nS1050000\n\n",
        "near-2-32": "\x19" + srec_line("3", 0xFFFFFFF8, range(8)),
    },
    "pof": {
        "sequential": b"\x00\x00" + b"POF" + bytes(9) + packet(2, b"EPM5064\0") + seq(1, 3, 1, 4, 0xFF, 0, [1, 2, 3, 0x80])
                      + seq(0, 0, 1, 2, 0xFFFF, 1, [4, 5]) + packet(8, b""),
        "addressed-expanded": b"\x01\x03" + b"pof" + bytes(9) + packet(1, b"abc") + addressed(17, 5, 12, [0xFF, 0xFF])
                              + addressed(24, 0, 12, [0xA5, 0x0F]) + seq(2, 1, 1, 1, 0xFF, 0, [0x5A]) + packet(8, b""),
        "refused": b"\x02\x01" + b"POF" + bytes(9) + seq(0, 0, 1, 2, 0xFF, 0, [1, 2]) + packet(11, b""),
        "other-device": b"\x00\x03" + b"POF" + bytes(9) + packet(2, b"EPM9320\0"),
        "cut-short": b"\x00\x00" + b"POF" + bytes(9) + seq(0, 0, 1, 100, 0xFF, 0, [1, 2, 3]),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, content in seeds.items():
            data = content.encode("latin-1") if isinstance(content, str) else content
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
