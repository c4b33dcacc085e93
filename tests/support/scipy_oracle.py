"""What the SciPy checks and the measuring tools share: SciPy itself (or the
skip status when it cannot be imported), running a case writer, polyline
files, SciPy's least-squares spline, the written Bezier curve and exact
distances between curves and polylines.

Debian's python3-scipy belongs to the system's interpreter, /usr/bin/python3,
which may not be the first python3 on PATH; CMake runs the checks with it.

    import os, sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import scipy_oracle as so
    np = so.require_scipy()
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these checks

np = None


def require_scipy():
    """Imports numpy and the parts of SciPy used here, or ends the script
    with the skip status when they cannot be imported. Returns numpy."""
    global np, BSpline, make_lsq_spline, cKDTree
    try:
        import numpy
        from scipy.interpolate import BSpline, make_lsq_spline
        from scipy.spatial import cKDTree
    except ImportError as e:
        print(f"SKIPPED: SciPy is not available to {sys.executable} ({e}); install Debian's python3-scipy",
              file=sys.stderr)
        sys.exit(SKIPPED)
    np = numpy
    globals().update(BSpline=BSpline, make_lsq_spline=make_lsq_spline, cKDTree=cKDTree)
    return numpy


def writer_arguments(description, extra=None):
    """The command line of a check that runs a case writer:
    [--emulator CMD] WRITER, plus what extra(parser) adds."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--emulator", default="", help="runs the writer (a Windows build under Wine)")
    ap.add_argument("writer")
    if extra is not None:
        extra(ap)
    return ap.parse_args()


def run_writer(args, *writer_args):
    """Runs the case writer (through the emulator when one is given) with an
    output file and writer_args, and returns the lines it wrote."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cases.txt")
        cmd = ([args.emulator] if args.emulator else []) + [args.writer, out] + [str(a) for a in writer_args]
        subprocess.run(cmd, check=True)
        with open(out) as f:
            return f.read().split("\n")


class line_reader:
    """Reads the writers' records: rows of numbers, one a line."""

    def __init__(self, lines):
        self.lines = lines
        self.at = 0

    def more(self):
        return self.at < len(self.lines) and self.lines[self.at].strip() != ""

    def words(self):
        w = self.lines[self.at].split()
        self.at += 1
        return w

    def rows(self, count, width=None):
        out = np.array([[float(v) for v in self.lines[self.at + i].split()] for i in range(count)],
                       dtype=np.float64).reshape(count, -1)
        self.at += count
        if width is not None:
            assert out.shape[1] == width, (out.shape, width)
        return out


def read_polyline(path):
    """The points of a polyline text file (x y [z] a line; '#' lines and
    blank lines skipped; spaces, tabs or commas) as an (N, 3) float32 array."""
    rows = []
    with open(path) as f:
        for line in f:
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            v = [float(x) for x in s.replace(",", " ").split()]
            rows.append(v + [0.0] * (3 - len(v)))
    return np.array(rows, dtype=np.float64).astype(np.float32)


def diagonal(p):
    """The diagonal of the points' axis-aligned bounding box."""
    p = np.asarray(p, dtype=np.float64)
    return float(np.linalg.norm(p.max(axis=0) - p.min(axis=0)))


# --- knots and SciPy's least squares --------------------------------------------

def distinct(t):
    """The distinct values of the non-decreasing parameters t, in order."""
    t = np.asarray(t, dtype=np.float64)
    return t[np.concatenate([[True], t[1:] != t[:-1]])]


def averaged_knots(u, m):
    """The M + 7 averaged knots of the distinct parameters u (fitting/averaged_knots.h):
    v[i] = u at position i (D - 1) / (M - 1), K[j + 3] = (v[j] + v[j+1] + v[j+2]) / 3."""
    d = len(u)
    s = np.arange(m) * (d - 1) / (m - 1)
    j = np.minimum(np.floor(s).astype(np.int64), d - 2)
    a = s - j
    v = (1.0 - a) * u[j] + a * u[j + 1]
    v[0], v[-1] = 0.0, 1.0
    inner = (v[1:m - 3] + v[2:m - 2] + v[3:m - 1]) / 3.0
    return np.concatenate([np.zeros(4), np.maximum.accumulate(inner) if len(inner) else inner, np.ones(7)])


def merge_repeats(t, p, w=None):
    """Samples that share a parameter merged into one (SciPy wants strictly
    increasing abscissae): their weighted mean, with weight the root of
    their summed squared weights, which leaves the least-squares problem
    as it was up to a constant."""
    t = np.asarray(t, dtype=np.float64)
    p = np.asarray(p, dtype=np.float64)
    w = np.ones(len(t)) if w is None else np.asarray(w, dtype=np.float64)
    starts = np.concatenate([[0], np.nonzero(t[1:] != t[:-1])[0] + 1])
    ends = np.concatenate([starts[1:], [len(t)]])
    xs, ys, ws = [], [], []
    for a, b in zip(starts, ends):
        w2 = w[a:b] ** 2
        xs.append(t[a])
        ys.append((w2[:, None] * p[a:b]).sum(axis=0) / w2.sum())
        ws.append(math.sqrt(w2.sum()))
    return np.array(xs), np.array(ys), np.array(ws)


def lsq_spline(t, p, knots, w=None):
    """SciPy's least-squares cubic spline (make_lsq_spline) through the
    samples p at parameters t (non-decreasing, repeats allowed) with
    weights w on the clamped knots (M + 4 of them): the (M, 3) control
    points. Raises when SciPy finds the system singular (the
    Schoenberg-Whitney condition fails)."""
    x, y, ws = merge_repeats(t, p, w)
    return make_lsq_spline(x, y, np.asarray(knots, dtype=np.float64), k=3, w=ws).c


def residual(t, p, knots, c, w=None):
    """The weighted sum of squared distances |S(t_i) - P_i|^2 of the
    samples from the B-spline of control points c on the clamped knots."""
    s = BSpline(np.asarray(knots, dtype=np.float64), np.asarray(c, dtype=np.float64), 3)(np.asarray(t))
    d = np.asarray(p, dtype=np.float64) - s
    w = np.ones(len(d)) if w is None else np.asarray(w, dtype=np.float64)
    return float(np.sum((w[:, None] * d) ** 2))


# --- curves and distances ------------------------------------------------------

def bspline_points(knots, c, per_span=64):
    """Dense points of the clamped cubic B-spline (M + 4 knots), per_span a
    span of positive length, both ends included."""
    k = np.asarray(knots, dtype=np.float64)
    spl = BSpline(k, np.asarray(c, dtype=np.float64), 3, extrapolate=False)
    brk = np.unique(k)
    ts = [np.linspace(brk[i], brk[i + 1], per_span, endpoint=False) for i in range(len(brk) - 1)]
    ts.append([brk[-1]])
    return spl(np.concatenate(ts))


def bezier_points(points, outs, ins, per_span=64):
    """Dense points of the curve a new line object holds: point j, its
    out-handle outs[j], the in-handle ins[j] of point j + 1 and point j + 1
    make span j (so len(outs) = len(ins) = len(points) - 1)."""
    pts = np.asarray(points, dtype=np.float64)
    outs = np.asarray(outs, dtype=np.float64)
    ins = np.asarray(ins, dtype=np.float64)
    s = np.linspace(0.0, 1.0, per_span, endpoint=False)[None, :, None]
    b0, b1, b2, b3 = pts[:-1, None], outs[:, None], ins[:, None], pts[1:, None]
    v = 1.0 - s
    spans = v ** 3 * b0 + 3 * v * v * s * b1 + 3 * v * s * s * b2 + s ** 3 * b3
    return np.concatenate([spans.reshape(-1, 3), pts[-1:]])


def segment_distances(q, a, b):
    """The distance from every point of q to the segment a[i] b[i] (rows
    paired, or one segment broadcast)."""
    q = np.asarray(q, dtype=np.float64)
    ab = b - a
    len2 = np.einsum("...j,...j->...", ab, ab)
    s = np.einsum("...j,...j->...", q - a, ab) / np.where(len2 > 0, len2, 1.0)
    s = np.clip(np.where(len2 > 0, s, 0.0), 0.0, 1.0)
    return np.linalg.norm(q - (a + s[..., None] * ab), axis=-1)


def distance_to_polyline(q, line, pieces_per_diagonal=4000):
    """For each point of q, its distance to the polyline `line` (its
    segments, not only its vertices): the polyline is cut into pieces no
    longer than its diagonal / pieces_per_diagonal, the piece ends nearest
    to each point are found through a k-d tree, and the point is measured
    exactly against the segments they lie on and their neighbours. Never
    below the true distance, and above it by at most half a piece (every
    point of the polyline lies within half a piece of a piece end); exact
    wherever the nearest segment holds one of the nearest ends."""
    q = np.asarray(q, dtype=np.float64)
    line = np.asarray(line, dtype=np.float64)
    if len(line) == 1:
        return np.linalg.norm(q - line[0], axis=1)
    a, b = line[:-1], line[1:]
    seg = np.linalg.norm(b - a, axis=1)
    step = (diagonal(line) or 1.0) / pieces_per_diagonal
    pieces = np.maximum(1, np.ceil(seg / step).astype(np.int64))
    owner = np.repeat(np.arange(len(seg)), pieces)
    first = np.repeat(np.cumsum(pieces) - pieces, pieces)
    frac = (np.arange(len(owner)) - first) / np.repeat(pieces, pieces)
    ends = np.concatenate([a[owner] + frac[:, None] * (b - a)[owner], line[-1:]])
    owner = np.concatenate([owner, [len(seg) - 1]])
    _, idx = cKDTree(ends).query(q, k=min(8, len(ends)))
    idx = idx.reshape(len(q), -1)
    best = np.full(len(q), np.inf)
    for c in range(idx.shape[1]):
        s = owner[idx[:, c]]
        for ds in (-1, 0, 1):
            ss = np.clip(s + ds, 0, len(seg) - 1)
            best = np.minimum(best, segment_distances(q, a[ss], b[ss]))
    return best


def both_distances(p, dense):
    """(the largest distance from the points p to the polyline of the curve
    points dense, the largest distance from a curve point to the polyline
    p), in p's units; inf when a curve point is not finite."""
    p = np.asarray(p, dtype=np.float64)
    dense = np.asarray(dense, dtype=np.float64)
    if not np.all(np.isfinite(dense)):
        return math.inf, math.inf
    return float(np.max(distance_to_polyline(p, dense))), float(np.max(distance_to_polyline(dense, p)))
