#!/usr/bin/env python3
"""fit -o on an icon, rendered by a real browser (headless chromium): the
drawing written back with its curves looks like the drawing. Each filled
colour of the input covers nearly the same pixels in the output's render
(intersection over union), and the output is a drawing of its own units
(the same size on the screen: a curve in picture coordinates would not be).

Usage: output_render_test.py REFHOST. Exits 77 (skipped) only when chromium is absent."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_test import read_png, screenshot  # noqa: E402

ICON = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="640" height="640" viewBox="0 0 64 64">
  <style>.b { fill: #3465a4 }</style>
  <g transform="translate(4 6) scale(2)">
    <rect id="box" class="b" x="1" y="1" width="20" height="12" rx="3"/>
    <circle id="dot" style="fill:#cc0000;stroke:none" cx="8" cy="20" r="5" transform="rotate(30 8 20)"/>
    <path id="blob" fill="#4e9a06" d="M 16 16 C 22 14 28 18 27 23 C 26 28 18 29 16 25 Z"/>
  </g>
</svg>
"""

COLOURS = {"box": (0x34, 0x65, 0xA4), "dot": (0xCC, 0x00, 0x00), "blob": (0x4E, 0x9A, 0x06)}


def pixels(rows, rgb):
    return {(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
            if sum(abs(p[i] - rgb[i]) for i in range(3)) <= 30}


def main():
    refhost = sys.argv[1]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: chromium is not installed (scripts/install-deps.sh installs it)")
        return 77
    with tempfile.TemporaryDirectory() as work:
        icon, out = os.path.join(work, "icon.svg"), os.path.join(work, "out.svg")
        open(icon, "w", encoding="utf-8").write(ICON)
        r = subprocess.run([refhost, "fit", icon, "--segments", "12", "-o", out], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        assert r.returncode == 0, r.stderr.decode()
        text = open(out, encoding="utf-8").read()
        assert "<rect" not in text and "<circle" not in text, text
        before, after = os.path.join(work, "before.png"), os.path.join(work, "after.png")
        screenshot(chromium, icon, before, work, "700,700")
        screenshot(chromium, out, after, work, "700,700")
        _, _, rows_before = read_png(before)
        _, _, rows_after = read_png(after)
        for name, rgb in COLOURS.items():
            a, b = pixels(rows_before, rgb), pixels(rows_after, rgb)
            iou = len(a & b) / max(1, len(a | b))
            print(f"{name}: {len(a)} pixels before, {len(b)} after, intersection over union {iou:.3f}")
            assert len(a) > 2000, f"{name}: the input does not show"
            assert iou > 0.9, f"{name}: the output does not cover what the input covers"
    return 0


if __name__ == "__main__":
    sys.exit(main())
