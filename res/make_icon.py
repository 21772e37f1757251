#!/usr/bin/env python3
"""Draws the program's icon, a game controller, at 16, 32 and 48 pixels and writes
TaviskUpdate.ico (32-bit images with alpha); with --hicolor DIR it also writes the same drawing
as PNG files into DIR/<size>x<size>/apps/ for the Linux desktop program. Run it again after
changing the drawing; the icons it writes are kept in the repository so that builds need no
Python."""
import math
import struct
import sys
import zlib
import os

BODY = (0x37, 0x47, 0x4F)
BODY_EDGE = (0x1C, 0x26, 0x2B)
DPAD = (0xEC, 0xEF, 0xF1)
BUTTONS = [(0x43, 0xA0, 0x47), (0xE5, 0x39, 0x35), (0x1E, 0x88, 0xE5), (0xFD, 0xD8, 0x35)]
SUPERSAMPLE = 4


def in_capsule(x, y, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py <= r * r


def in_body(x, y, shrink=0.0):
    """The controller's outline in a 1 x 1 square: a wide bar and two grips hanging down."""
    bar = in_capsule(x, y, 0.27, 0.40, 0.73, 0.40, 0.20 - shrink)
    left_grip = in_capsule(x, y, 0.25, 0.42, 0.17, 0.70, 0.15 - shrink)
    right_grip = in_capsule(x, y, 0.75, 0.42, 0.83, 0.70, 0.15 - shrink)
    return bar or left_grip or right_grip


def colour_at(x, y, size):
    """The colour and coverage of one sample, or None outside the controller."""
    if not in_body(x, y):
        return None
    edge = 1.0 / size  # one pixel of darker rim, whatever the size
    if not in_body(x, y, edge):
        return BODY_EDGE
    # The cross of the direction pad, left.
    cx, cy, arm, half = 0.30, 0.42, 0.11, 0.035 if size > 16 else 0.045
    if (abs(x - cx) <= arm and abs(y - cy) <= half) or (abs(y - cy) <= arm and abs(x - cx) <= half):
        return DPAD
    # Four face buttons in a diamond, right.
    bx, by, spread = 0.70, 0.42, 0.085
    radius = 0.045 if size > 16 else 0.06
    for colour, (ox, oy) in zip(BUTTONS, [(0, spread), (spread, 0), (-spread, 0), (0, -spread)]):
        if math.hypot(x - (bx + ox), y - (by + oy)) <= radius:
            return colour
    return BODY


def render(size):
    """Rows of (b, g, r, a), top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px + (sx + 0.5) / SUPERSAMPLE) / size
                    y = (py + (sy + 0.5) / SUPERSAMPLE) / size
                    colour = colour_at(x, y, size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(c / covered) for c in total)
                row.append((b, g, r, round(255 * covered / SUPERSAMPLE ** 2)))
        rows.append(row)
    return rows


def icon_image(size):
    """BITMAPINFOHEADER, the 32-bit colour rows bottom-up, then the 1-bit mask bottom-up."""
    rows = render(size)
    colour = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def write_icon(path, sizes):
    images = [icon_image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


HICOLOR_SIZES = [16, 32, 48, 64, 128, 256]
HICOLOR_NAME = "org.tavisk.TaviskUpdate.png"


def write_png(path, size):
    """The drawing as an 8-bit RGBA PNG."""
    raw = b"".join(b"\0" + bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in render(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--hicolor":
        for size in HICOLOR_SIZES:
            folder = os.path.join(sys.argv[2], f"{size}x{size}", "apps")
            os.makedirs(folder, exist_ok=True)
            write_png(os.path.join(folder, HICOLOR_NAME), size)
    else:
        write_icon(sys.argv[1] if len(sys.argv) > 1 else "TaviskUpdate.ico", [16, 32, 48])
