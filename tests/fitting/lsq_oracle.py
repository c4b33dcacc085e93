"""Checks the fit's control points against SciPy's least-squares B-spline.

Runs the case writer, then for each case fits scipy.interpolate.make_lsq_spline
(k = 3) to the same samples at the same parameters on the clamped knot vector
K[0] ... K[M+3] (four zeros, the interior knots, four ones: the fit's three
further ones only feed its basis recursion) and compares the M control points
to 1e-4 of the polyline's bounding-box diagonal. Samples that share a parameter
(repeated points) are merged into one sample of weight sqrt(count), since SciPy
wants strictly increasing abscissae; the least-squares problem is the same.

Usage: lsq_oracle.py [--emulator CMD] CASE_WRITER
Exit status 77 (skipped) when SciPy cannot be imported.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.interpolate import make_lsq_spline
except ImportError as e:
    print(f"SKIPPED: SciPy is not available to {sys.executable} ({e}); "
          "install Debian's python3-scipy", file=sys.stderr)
    sys.exit(77)

TOLERANCE = 1e-4


def read_cases(path):
    with open(path) as f:
        lines = f.read().split("\n")
    at = 0
    while at < len(lines) and lines[at].strip():
        head = lines[at].split()
        assert head[0] == "case", head
        cid, n, m, dim = (int(v) for v in head[1:])
        at += 1

        def take(count, width):
            nonlocal at
            rows = [[float(v) for v in lines[at + i].split()] for i in range(count)]
            at += count
            assert all(len(r) == width for r in rows)
            return np.array(rows)

        t = take(n, 1)[:, 0]
        p = take(n, 3)
        k = take(m + 7, 1)[:, 0]
        c = take(m, 3)
        yield cid, n, m, dim, t, p, k, c


def merge_repeats(t, p):
    xs, ys, ws = [], [], []
    i = 0
    while i < len(t):
        j = i
        while j + 1 < len(t) and t[j + 1] == t[i]:
            j += 1
        assert np.all(p[i:j + 1] == p[i]), "samples sharing a parameter must be the same point"
        xs.append(t[i])
        ys.append(p[i])
        ws.append(math.sqrt(j - i + 1))
        i = j + 1
    return np.array(xs), np.array(ys), np.array(ws)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("writer")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cases.txt")
        cmd = ([args.emulator] if args.emulator else []) + [args.writer, out]
        subprocess.run(cmd, check=True)
        cases = list(read_cases(out))
    if not cases:
        print("FAILED: the case writer wrote no cases", file=sys.stderr)
        return 1
    failures = 0
    worst = 0.0
    repeated = 0
    for cid, n, m, dim, t, p, k, c in cases:
        x, y, wt = merge_repeats(t, p)
        repeated += len(x) < n
        clamped = k[:m + 4]
        assert np.all(clamped[:4] == 0.0) and np.all(clamped[m:] == 1.0)
        spline = make_lsq_spline(x, y, clamped, k=3, w=wt)
        size = float(np.linalg.norm(p.max(axis=0) - p.min(axis=0)))
        err = float(np.max(np.abs(spline.c - c))) / size
        worst = max(worst, err)
        status = "ok" if err <= TOLERANCE else "MISMATCH"
        if err > TOLERANCE:
            failures += 1
        print(f"case {cid:2d}: N={n:3d} M={m:2d} {dim}D  max |C - scipy| / size = {err:.2e}  {status}")
    print(f"{len(cases)} cases ({repeated} with repeated points), worst {worst:.2e}, tolerance {TOLERANCE:g}")
    if failures:
        print(f"FAILED: {failures} cases differ from SciPy", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
