#!/usr/bin/python3
"""Checks the oracle of sound_fit_oracle.py before any test leans on it.

- averaged_knots satisfy the Schoenberg-Whitney condition for every count
  from 4 to the number of distinct parameters, on random uneven parameters
  with runs of repeats;
- local_frame subtracts exactly in single precision and is zero for points
  within their own extent of the origin, on random clouds from 1e-3 to 1e7;
- local_deviation is never below the distance from the curve to the whole
  polyline (it may only refuse more), on random lines and counts;
- the second path keeps points that lie on a straight line on that line;
- window_knots and chord_parameters give the plug-in's knots and parameters
  to the bit (fit_probe, the fit itself, on the shapes of tests/shapes/).

Usage: sound_fit_selftest.py [--emulator CMD] FIT_PROBE
Exit status 77 (skipped) when SciPy cannot be imported.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import sound_fit_oracle as oracle
except ImportError as e:
    print(f"SKIPPED: SciPy is not available to {sys.executable} ({e}); install Debian's python3-scipy",
          file=sys.stderr)
    sys.exit(77)

SHAPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shapes")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def random_parameters(rng, n):
    steps = rng.exponential(size=n - 1) ** 3  # very uneven chords
    steps[rng.random(n - 1) < 0.2] = 0.0  # runs of repeated points
    t = np.concatenate([[0.0], np.cumsum(steps)])
    return t / t[-1] if t[-1] > 0 else None


def knots_hold_samples(rng):
    cases = 0
    for _ in range(400):
        t = random_parameters(rng, int(rng.integers(4, 80)))
        if t is None:
            continue
        dcount = len(oracle.distinct_parameters(t))
        for m in range(4, dcount + 1):
            k = oracle.averaged_knots(t, m)
            cases += 1
            check(np.all(np.diff(k) >= 0) and k[0] == 0.0 and k[-1] == 1.0, f"knots not ordered, M={m}")
            check(oracle.schoenberg_whitney(t, k, m), f"Schoenberg-Whitney fails, D={dcount} M={m}")
    print(f"averaged knots: {cases} counts checked")


def frame_is_exact(rng):
    cases = 0
    for _ in range(3000):
        centre = rng.uniform(-1, 1, size=3) * 10.0 ** rng.uniform(-3, 7)
        extent = 10.0 ** rng.uniform(-4, 4)
        p = (centre + rng.uniform(-0.5, 0.5, size=(20, 3)) * extent).astype(np.float32)
        if rng.random() < 0.3:
            p[:, 2] = np.float32(centre[2])  # a flat line
        tau = oracle.local_frame(p)
        cases += 1
        check(oracle.frame_is_exact(p, tau), f"inexact frame at {centre} extent {extent}")
        pd = p.astype(np.float64)
        lo, hi = pd.min(axis=0), pd.max(axis=0)
        e = float(np.max(hi - lo))
        near = np.all((lo <= e) & (hi >= -e))
        if near:
            check(np.all(tau == 0.0), f"a line within its extent of the origin moved by {tau}")
    print(f"local frame: {cases} clouds checked")


def local_bounds_global(rng):
    cases = 0
    for _ in range(60):
        n = int(rng.integers(8, 120))
        head = np.cumsum(rng.uniform(-0.8, 0.8, size=n))
        step = rng.exponential(size=n) ** 2
        p = np.column_stack([np.cumsum(step * np.cos(head)), np.cumsum(step * np.sin(head)), np.zeros(n)])
        p = p.astype(np.float32)
        t = oracle.chord_parameters(p)
        dcount = len(oracle.distinct_parameters(t))
        for m in sorted({4, max(4, dcount // 3), dcount}):
            k = oracle.averaged_knots(t, m)
            c = oracle.penalised_fit(t, p.astype(np.float64), k, 1e-4)
            local = oracle.local_deviation(p, t, k, c, per_span=8)
            spl = oracle.BSpline(k, c, 3)
            q = np.concatenate([spl(np.linspace(k[r + 3], k[r + 4], 9)) for r in range(m - 3)])
            whole = float(np.max(oracle.distance_to_polyline(q, p)))
            cases += 1
            check(local >= whole - 1e-9 * oracle.diagonal(p), f"local {local} below global {whole}")
    print(f"local deviation: {cases} fits checked")


def straight_line_kept():
    # points exactly on the line s * (1, 2, 3), unevenly spaced, one repeated
    s = np.array([0.0, 0.125, 0.25, 3.0, 3.25, 9.0, 9.0, 10.0])
    p = np.outer(s, [1.0, 2.0, 3.0]).astype(np.float32)
    t = oracle.chord_parameters(p)
    direction = np.array([1.0, 2.0, 3.0]) / math.sqrt(14.0)
    for m in range(4, 8):
        k = oracle.averaged_knots(t, m)
        # the points along the chords lie on the line too, at every weight
        for chords in (False, True):
            for w in oracle.LADDER[1:]:
                c = oracle.penalised_fit(t, p.astype(np.float64), k, w, chords=chords)
                off = c - np.outer(c @ direction, direction)
                check(float(np.max(np.abs(off))) < 1e-9,
                      f"straight line left by {np.max(np.abs(off))}, M={m}, w={w}, chords={chords}")


def bits_of_the_fit(probe, emulator):
    cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "probe.txt")
        for path in sorted(glob.glob(os.path.join(SHAPES, "*.txt"))):
            p = oracle.read_polyline(path)
            n = len(p)
            if n > 400:
                continue
            for m in sorted({4, 5, n // 6 + 3, n // 2 + 3, n}):
                if not 4 <= m <= n:
                    continue
                cmd = ([emulator] if emulator else []) + [probe, path, str(m), out]
                subprocess.run(cmd, check=True, capture_output=True)
                with open(out) as f:
                    rec = [line.split() for line in f]
                t = np.array([float(r[1]) for r in rec if r[0] == "t"])
                k = np.array([float(r[1]) for r in rec if r[0] == "k"])
                cases += 1
                name = os.path.basename(path)
                check(np.array_equal(t, oracle.chord_parameters(p)), f"parameters differ: {name}")
                check(np.array_equal(k, oracle.window_knots(p, m)), f"knots differ: {name} M={m}")
    print(f"parameters and knots to the bit: {cases} fits checked")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("probe")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    knots_hold_samples(rng)
    frame_is_exact(rng)
    local_bounds_global(rng)
    straight_line_kept()
    bits_of_the_fit(args.probe, args.emulator)
    if failures:
        print(f"FAILED: {len(failures)} checks", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
