#!/usr/bin/python3
"""Measures the accuracy of the fit far from the origin, with and without the
local frame, on the 1.4-unit parabola of tests/shapes/parabola_at_*.txt.

For every offset and segment count it prints the largest distance from the
points to the curve (world units) of
- plug-in: the reference host running the plug-in (refhost fit ... --json);
- emulated: the window-knot fit in single-precision emulation (sound_fit_oracle's
  emulate_window), which must agree with the plug-in to a unit or two of the
  last place;
- framed: the same emulation in the local frame (local_frame), the points and
  handles moved back by one single-precision addition each;
- double: the same knots and points fitted in double, the curve rounded once to
  single precision: what the input's own float resolution allows;
and the spacing of 32-bit floats at the offset.

Usage: tools/measure_frame.py [--build build/linux]  (from the repository root)
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "fitting"))
import sound_fit_oracle as oracle  # noqa: E402

SHAPES = os.path.join(ROOT, "tests", "shapes")


def to_curve(p, pts, outs, ins):
    dense = oracle.sample_bezier(pts, outs, ins, per_span=512)
    return float(np.max(oracle.distance_to_polyline(p, dense)))


def double_floor(p, segments):
    """The window knots, the fit in double, the curve's Bezier points rounded once
    to single precision."""
    p = np.asarray(p, dtype=np.float32)
    n = len(p)
    m = min(n, max(segments + 3, 4))
    t = oracle.chord_parameters(p)
    k = oracle.window_knots(p, m)[:m + 4]
    b = oracle.design(t, k).toarray()
    c = np.linalg.lstsq(b, p.astype(np.float64), rcond=None)[0]
    spl = oracle.BSpline(k, c, 3)
    d = spl.derivative()
    brk = k[3:m + 1]
    pts = np.float32(spl(brk))
    outs, ins = [None] * len(brk), [None] * len(brk)
    for i in range(len(brk) - 1):
        h = brk[i + 1] - brk[i]
        outs[i] = np.float32(spl(brk[i]) + d(brk[i]) * h / 3.0)
        ins[i + 1] = np.float32(spl(brk[i + 1]) - d(brk[i + 1]) * h / 3.0)
    return pts, outs, ins


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/linux")
    args = ap.parse_args()
    refhost = os.path.join(args.build, "refhost", "refhost")
    print("| offset | float spacing | segments | plug-in | emulated | framed | double, rounded once |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        for tag, offset in (("0", 0.0), ("1e3", 1e3), ("1e4", 1e4), ("1e5", 1e5), ("1e6", 1e6)):
            path = os.path.join(SHAPES, f"parabola_at_{tag}.txt")
            p = oracle.read_polyline(path)
            spacing = float(np.spacing(np.float32(max(offset, 1.0))))
            for segments in (1, 6, 13):
                js = os.path.join(tmp, "o.json")
                subprocess.run([refhost, "fit", path, "--segments", str(segments), "--json", js],
                               check=True, capture_output=True)
                made = json.load(open(js))["shapes"][-1]
                plugin = to_curve(p, made["points"], made["out_handles"], made["in_handles"])
                def emulate(frame):
                    try:
                        return f"{to_curve(p, *oracle.emulate_window(p, segments, frame=frame)):.3g}"
                    except np.linalg.LinAlgError:
                        return "singular"
                emulated, framed = emulate(False), emulate(True)
                try:
                    floor = f"{to_curve(p, *double_floor(p, segments)):.3g}"
                except ValueError:  # repeated interior knots: no derivative for the handles
                    floor = "-"
                print(f"| {offset:g} | {spacing:.3g} | {segments} | {plugin:.3g} | {emulated} | "
                      f"{framed} | {floor} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
