#!/usr/bin/env python3
"""Writes simple_window_image.tga: the 32x16 palette-window picture of the
sample resources, an uncompressed 24-bit true-colour Targa (type 2, origin at
the top left). A curve drawn through a control polygon, so the picture says
what the plug-in does. Run it again only to change the picture; the .tga is
committed and the build takes it as it is."""
import struct
import sys

W, H = 32, 16
BACKGROUND = (0x30, 0x30, 0x30)   # B, G, R
POLYGON = (0x80, 0x80, 0x80)
CURVE = (0x20, 0xC0, 0xFF)

def main(path):
    px = [[BACKGROUND] * W for _ in range(H)]

    def plot(x, y, c):
        xi, yi = int(round(x)), int(round(y))
        if 0 <= xi < W and 0 <= yi < H:
            px[yi][xi] = c

    ctrl = [(2.0, 13.0), (10.0, 1.0), (21.0, 15.0), (29.0, 3.0)]
    for (x0, y0), (x1, y1) in zip(ctrl, ctrl[1:]):
        for i in range(65):
            t = i / 64.0
            plot(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, POLYGON)
    for i in range(257):
        t = i / 256.0
        b = [(1 - t) ** 3, 3 * t * (1 - t) ** 2, 3 * t * t * (1 - t), t ** 3]
        plot(sum(w * p[0] for w, p in zip(b, ctrl)), sum(w * p[1] for w, p in zip(b, ctrl)), CURVE)

    # id length, colour map type, image type 2, colour map spec (5 bytes),
    # x/y origin, width, height, 24 bits per pixel, descriptor 0x20 = top-left origin.
    header = struct.pack('<BBB5sHHHHBB', 0, 0, 2, b'\0' * 5, 0, 0, W, H, 24, 0x20)
    with open(path, 'wb') as f:
        f.write(header)
        for row in px:
            for c in row:
                f.write(bytes(c))

if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'simple_window_image.tga')
