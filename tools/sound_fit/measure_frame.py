#!/usr/bin/python3
"""Measures the accuracy of the fit far from the origin, with and without the
local frame, on the 1.4-unit parabola of tests/shapes/parabola_at_*.txt.

For every offset and segment count it prints the largest distance from the
points to the curve (world units, on the new line's Bezier curve) of
- unframed: the window-knot fit (fit_curve) of the points as they are;
- framed: the same fit in the local frame (local_frame), the points and
  handles moved back by one single-precision addition each;
- written: the curve the command writes (fit_sound_curve), and its path;
- double: the same window knots and points fitted in double, the curve's
  Bezier points rounded once to single precision: what the input's own
  float resolution allows;
and the spacing of 32-bit floats at the offset. The fits are fit_probe's
(tools/sound_fit/fit_probe of the build).

Usage: tools/sound_fit/measure_frame.py [--build build/linux]  (from the repository root)
"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)
import scipy_oracle as so  # noqa: E402
from measure_sound_fit import run_probe  # noqa: E402

np = so.require_scipy()

SHAPES = os.path.join(ROOT, "tests", "shapes")


def to_curve(p, pts, outs, ins):
    dense = so.bezier_points(pts, outs, ins, per_span=512)
    if not np.all(np.isfinite(dense)):
        return float("inf")
    return float(np.max(so.distance_to_polyline(p, dense)))


def double_floor(p, t, knots, m):
    """The window knots, the fit in double, the curve's Bezier points rounded
    once to single precision."""
    k = np.asarray(knots[:m + 4])
    b = so.BSpline.design_matrix(t, k, 3).toarray()
    c = np.linalg.lstsq(b, p.astype(np.float64), rcond=None)[0]
    spl = so.BSpline(k, c, 3)
    d = spl.derivative()
    brk = k[3:m + 1]
    h = np.diff(brk)[:, None]
    pts = np.float32(spl(brk))
    outs = np.float32(spl(brk[:-1]) + d(brk[:-1]) * h / 3.0)
    ins = np.float32(spl(brk[1:]) - d(brk[1:]) * h / 3.0)
    return pts, outs, ins


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build/linux")
    args = ap.parse_args()
    print("| offset | float spacing | segments | unframed | framed | written (path) | double, rounded once |")
    print("|---:|---:|---:|---:|---:|---|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        for tag, offset in (("0", 0.0), ("1e3", 1e3), ("1e4", 1e4), ("1e5", 1e5), ("1e6", 1e6)):
            path = os.path.join(SHAPES, f"parabola_at_{tag}.txt")
            p = so.read_polyline(path)
            spacing = float(np.spacing(np.float32(max(offset, 1.0))))
            for segments in (1, 6, 13):
                m = min(len(p), segments + 3)
                probe = run_probe(args.build, path, m, tmp)
                c = probe["curves"]

                def dist(name):
                    return to_curve(p, c[name]["p"], c[name]["o"], c[name]["i"])
                path_name = "window-knot" if probe["verdict"]["path"] == "window" else "second"
                try:
                    floor = f"{to_curve(p, *double_floor(p, probe['t'], c['window']['k'], m)):.3g}"
                except ValueError:  # repeated interior knots: no derivative for the handles
                    floor = "-"
                print(f"| {offset:g} | {spacing:.3g} | {segments} | {dist('window'):.3g} | {dist('framed'):.3g} | "
                      f"{dist('sound'):.3g} ({path_name}) | {floor} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
