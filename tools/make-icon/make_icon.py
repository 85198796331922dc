#!/usr/bin/env python3
"""Draws the saver's icon, a lightning bolt over a storm sky, and writes it as
a Windows .ico file: one 32 x 32 image, 16 colours (4 bits per pixel, one
plane), with its AND mask. The bytes are written directly, so no image
library is needed.

    tools/make-icon/make_icon.py resources/keraunel.ico

The generated file is kept in the repository; run this again only to change
the picture."""

import struct
import sys

SIZE = 32

# The standard 16-colour palette, in the order the 4-bit indices use.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, YELLOW, WHITE, SILVER = 0, 4, 8, 11, 15, 7

# The bolt as a closed polygon (pixel coordinates, y down): a zig-zag from the
# cloud at the top to a point at the bottom.
BOLT = [(19, 1), (9, 15), (15, 15), (7, 31), (24, 12), (17, 12), (24, 1)]


def inside(poly, x, y):
    """Even-odd rule at the pixel centre."""
    px, py = x + 0.5, y + 0.5
    hit = False
    for i, (x0, y0) in enumerate(poly):
        x1, y1 = poly[(i + 1) % len(poly)]
        if (y0 > py) != (y1 > py):
            cross = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
            if px < cross:
                hit = not hit
    return hit


def draw():
    """Returns rows top to bottom of (colour index or None for transparent)."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            # A rounded dark sky: transparent corners.
            dx, dy = x - 15.5, y - 15.5
            if dx * dx + dy * dy > 16.2 * 16.2:
                row.append(None)
                continue
            colour = NAVY if y < 20 else BLACK
            row.append(colour)
        rows.append(row)
    # The bolt, with a one-pixel white rim so it reads on the dark sky.
    for y in range(SIZE):
        for x in range(SIZE):
            if inside(BOLT, x, y):
                rows[y][x] = YELLOW
            elif any(inside(BOLT, x + ox, y + oy) for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                if rows[y][x] is not None:
                    rows[y][x] = WHITE
    # A grey ground line at the bottom of the disc.
    for x in range(SIZE):
        if rows[27][x] not in (None, YELLOW, WHITE):
            rows[27][x] = GREY
        if rows[28][x] not in (None, YELLOW, WHITE):
            rows[28][x] = SILVER
    return rows


def encode(rows):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIB rows are stored bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append((hi << 4) | lo)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)  # 32 pixels: exactly one DWORD per row
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main(argv):
    if len(argv) != 2:
        print("usage: make_icon.py OUTPUT.ico", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as out:
        out.write(encode(draw()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
