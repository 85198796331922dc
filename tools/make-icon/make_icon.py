#!/usr/bin/env python3
"""Draws the saver's icon, a lightning bolt over a storm sky, and writes it as
a Windows .ico file: one 32 x 32 image, 16 colours (4 bits per pixel, one
plane), with its AND mask. The bytes are written directly, so no image
library is needed.

    tools/make-icon/make_icon.py resources/keraunel.ico

With --standard it draws instead, in the same format, the four standard
icons the Linux platform's message boxes show (error, question, warning,
information) into a folder:

    tools/make-icon/make_icon.py --standard resources/standard-icons

The generated files are kept in the repository; run this again only to
change the pictures."""

import os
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


RED, MAROON, BLUE = 9, 1, 12


def disc(fill, rim):
    """A round badge filling the icon, with a one-pixel darker rim and
    transparent corners."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            d = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
            row.append(None if d > 15.2 else rim if d > 14.0 else fill)
        rows.append(row)
    return rows


def paint(rows, colour, test):
    for y in range(SIZE):
        for x in range(SIZE):
            if test(x + 0.5, y + 0.5):
                rows[y][x] = colour


def near_segment(x, y, a, b, width):
    """Within width / 2 of the segment from a to b."""
    (x0, y0), (x1, y1) = a, b
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def error_icon():
    """A red disc with a white cross."""
    rows = disc(RED, MAROON)
    paint(rows, WHITE, lambda x, y: near_segment(x, y, (10, 10), (22, 22), 4)
          or near_segment(x, y, (22, 10), (10, 22), 4))
    return rows


def question_icon():
    """A blue disc with a white question mark."""
    rows = disc(BLUE, NAVY)

    def hook(x, y):
        # The upper arc of the mark (a ring open at the lower left), then
        # the stroke down to the stem.
        d = ((x - 16) ** 2 + (y - 11.5) ** 2) ** 0.5
        return (3.0 <= d <= 6.5 and not (x < 16 and y > 11.5)) or near_segment(x, y, (17, 17), (16, 19), 3.5)
    paint(rows, WHITE, hook)
    paint(rows, WHITE, box(14, 19, 18, 21))
    paint(rows, WHITE, box(14, 23, 18, 27))
    return rows


def warning_icon():
    """A yellow triangle, black-edged, with a black exclamation mark."""
    triangle = [(16, 1.5), (30.5, 29.5), (1.5, 29.5)]
    rows = [[None] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if inside(triangle, x, y):
                edge = not all(inside(triangle, x + ox, y + oy) for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                rows[y][x] = BLACK if edge else YELLOW
    paint(rows, BLACK, lambda x, y: near_segment(x, y, (16, 10), (16, 20), 3.5))
    paint(rows, BLACK, box(14, 23, 18, 27))
    return rows


def information_icon():
    """A blue disc with a white letter i."""
    rows = disc(BLUE, NAVY)
    paint(rows, WHITE, box(14, 6, 18, 10))
    paint(rows, WHITE, box(14, 12, 18, 25))
    paint(rows, WHITE, box(12, 12, 14, 14))
    paint(rows, WHITE, box(12, 23, 20, 25))
    return rows


STANDARD = {"error": error_icon, "question": question_icon, "warning": warning_icon,
            "information": information_icon}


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
    if len(argv) == 3 and argv[1] == "--standard":
        os.makedirs(argv[2], exist_ok=True)
        for name, draw_one in STANDARD.items():
            with open(os.path.join(argv[2], name + ".ico"), "wb") as out:
                out.write(encode(draw_one()))
        return 0
    if len(argv) != 2:
        print("usage: make_icon.py OUTPUT.ico | make_icon.py --standard DIR", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as out:
        out.write(encode(draw()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
