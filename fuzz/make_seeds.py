#!/usr/bin/env python3
# Writes the fuzzers' starting files into fuzz/seeds (run once; the output is committed).
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bpp, colours, header=40, cut=None, top_down=False):
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for b, g, r in colours)
    stride = (width * bpp + 31) // 32 * 4
    rows = bytes((i * 29 + 7) % 256 for i in range(stride * height))
    offset = 14 + header + len(table)
    info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bpp,
                       0, len(rows), 2835, 2835, len(colours), 0)
    info += bytes(header - len(info))
    data = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + table + rows
    return data[:cut] if cut else data


def grays(n):
    return [(i * 255 // max(n - 1, 1),) * 3 for i in range(n)]


seeds = {
    "bmp/pal1-13x3.bmp": bmp(13, 3, 1, grays(2)),
    "bmp/pal2-7x3.bmp": bmp(7, 3, 2, grays(4)),
    "bmp/pal4-10x4.bmp": bmp(10, 4, 4, grays(16)),
    "bmp/pal8-3x5.bmp": bmp(3, 5, 8, grays(256)),
    "bmp/pal8-few-colours.bmp": bmp(5, 2, 8, grays(3)),
    "bmp/pal4-v5-header.bmp": bmp(9, 3, 4, grays(12), header=124),
    "bmp/pal8-cut.bmp": bmp(16, 8, 8, grays(20), cut=14 + 40 + 80 + 50),
    "bmp/pal8-top-down.bmp": bmp(4, 4, 8, grays(4), top_down=True),
    "bmp/pal1-240x128.bmp": bmp(240, 128, 1, grays(2)),
}
for name, size in [("1x1", (1, 1, 1)), ("40x25", (40, 25, 1000)), ("3x2-short", (3, 2, 5)),
                   ("240x128", (240, 128, 30720)), ("negative", (-3, 2, 6))]:
    w, h, n = size
    seeds[f"raw/{name}.raw"] = struct.pack("<hh", w, h) + bytes((i * 13) % 256 for i in range(n))

for name, data in seeds.items():
    path = os.path.join(here, "seeds", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
