#!/usr/bin/env python3
"""Writes the sample people's pictures: abstract avatars (a round head and
shoulders on a coloured ground, in each person's own colours), so that the
samples show no real person.  Standard library only: the PNGs are written
with zlib.

usage: make-pictures.py [FOLDER]   (default: photos/ beside this script)
"""

import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 240, 300

# One avatar a person: file name, ground, skin-like tone, garment colour.
PEOPLE = [
    ("p01.png", (64, 120, 200), (240, 200, 160), (30, 60, 110)),
    ("p02.png", (200, 90, 80), (200, 150, 110), (90, 30, 30)),
    ("p03.png", (80, 170, 120), (150, 100, 70), (20, 80, 50)),
    ("p04.png", (230, 180, 60), (250, 215, 180), (120, 80, 10)),
    ("p05.png", (140, 100, 190), (120, 80, 55), (60, 30, 100)),
    ("p06.png", (60, 160, 170), (230, 190, 150), (10, 70, 80)),
    ("p07.png", (210, 120, 160), (180, 130, 95), (100, 30, 70)),
    ("p08.png", (110, 110, 120), (245, 210, 175), (40, 40, 50)),
    ("p09.png", (100, 180, 60), (170, 120, 85), (40, 90, 20)),
    ("p10.png", (220, 140, 90), (225, 180, 140), (110, 60, 30)),
    ("p11.png", (90, 130, 160), (140, 95, 65), (30, 50, 70)),
    ("p12.png", (190, 170, 130), (250, 220, 190), (90, 70, 40)),
]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def avatar(ground, skin, garment, seed):
    rows = []
    cx, cy, r = WIDTH / 2, HEIGHT * 0.38, WIDTH * 0.2 + (seed % 3) * 4
    sx, sy, sr = WIDTH / 2, HEIGHT * 1.02, WIDTH * 0.45
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            # A soft stripe pattern on the ground, a different angle each.
            shade = 1.0 - 0.08 * (((x + y * (1 + seed % 4)) // 24) % 2)
            colour = tuple(int(c * shade) for c in ground)
            if (x - sx) ** 2 + (y - sy) ** 2 <= sr ** 2:
                colour = garment
            if (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2:
                colour = skin
            row += bytes(colour)
        rows.append(row)
    return png(WIDTH, HEIGHT, rows)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "photos")
    os.makedirs(folder, exist_ok=True)
    for seed, (name, ground, skin, garment) in enumerate(PEOPLE):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(avatar(ground, skin, garment, seed))
    print("wrote %d pictures in %s" % (len(PEOPLE), folder))


if __name__ == "__main__":
    main()
