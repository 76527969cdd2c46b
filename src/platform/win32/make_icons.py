#!/usr/bin/env python3
"""Writes the program's window icons as .ico files: a sun disc over dark ground with a long
shadow, 32 x 32 (large icon) and 16 x 16 (small icon). Usage: make_icons.py LARGE.ico SMALL.ico"""
import struct
import sys


def pixel(x, y, size):
    # The drawing is made for 32 x 32; smaller icons sample it.
    x, y = x * 32 // size, y * 32 // size
    rgba = (0x3A, 0x5A, 0x2A) if y > 20 else (0x40, 0x8A, 0xC0)  # ground / sky
    if y > 20 and x < 18 and y - 20 < (18 - x) // 3 + 2:
        rgba = (0x12, 0x2A, 0x1A)  # shadow
    dx, dy = x - 22, y - 9
    if dx * dx + dy * dy < 30:
        rgba = (0xFF, 0xE0, 0x40)  # sun
    return rgba


def icon(size):
    # One image: a BITMAPINFOHEADER of twice the height (colour rows, then the mask rows),
    # 32-bit BGRA rows bottom-up, then the all-opaque 1-bit mask, rows padded to 4 bytes.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b = pixel(x, y, size)
            rows += bytes((b, g, r, 0xFF))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(rows) + bytes(mask_row * size)


def write(path, size):
    image = icon(size)
    data = struct.pack("<HHH", 0, 1, 1)
    data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(data + image)


if __name__ == "__main__":
    write(sys.argv[1], 32)
    write(sys.argv[2], 16)
