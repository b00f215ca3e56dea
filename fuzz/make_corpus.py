#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: short real message streams of
each link. Run from the repo root; the output is committed."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def tilde_frame(counter, buttons=0xFF, bad=False):
    f = [0x7E] + [0x11, 0x22] + [0] * 16 + [buttons, (counter & 0x1F) | ((counter & 0x60) << 1)]
    s = sum(f[3:21]) & 0xFF
    f.append((255 - s + (1 if bad else 0)) & 0xFF)
    return f


def tilde():
    write("tilde_receiver_fuzz", "ride", sum((tilde_frame(c) for c in range(0, 40, 3)), []))
    write("tilde_receiver_fuzz", "garbage_then_frames", [1, 2, 0x7E, 5] + tilde_frame(9, 0xE7) + tilde_frame(10))
    write("tilde_receiver_fuzz", "bad_checksum", tilde_frame(3, bad=True) + tilde_frame(4))


def command():
    lfid = [0xA0, 0x89] + list(range(1, 23))
    ride = [0xA0, 0x80, 0x10, 0x10, 0xA0, 0x81, 0x05, 0xA0, 0x8A, 0x3C, 0xA0, 0x83, 0xA0, 0x82, 0x34, 0x12,
            0xA0, 0x85, 0xA0, 0x81, 0x09]
    write("command_protocol_fuzz", "ride", [0x03] + ride)
    write("command_protocol_fuzz", "lfid", [0x03] + lfid + ride)
    write("command_protocol_fuzz", "swallowed", [0x02, 0xA0, 0x84, 0xA0, 0x81, 0x05, 0xA0, 0x8B, 0xA0, 0x81, 0x07])


def reprogram():
    write("reprogram_fuzz", "image20", range(20))
    write("reprogram_fuzz", "empty", [])


if __name__ == "__main__":
    tilde()
    command()
    reprogram()
