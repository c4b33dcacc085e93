"""Checks the fit's control points against SciPy's least-squares B-spline.

Runs the case writer, then for each case fits scipy.interpolate.make_lsq_spline
(k = 3) to the same samples at the same parameters on the clamped knot vector
K[0] ... K[M+3] (four zeros, the interior knots, four ones: the fit's three
further ones only feed its basis recursion) and compares the M control points
to 1e-4 of the polyline's bounding-box diagonal. Samples that share a parameter
(repeated points) are merged into one (scipy_oracle.merge_repeats).

Usage: lsq_oracle.py [--emulator CMD] CASE_WRITER
Exit status 77 (skipped) when SciPy cannot be imported.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scipy_oracle as so  # noqa: E402

np = so.require_scipy()

TOLERANCE = 1e-4


def read_cases(lines):
    r = so.line_reader(lines)
    while r.more():
        head = r.words()
        assert head[0] == "case", head
        cid, n, m, dim = (int(v) for v in head[1:])
        t = r.rows(n, 1)[:, 0]
        p = r.rows(n, 3)
        k = r.rows(m + 7, 1)[:, 0]
        c = r.rows(m, 3)
        yield cid, n, m, dim, t, p, k, c


def main():
    args = so.writer_arguments(__doc__.split("\n")[0])
    cases = list(read_cases(so.run_writer(args)))
    if not cases:
        print("FAILED: the case writer wrote no cases", file=sys.stderr)
        return 1
    failures = 0
    worst = 0.0
    repeated = 0
    for cid, n, m, dim, t, p, k, c in cases:
        repeated += len(np.unique(t)) < n
        clamped = k[:m + 4]
        assert np.all(clamped[:4] == 0.0) and np.all(clamped[m:] == 1.0)
        ref = so.lsq_spline(t, p, clamped)
        err = float(np.max(np.abs(ref - c))) / so.diagonal(p)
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
