#!/usr/bin/python3
"""Checks measure_curve against dense sampling (SciPy) on Inkscape's kept curves.

Each curve is sampled at 4,001 parameters a segment: the points' distance to the
samples can only exceed the exact one, the samples' distance to the polyline only
fall short of it, both by little. Exits 1 when measure_curve differs from the
sampled figures by more than 1e-5 of the extent either way. About 40 s.

    /usr/bin/python3 tools/drawn_shapes/check_measure.py [--measure build/linux/tools/measure_curve/measure_curve]
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np
from scipy.spatial import cKDTree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--measure", default=os.path.join(ROOT, "build", "linux", "tools", "measure_curve", "measure_curve"))
args = parser.parse_args()
os.chdir(ROOT)
shapes = json.load(open("tests/shapes/drawn/manifest.json"))["shapes"]
t = np.linspace(0, 1, 4001)[:, None]
worst = 0
for shape in shapes:
    polyline = os.path.join("tests/shapes/drawn", shape["file"])
    curve = os.path.join("tests/shapes/drawn", shape["inkscape_curve"])
    pts = np.array([[float(v) for v in line.split()[:2]] for line in open(polyline)
                    if line.strip() and not line.startswith("#")])
    c = np.array(json.load(open(curve))["control_points"])
    samples = np.vstack([(1 - t) ** 3 * c[i] + 3 * (1 - t) ** 2 * t * c[i + 1] + 3 * (1 - t) * t * t * c[i + 2] +
                         t ** 3 * c[i + 3] for i in range(0, len(c) - 1, 3)])
    points_to_curve = cKDTree(samples).query(pts)[0].max()
    # Each sample's distance to the nearest piece of the polyline.
    a, ab = pts[:-1], pts[1:] - pts[:-1]
    length2 = (ab * ab).sum(1)
    length2[length2 == 0] = 1
    nearest = np.full(len(samples), np.inf)
    for k in range(len(a)):
        u = np.clip(((samples - a[k]) @ ab[k]) / length2[k], 0, 1)
        nearest = np.minimum(nearest, np.hypot(*(samples - (a[k] + u[:, None] * ab[k])).T))
    curve_to_polyline = nearest.max()
    m = json.loads(subprocess.run([args.measure, polyline, curve, "--json"], capture_output=True, text=True,
                                  check=True).stdout)
    e = m["extent"]
    d1 = (m["points_to_curve"] - points_to_curve) / e
    d2 = (m["curve_to_polyline"] - curve_to_polyline) / e
    worst = max(worst, abs(d1), abs(d2))
    if abs(d1) > 1e-6 or abs(d2) > 1e-6:
        print("%s: points to curve %.3g, curve to polyline %.3g of the extent from the sampled" % (shape["name"], d1, d2))
print("worst difference from the sampled distances: %.3g of the extent" % worst)
sys.exit(1 if worst > 1e-5 else 0)
