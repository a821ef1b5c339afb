#!/usr/bin/env python3
"""Draws the program icon, 32 x 32 pixels in the 16 standard colours: a
crate with an arrow rising out of it. Writes kestrav.ico beside itself."""
import os
import struct

PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, GREEN, OLIVE, YELLOW, LIME = 0, 2, 3, 11, 10
SIZE = 32

pixels = [[None] * SIZE for _ in range(SIZE)]  # None: transparent


def fill(x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = colour


# The crate: olive boards with yellow edges and a black outline.
fill(3, 15, 28, 30, BLACK)
fill(4, 16, 27, 29, OLIVE)
for y in (16, 22, 29):
    fill(4, y, 27, y, YELLOW)
for x in (4, 15, 16, 27):
    fill(x, 16, x, 29, YELLOW)
# The arrow: a lime shaft and head with a green rim, pointing up out of the crate.
for row in range(11):
    half = row + 1
    y = 1 + row
    fill(15 - half, y, 16 + half, y, GREEN)
    if half > 1:
        fill(16 - half, y, 15 + half, y, LIME)
fill(11, 12, 20, 24, GREEN)
fill(12, 11, 19, 24, LIME)

rows_xor = b""
rows_and = b""
for y in reversed(range(SIZE)):
    row = pixels[y]
    nibbles = [c if c is not None else 0 for c in row]
    rows_xor += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2))
    mask = 0
    for x in range(SIZE):
        mask = (mask << 1) | (1 if row[x] is None else 0)
    rows_and += struct.pack(">I", mask)

palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(rows_xor) + len(rows_and), 0, 0, 16, 0)
image = header + palette + rows_xor + rows_and
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22) + image
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrav.ico"), "wb") as out:
    out.write(icon)
