#!/usr/bin/env python3
"""The built-in sample's SVG, opened in a real browser (headless chromium),
renders and shows the curve: the curve's stroke colour covers a long stretch
of pixels in the screenshot that a render of the same picture without the
curve lacks (there, only the key's small swatch has that colour). And the
picture of a 100,000-point line with 2,000 segments stays readable: the curve
shows across it, and it is not a dark strip of markers.

Usage: picture_test.py REFHOST. Exits 77 (skipped) only when chromium is absent."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CURVE_RGB = (0xD6, 0x27, 0x28)  # the first curve's stroke, #d62728


def read_png(path):
    """Returns (width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"unexpected PNG form {header}"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def curve_pixels(rows):
    """Returns the (x, y) of pixels within a small distance of the curve colour."""
    out = []
    for y, row in enumerate(rows):
        for x, (r, g, b) in enumerate(row):
            if abs(r - CURVE_RGB[0]) + abs(g - CURVE_RGB[1]) + abs(b - CURVE_RGB[2]) <= 24:
                out.append((x, y))
    return out


def screenshot(chromium, svg, png, work, size="1000,800"):
    profile = tempfile.mkdtemp(dir=work)
    args = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--hide-scrollbars",
            "--window-size=" + size, "--screenshot=" + png, "file://" + svg]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # chromium refuses to run as root with its sandbox
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0 or not os.path.exists(png):
        sys.exit(f"chromium failed on {svg} (status {r.returncode}):\n{r.stderr.decode(errors='replace')}")


def main():
    refhost = sys.argv[1]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: chromium is not installed (scripts/install-deps.sh installs it)")
        return 77
    with tempfile.TemporaryDirectory() as work:
        svg = os.path.join(work, "demo.svg")
        r = subprocess.run([refhost, "fit", "--svg", svg], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert r.returncode == 0, r.stderr.decode()
        text = open(svg, encoding="utf-8").read()
        assert text.count("<path ") == 1, "one curve, one path"
        bare = os.path.join(work, "bare.svg")
        open(bare, "w", encoding="utf-8").write(re.sub(r'<path class="curve"[^>]*/>', "", text))

        with_curve, without_curve = os.path.join(work, "demo.png"), os.path.join(work, "bare.png")
        screenshot(chromium, svg, with_curve, work)
        screenshot(chromium, bare, without_curve, work)
        w, h, rows = read_png(with_curve)
        _, _, bare_rows = read_png(without_curve)
        on = set(curve_pixels(rows))
        off = set(curve_pixels(bare_rows))  # the key's swatch in the title block
        new = on - off
        xs = sorted({x for x, _ in new})
        print(f"screenshot {w}x{h}: {len(new)} curve-coloured pixels that only the curve brings, over x "
              f"{xs[0] if xs else '-'}..{xs[-1] if xs else '-'}; {len(off)} of that colour without the curve")
        assert len(off) < 150, "the curve colour covers much more than the key's swatch without the curve"
        assert len(new) > 1500, "too few curve pixels: the curve is not drawn"
        # The curve runs across the picture: it covers most columns of the drawing, without gaps.
        assert xs[-1] - xs[0] > 0.8 * min(w, 960), "the curve does not span the picture"
        assert len(xs) > 0.75 * (xs[-1] - xs[0]), "the curve has gaps"

        # A large line: a noisy spiral of 100,000 points, 2,000 segments.
        big = os.path.join(work, "spiral.txt")
        with open(big, "w") as f:
            seed = 12345
            for i in range(100000):
                seed = (seed * 1664525 + 1013904223) % 2 ** 32
                noise = (seed >> 8) / 16777216.0 - 0.5
                a = 12.0 * math.pi * i / 100000
                r = 10.0 + 5.0 * math.sin(a / 7.0) + 0.05 * noise
                f.write(f"{r * math.cos(a):.6f} {r * math.sin(a):.6f} {0.5 * a + 0.05 * noise:.6f}\n")
        big_svg, big_png = os.path.join(work, "spiral.svg"), os.path.join(work, "spiral.png")
        r = subprocess.run([refhost, "fit", big, "--segments", "2000", "--svg", big_svg], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        assert r.returncode == 0, r.stderr.decode()
        size = os.path.getsize(big_svg)
        screenshot(chromium, big_svg, big_png, work, "1000,1300")
        w, h, rows = read_png(big_png)
        on_curve = curve_pixels(rows)
        curve = len(on_curve)
        span = max(x for x, _ in on_curve) - min(x for x, _ in on_curve) if on_curve else 0
        dark = sum(1 for row in rows for (r_, g_, b_) in row if r_ + g_ + b_ < 200)
        print(f"100,000 points: picture {size} bytes, screenshot {w}x{h}: {curve} curve-coloured pixels, "
              f"{dark} dark ones ({100.0 * dark / (w * h):.1f}%)")
        assert size < 1500000, "the picture holds every point"
        assert curve > 5000 and span > 0.6 * min(w, 960), "the curve does not show across the picture"
        assert dark < 0.05 * w * h, "a dark strip: the markers or strokes bury the curve"
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
