#!/usr/bin/env python3
"""Draws host.ico, the host's program and tray icon: a screen with a stand on a blue tile,
at 16, 32 and 48 pixels, 32-bit with alpha. Run it again after changing the drawing."""
import struct
import sys
from pathlib import Path


def pixel(size, x, y):
    s = size / 16.0
    u, v = (x + 0.5) / s, (y + 0.5) / s  # position on a 16-unit grid
    # rounded blue tile
    r = 3.0
    cx, cy = min(max(u, r), 16 - r), min(max(v, r), 16 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    color = (0x1E, 0x6F, 0xD9, 255)
    if 3 <= u < 13 and 3.5 <= v < 10.5:  # the screen's frame
        color = (255, 255, 255, 255)
        if 4 <= u < 12 and 4.5 <= v < 9.5:
            color = (0x9C, 0xC8, 0xFF, 255)
    elif 7 <= u < 9 and 10.5 <= v < 12:  # the stand
        color = (255, 255, 255, 255)
    elif 5 <= u < 11 and 12 <= v < 13:
        color = (255, 255, 255, 255)
    return color


def image(size):
    rows = []
    for y in reversed(range(size)):  # BMP rows are bottom-up
        row = b"".join(struct.pack("BBBB", p[2], p[1], p[0], p[3])
                       for p in (pixel(size, x, y) for x in range(size)))
        rows.append(row)
    xor = b"".join(rows)
    and_stride = ((size + 31) // 32) * 4
    and_mask = b"\0" * (and_stride * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(out):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    Path(out).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).with_name("host.ico")))
