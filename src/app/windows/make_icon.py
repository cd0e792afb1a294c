#!/usr/bin/env python3
"""Writes qm4200.ico, the programs' icon, at 16, 32 and 48 pixels: a blue
tile with a rectifier's diode (a triangle against a bar) in white. Drawn from
geometry alone, so the same file comes out on every run:

    python3 src/app/windows/make_icon.py src/app/windows/qm4200.ico
"""
import struct
import sys

SIZES = (16, 32, 48)
TILE = (0x1F, 0x5A, 0xA6)
EDGE = (0x12, 0x3A, 0x70)
MARK = (0xFF, 0xFF, 0xFF)


def pixel(size, x, y):
    """The colour (r, g, b, a) at pixel (x, y) of an image size pixels across."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    corner = 0.18
    # A rounded tile: outside its corners' circles is transparent.
    cx = min(max(u, corner), 1 - corner)
    cy = min(max(v, corner), 1 - corner)
    reach = ((u - cx) ** 2 + (v - cy) ** 2) ** 0.5
    if reach > corner:
        return (0, 0, 0, 0)
    border = 1.5 / size
    colour = EDGE if reach > corner - border or min(u, v, 1 - u, 1 - v) < border else TILE
    # The diode, pointing right: a triangle from the left, a bar at its tip,
    # and the wire through both.
    left, tip, half = 0.30, 0.62, 0.22
    wire = max(1.0 / size, 0.05)
    in_triangle = left <= u <= tip and abs(v - 0.5) <= half * (tip - u) / (tip - left)
    in_bar = tip <= u <= tip + max(1.5 / size, 0.07) and abs(v - 0.5) <= half
    in_wire = 0.14 <= u <= 0.86 and abs(v - 0.5) <= wire
    if in_triangle or in_bar or in_wire:
        colour = MARK
    return (*colour, 0xFF)


def bitmap(size):
    """One image of the icon: a BITMAPINFOHEADER, bottom-up BGRA rows, the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            rows += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(rows) + bytes(mask)


def icon():
    images = [bitmap(size) for size in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon())
