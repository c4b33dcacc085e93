#!/usr/bin/env python3
"""The distances that refhost reports, checked against an independent oracle.

A scene document with a turned, scaled and shifted line under a parent and a
scene matrix (its last element 2, so points are divided by it) is fitted; the
program's scene document is read back, the source points and the new curve's
points and handles are carried into world space here with numpy (row vectors,
the fourth row the translation, divided by the last element when it is not 1),
and every input point's distance to the Bezier curve is found with SciPy's
bounded scalar minimiser started from a fine sampling of each segment; the
curve's largest distance from the polyline is found from a fine sampling of
the curve, its largest samples refined with the same minimiser. The reported
values (the report line and the document's "fits") must match; the result of
--tolerance must keep the bound, both ways, by this oracle too.

Usage: distance_oracle.py REFHOST"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy.optimize import minimize_scalar


def matrix(rows):
    return np.array(rows, dtype=np.float64).reshape(4, 4)


def shape_world(shape, scene):
    t = matrix(shape.get("shape_matrix", np.eye(4).ravel()))
    g = matrix(shape.get("parent_matrix", np.eye(4).ravel()))
    return t @ g @ scene


def transform(p, w):
    q = np.asarray(p, dtype=np.float64) @ w[:3, :3] + w[3, :3]
    return q / w[3, 3] if w[3, 3] != 1.0 else q


def bezier(seg, u):
    p0, p1, p2, p3 = seg
    v = 1.0 - u
    return v ** 3 * p0 + 3 * v * v * u * p1 + 3 * v * u * u * p2 + u ** 3 * p3


def distance_to_curve(q, segments):
    best = math.inf
    for seg in segments:
        us = np.linspace(0.0, 1.0, 201)
        pts = np.array([bezier(seg, u) for u in us])
        d = np.linalg.norm(pts - q, axis=1)
        k = int(np.argmin(d))
        lo, hi = us[max(k - 1, 0)], us[min(k + 1, 200)]
        r = minimize_scalar(lambda u: np.linalg.norm(bezier(seg, u) - q), bounds=(lo, hi), method="bounded",
                            options={"xatol": 1e-12})
        best = min(best, d[k], r.fun)
    return best


def polyline_distance(x, pts):
    """Distance from the point x to the polyline of the rows of pts."""
    a, b = pts[:-1], pts[1:]
    d = b - a
    dd = np.einsum("ij,ij->i", d, d)
    t = np.where(dd > 0, np.einsum("ij,ij->i", x - a, d) / np.where(dd > 0, dd, 1), 0.0)
    t = np.clip(t, 0.0, 1.0)
    r = x - (a + t[:, None] * d)
    return float(np.sqrt(np.einsum("ij,ij->i", r, r).min()))


def curve_to_polyline(segments, pts):
    """The largest distance of a curve point from the polyline."""
    best = 0.0
    for seg in segments:
        us = np.linspace(0.0, 1.0, 401)
        d = np.array([polyline_distance(bezier(seg, u), pts) for u in us])
        for k in np.argsort(d)[-3:]:
            lo, hi = us[max(k - 1, 0)], us[min(k + 1, 400)]
            r = minimize_scalar(lambda u: -polyline_distance(bezier(seg, u), pts), bounds=(lo, hi), method="bounded",
                                options={"xatol": 1e-12})
            best = max(best, d[k], -r.fun)
    return best


def curve_segments(shape, w):
    pts = shape["points"]
    ins, outs = shape["in_handles"], shape["out_handles"]
    segs = []
    for i in range(len(pts) - 1):
        segs.append([transform(pts[i], w), transform(outs[i], w), transform(ins[i + 1], w), transform(pts[i + 1], w)])
    return segs


def rotation(a, b, s):
    ca, sa, cb, sb = math.cos(a), math.sin(a), math.cos(b), math.sin(b)
    rz = np.array([[ca, sa, 0, 0], [-sa, ca, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    rx = np.array([[1, 0, 0, 0], [0, cb, sb, 0], [0, -sb, cb, 0], [0, 0, 0, 1]])
    m = rz @ rx
    m[:3, :3] *= s
    return m


def as_float32_list(m):
    return [float(np.float32(v)) for v in np.asarray(m).ravel()]


def main():
    refhost = sys.argv[1]
    rng = np.random.default_rng(20261222)
    n = 90
    t = np.linspace(0.0, 6.0, n)
    pts = np.c_[t, np.sin(t) * 1.5 + rng.normal(0, 0.02, n), 0.3 * np.cos(2 * t)].astype(np.float32)
    shape_m = rotation(0.7, 0.4, 1.7)
    shape_m[3, :3] = [3.0, -2.0, 0.5]
    parent_m = rotation(-1.1, 0.2, 0.8)
    parent_m[3, :3] = [-1.0, 4.0, 2.0]
    scene_m = rotation(0.3, -0.6, 1.0)
    scene_m[3, :3] = [0.5, 0.5, -3.0]
    scene_m[3, 3] = 2.0
    doc = {"format": "bendwise-scene", "version": 1, "scene_matrix": as_float32_list(scene_m), "active": [0],
           "shapes": [{"name": "turned", "kind": 4, "shape_matrix": as_float32_list(shape_m),
                       "parent_matrix": as_float32_list(parent_m), "points": [[float(c) for c in p] for p in pts]}]}
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "scene.json")
        json.dump(doc, open(src, "w"))
        for args in (["--segments", "5"], ["--segments", "12"], ["--tolerance", "0.05"]):
            out = os.path.join(work, "out.json")
            r = subprocess.run([refhost, "fit", src, "--json", out] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
            assert r.returncode == 0, r.stderr
            m = re.search(r"(\d+) segments? out(?: \([^)]*\))?; points to curve max (\S+), rms (\S+); "
                          r"curve to points max (\S+)", r.stdout)
            assert m, r.stdout
            segments, got_max, got_rms, got_curve = int(m.group(1)), float(m.group(2).rstrip(",")), \
                float(m.group(3).rstrip(";")), float(m.group(4))
            back = json.load(open(out))
            fit = back["fits"][0]
            scene = matrix(back.get("scene_matrix"))
            source, curve = back["shapes"][0], back["shapes"][-1]
            q = [transform(p, shape_world(source, scene)) for p in source["points"]]
            segs = curve_segments(curve, shape_world(curve, scene))
            assert len(segs) == segments
            d = np.array([distance_to_curve(p, segs) for p in q])
            want_max, want_rms = float(d.max()), float(np.sqrt(np.mean(d * d)))
            want_curve = curve_to_polyline(segs, np.array(q))
            scale = float(np.ptp(np.array(q), axis=0).max())
            tol = 1e-6 * scale + 1e-4 * want_max
            printed = 1e-5  # the report line's 6 significant digits
            ok = (abs(got_max - want_max) <= tol + printed * want_max and abs(got_rms - want_rms) <= tol + printed * want_rms
                  and abs(got_curve - want_curve) <= tol + printed * want_curve)
            exact = (fit["points_to_curve"]["max"], fit["points_to_curve"]["rms"], fit["curve_to_points"]["max"])
            ok = ok and abs(exact[0] - want_max) <= tol and abs(exact[1] - want_rms) <= tol and abs(exact[2] - want_curve) <= tol
            if args[0] == "--tolerance":
                ok = ok and want_max <= float(args[1]) + 1e-6 * scale and want_curve <= float(args[1]) + 1e-6 * scale
            print(f"{' '.join(args)}: {segments} segments; points to curve max {got_max:.6g} (oracle {want_max:.6g}), "
                  f"rms {got_rms:.6g} (oracle {want_rms:.6g}); curve to points max {got_curve:.6g} "
                  f"(oracle {want_curve:.6g}) {'ok' if ok else 'MISMATCH'}")
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
