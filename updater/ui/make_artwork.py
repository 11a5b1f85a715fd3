#!/usr/bin/env python3
"""Draws the updater's artwork and writes it as Windows bitmap and icon files.

    make_artwork.py OUTDIR

writes OUTDIR/artwork.bmp (the setup dialog's picture, 311 x 145, 24 bits per pixel),
OUTDIR/bar.bmp and OUTDIR/bar_spare.bmp (the progress strips, 298 x 10, 8 bits per pixel) and
OUTDIR/main.ico (the class icon, 32 x 32 and 16 x 16). Everything is computed here from a few
shapes, so the build needs nothing but Python. The tests import bar_pixel() to know the colours
the bars must show on the screen.
"""

import math
import struct
import sys
from pathlib import Path

ARTWORK_SIZE = (311, 145)
BAR_SIZE = (298, 10)

# The strip: 32 colour steps from left to right, 5 shades from the edges to the middle row.
_BAR_STEPS = 32
_BAR_ROW_SHADE = (0, 1, 2, 3, 4, 4, 3, 2, 1, 0)
_BAR_SHADE = (0.62, 0.78, 0.92, 1.04, 1.12)


def _clamp(value):
    return max(0, min(255, int(round(value))))


def _mix(a, b, t):
    return tuple(_clamp(x + (y - x) * t) for x, y in zip(a, b))


def _bar_palette(left, right):
    palette = []
    for step in range(_BAR_STEPS):
        base = _mix(left, right, step / (_BAR_STEPS - 1))
        for shade in _BAR_SHADE:
            palette.append(tuple(_clamp(c * shade) for c in base))
    return palette + [(0, 0, 0)] * (256 - len(palette))


BAR_PALETTE = _bar_palette((18, 52, 128), (40, 176, 232))
SPARE_PALETTE = _bar_palette((96, 24, 24), (232, 120, 40))


def _bar_index(x, y):
    return (x * _BAR_STEPS // BAR_SIZE[0]) * len(_BAR_SHADE) + _BAR_ROW_SHADE[y]


def bar_pixel(x, y):
    """The (r, g, b) colour of bar.bmp at column x, row y (row 0 at the top)."""
    return BAR_PALETTE[_bar_index(x, y)]


def artwork_pixel(x, y):
    """The (r, g, b) colour of artwork.bmp at column x, row y (row 0 at the top)."""
    width, height = ARTWORK_SIZE
    horizon = 92 + 6 * math.sin(x / 37.0)
    # Far and near ridges of a mountain range under an evening sky, with a low sun.
    far = 58 + 14 * math.sin(x / 23.0 + 1.3) + 9 * math.sin(x / 9.0)
    near = 80 + 10 * math.sin(x / 31.0 + 0.4) + 5 * math.sin(x / 7.0 + 2.0)
    sun = math.hypot(x - 228, y - 38)
    if y < far:
        colour = _mix((22, 30, 84), (238, 150, 92), min(y / 84.0, 1.0))
        if sun < 17:
            colour = _mix((255, 236, 170), colour, (sun / 17) ** 3)
    elif y < near:
        colour = _mix((70, 62, 110), (50, 46, 88), (y - far) / max(near - far, 1.0))
    elif y < horizon:
        colour = _mix((34, 44, 62), (24, 34, 46), (y - near) / max(horizon - near, 1.0))
    else:
        # A lake that mirrors the sky, with ripples.
        depth = (y - horizon) / max(height - horizon, 1.0)
        colour = _mix((150, 96, 96), (18, 26, 60), depth)
        if int(y * 1.7 + 3 * math.sin(x / 5.0)) % 6 == 0:
            colour = _mix(colour, (230, 170, 120), 0.35 * (1 - depth))
    return colour


def _bmp(width, height, bits, rows, palette=()):
    """A BITMAPFILEHEADER + BITMAPINFOHEADER file; rows from the top, as bytes each."""
    stride = (width * bits // 8 + 3) & ~3
    pixels = b"".join(row.ljust(stride, b"\0") for row in reversed(rows))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette), 0)
    return header + info + colours + pixels


def artwork_bmp():
    width, height = ARTWORK_SIZE
    rows = []
    for y in range(height):
        rows.append(b"".join(bytes(reversed(artwork_pixel(x, y))) for x in range(width)))
    return _bmp(width, height, 24, rows)


def bar_bmp(palette):
    width, height = BAR_SIZE
    rows = [bytes(_bar_index(x, y) for x in range(width)) for y in range(height)]
    return _bmp(width, height, 8, rows, palette)


def _icon_image(size):
    """One 32-bit icon image: a blue disc with a light chevron pointing down (an update)."""
    rows = []
    for y in range(size):
        row = b""
        for x in range(size):
            u = (x + 0.5) / size * 2 - 1
            v = (y + 0.5) / size * 2 - 1
            r = math.hypot(u, v)
            if r > 0.94:
                row += b"\0\0\0\0"
                continue
            colour = _mix((40, 176, 232), (18, 52, 128), r)
            if abs(abs(u) - (0.55 - v) * 0.75) < 0.16 and -0.45 < v < 0.55:
                colour = (245, 245, 235)
            row += bytes((colour[2], colour[1], colour[0], 255))
        rows.append(row)
    xor = b"".join(reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # the alpha channel decides; the mask is all opaque
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0,
                       0, 0, 0)
    return info + xor + mask


def icon_file():
    images = [(32, _icon_image(32)), (16, _icon_image(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 2:
        print("usage: make_artwork.py OUTDIR", file=sys.stderr)
        return 2
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    files = {
        "artwork.bmp": artwork_bmp(),
        "bar.bmp": bar_bmp(BAR_PALETTE),
        "bar_spare.bmp": bar_bmp(SPARE_PALETTE),
        "main.ico": icon_file(),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
