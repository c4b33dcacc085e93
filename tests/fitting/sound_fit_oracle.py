#!/usr/bin/python3
"""The oracle and the prototype for sound curves at every segment count.

As a module (import sound_fit_oracle) it gives the tests and the measuring
script:
- read_polyline: a polyline text file as 32-bit points;
- chord_parameters: the fit's chord-length parameters, computed as the plug-in
  does (single-precision chords, double sums), so that they match to the bit;
- averaged_knots: the knots of the second path, evenly spaced positions in the
  sequence of distinct parameters (Piegl and Tiller's averaging, "The NURBS
  Book", 2nd ed., section 9.4.1, eq. 9.68-9.69, with d = (D - 1) / (M - 3));
  they satisfy the Schoenberg-Whitney condition whenever D >= M;
- scipy_fit: SciPy's make_lsq_spline on those knots, the independent oracle;
- penalised_fit: the second path's prototype, least squares plus a small
  fairness penalty on the control points' second differences (Eilers and
  Marx's P-splines), solved as a symmetric positive definite band system;
- local_frame: the translation that the fit works in, exact in single
  precision and zero for a line within its own extent of the origin;
- the distances: from the points to the curve, and from the curve to the
  polyline, and the control points' distance from the points' bounding box.

As a program: sound_fit_oracle.py POLYLINE SEGMENTS prints, for SciPy's fit on
averaged knots and for the second path (with the weight it settled on), the largest distance from the points
to the curve and from the curve to the polyline (world units and as a
fraction of the bounding-box diagonal), as one JSON object.

Run it with the interpreter that has SciPy (/usr/bin/python3).
"""
import argparse
import json
import math
import sys

import numpy as np
from scipy.interpolate import BSpline, make_lsq_spline
from scipy.linalg import solveh_banded
from scipy.spatial import cKDTree

# A fixed penalty weight for penalised_fit when none is given, relative to the
# mean diagonal of the data's normal matrix; the second path itself climbs
# LADDER (see second_path). Measured in docs/sound_fit.md.
PENALTY = 1e-3
# The last check: no curve is written whose local deviation from the polyline
# exceeds this fraction of the points' bounding-box diagonal.
BOUND = 0.5


# --- input and parameters ----------------------------------------------------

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


def chord_parameters(p32):
    """T[i] of the fit: chords in single precision ((dx*dx + dy*dy) + dz*dz,
    single square root), widened and summed in double in order, divided by
    the total. Bit-identical to the plug-in's parameters."""
    p32 = np.asarray(p32, dtype=np.float32)
    d = (p32[1:] - p32[:-1]).astype(np.float32)
    sq = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]).astype(np.float32)
    sq = (sq + d[:, 2] * d[:, 2]).astype(np.float32)
    chord = np.sqrt(sq).astype(np.float32).astype(np.float64)
    run = np.concatenate([[0.0], np.cumsum(chord)])  # cumsum adds in order
    return run / run[-1]


def distinct_parameters(t):
    """The distinct values of the non-decreasing parameters, in order."""
    t = np.asarray(t, dtype=np.float64)
    keep = np.concatenate([[True], t[1:] != t[:-1]])
    return t[keep]


def averaged_knots(t, m):
    """Clamped knots (M + 4: four zeros, M - 4 interior, four ones) by de
    Boor's knot averaging over M evenly spaced positions in the sequence of the
    D distinct parameters u:
      v[i] = u interpolated linearly at position i * (D - 1) / (M - 1),
             i = 0 ... M - 1 (so v[0] = 0 and v[M-1] = 1);
      K[j + 3] = (v[j] + v[j+1] + v[j+2]) / 3, j = 1 ... M - 4.
    At M = D, v = u and these are de Boor's knots for interpolation; for
    fewer control points the positions thin the samples out evenly in count
    (Piegl and Tiller's approach, "The NURBS Book", 2nd ed., 9.4.1), so the
    knots follow the samples, not the chord length. For M <= D the
    Schoenberg-Whitney condition holds: the support of basis function i
    contains (v[i-1], v[i+1]), an interval of more than one sample step, and
    the sample nearest to position i * (D - 1) / (M - 1) lies inside it;
    those samples are distinct and in order."""
    u = distinct_parameters(t)
    dcount = len(u)
    v = np.empty(m)
    for i in range(m):
        s = i * (dcount - 1) / (m - 1)
        j = min(int(math.floor(s)), dcount - 2)
        a = s - j
        v[i] = (1.0 - a) * u[j] + a * u[j + 1]
    v[0], v[-1] = 0.0, 1.0
    interior = [(v[j] + v[j + 1] + v[j + 2]) / 3.0 for j in range(1, m - 3)]
    return np.concatenate([np.zeros(4), np.array(interior, dtype=np.float64), np.ones(4)])


def schoenberg_whitney(t, knots, m):
    """True when M distinct samples t[i_0] < ... < t[i_{M-1}] exist with
    t[i_j] inside the support of basis function j (the open interval
    (K[j], K[j+4]); t = 0 counts for the first function and t = 1 for the
    last, as the clamped ends make them 1 there). Greedy, O(N + M)."""
    u = distinct_parameters(t)
    k = knots
    at = 0
    for j in range(m):
        lo, hi = k[j], k[j + 4]
        while at < len(u):
            x = u[at]
            inside = (lo < x < hi) or (j == 0 and x == 0.0) or (j == m - 1 and x == 1.0)
            at += 1
            if inside:
                break
            if x >= hi:
                return False
        else:
            return False
    return True


# --- fits ----------------------------------------------------------------------

def merge_repeats(t, p):
    """Samples that share a parameter merged into one of weight sqrt(count)
    (the same least-squares problem; SciPy wants strictly increasing x)."""
    xs, ys, ws = [], [], []
    i = 0
    while i < len(t):
        j = i
        while j + 1 < len(t) and t[j + 1] == t[i]:
            j += 1
        xs.append(t[i])
        ys.append(np.mean(p[i:j + 1], axis=0))
        ws.append(math.sqrt(j - i + 1))
        i = j + 1
    return np.array(xs), np.array(ys), np.array(ws)


def scipy_fit(t, p, knots):
    """SciPy's least-squares spline (make_lsq_spline, k = 3) on the knots:
    the control points (M, 3). Raises when SciPy finds the system singular."""
    x, y, w = merge_repeats(np.asarray(t), np.asarray(p, dtype=np.float64))
    return make_lsq_spline(x, y, knots, k=3, w=w).c


def design(t, knots):
    """The basis values of every sample, (N, M) sparse (CSR)."""
    return BSpline.design_matrix(np.asarray(t, dtype=np.float64), knots, 3)


def band_of(a, band):
    """The upper band of the symmetric sparse matrix a in LAPACK's
    (band + 1, M) layout for solveh_banded."""
    m = a.shape[0]
    ab = np.zeros((band + 1, m))
    for k in range(band + 1):
        ab[band - k, k:] = a.diagonal(k)
    return ab


def chord_samples(t, p, m, density=None):
    """Points along the chords of the polyline (t, p) for M control points:
    a chord of parameter length d gets k = floor(d * CHORD_DENSITY * (M - 3))
    points strictly inside it, at fractions f = (j + 1) / (k + 1) of its
    parameter and of its length alike (chord-length parameters are linear
    along a chord), each of weight CHORD_WEIGHT against a vertex's 1; the
    same arithmetic as the plug-in's, in the same order. Returns (t, p, w)."""
    t = np.asarray(t, dtype=np.float64)
    p = np.asarray(p, dtype=np.float64)
    density = CHORD_DENSITY * float(m - 3) if density is None else density
    vt, vp = [], []
    for i in range(len(t) - 1):
        t0 = float(t[i])
        d = float(t[i + 1]) - t0
        count = math.floor(d * density)
        if not count >= 1:
            continue
        e = p[i + 1] - p[i]
        for j in range(int(count)):
            f = float(j + 1) / float(count + 1)
            vt.append(t0 + f * d)
            vp.append(p[i] + f * e)
    vp = np.array(vp, dtype=np.float64).reshape(-1, 3)
    return np.array(vt, dtype=np.float64), vp, np.full(len(vt), CHORD_WEIGHT)


def with_chords(t, p, m):
    """The samples and the points along the chords, in parameter order, with
    their weights (1 for the samples)."""
    vt, vp, vw = chord_samples(t, p, m)
    tt = np.concatenate([np.asarray(t, dtype=np.float64), vt])
    pp = np.concatenate([np.asarray(p, dtype=np.float64), vp])
    ww = np.concatenate([np.ones(len(t)), vw])
    order = np.argsort(tt, kind="stable")
    return tt[order], pp[order], ww[order]


def penalised_fit(t, p, knots, weight=PENALTY, chords=False):
    """The second path: minimise sum_i |S(t_i) - P_i|^2 + lambda * sum_j
    |C[j] - 2 C[j+1] + C[j+2]|^2 with lambda = weight * trace(B^T B) / M, the
    penalty measured against the data's average hold on one control point.
    Where samples crowd, B^T B dwarfs lambda * D^T D and the fit is the least-
    squares one; where a stretch holds few or no samples, the penalty decides
    and straightens the control polygon (Eilers and Marx, "Flexible smoothing
    with B-splines and penalties", Statistical Science 11(2), 1996).
    B^T B + lambda D^T D is symmetric positive definite as soon as the samples
    hold two distinct parameters, with three bands beside the diagonal
    (cubic basis: 4 functions a span; second differences: 3 a row), so it is
    solved by band Cholesky (LAPACK pbsv) without pivoting. With chords, the
    points along the chords (chord_samples) join the samples with their
    weights: sum_i w_i |S(t_i) - P_i|^2, B^T W B and B^T W P. Returns (M, 3)."""
    m = len(knots) - 4
    wts = np.ones(len(t))
    if chords:
        t, p, wts = with_chords(t, p, m)
    b = design(t, knots)
    a = (b.T @ b.multiply(wts[:, None])).tocsr()
    lam = weight * a.diagonal().sum() / m
    ab = band_of(a, 3)
    # D^T D of the second differences: the pentadiagonal 1, -4, 6, -4, 1
    # (with 1, 2, 5 and -2, -4 at the ends), added inside the same band.
    dtd = np.zeros((3, m))  # diagonals 0, 1, 2 of D^T D
    for j in range(m - 2):
        for x, cx in enumerate((1.0, -2.0, 1.0)):
            for y, cy in enumerate((1.0, -2.0, 1.0)):
                if y >= x:
                    dtd[y - x, j + x] += cx * cy
    for k in range(3):
        ab[3 - k, k:] += lam * dtd[k, :m - k]
    rhs = b.T @ (np.asarray(p, dtype=np.float64) * wts[:, None])
    return solveh_banded(ab, rhs)


def local_deviation(p, t, knots, c, per_span=None):
    """What the plug-in can afford to measure: the largest distance from the
    curve, sampled at per_span + 1 parameters on every span (by default 8 a
    span and at least 64 in all), to the stretch of
    the polyline that the span covers (from the last sample at or before the
    span's start to the first sample at or after its end). It is never less
    than the distance to the whole polyline, so a curve it accepts does not
    leave the polyline by more; on a curve that follows its points the two
    agree. O(per_span * (N + M))."""
    p = np.asarray(p, dtype=np.float64)
    t = np.asarray(t, dtype=np.float64)
    c = np.asarray(c, dtype=np.float64)
    if not np.all(np.isfinite(c)):
        return math.inf
    m = len(c)
    if per_span is None:  # 8 a span, and at least 64 over the curve
        per_span = max(8, -(-64 // (m - 3)))
    spl = BSpline(np.asarray(knots[:m + 4], dtype=np.float64), c, 3, extrapolate=False)
    worst = 0.0
    for r in range(m - 3):
        k0, k1 = knots[r + 3], knots[r + 4]
        if not k1 > k0:
            continue
        a = max(int(np.searchsorted(t, k0, side="right")) - 1, 0)
        b = min(int(np.searchsorted(t, k1, side="left")), len(t) - 1)
        q = spl(np.linspace(k0, k1, per_span + 1))
        if b == a:
            d = np.linalg.norm(q - p[a], axis=1)
        else:
            seg_a, seg_b = p[a:b], p[a + 1:b + 1]
            d = np.min([_segment_distance(q, np.broadcast_to(x, q.shape), np.broadcast_to(y, q.shape))
                        for x, y in zip(seg_a, seg_b)], axis=0)
        worst = max(worst, float(np.max(d)))
    return worst


LADDER = (0.0, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1)
TARGET = 0.1
# Points along the chords: CHORD_DENSITY for every span, each of weight
# CHORD_WEIGHT against a sample's 1 (measured in docs/sound_fit.md).
CHORD_DENSITY = 4.0
CHORD_WEIGHT = 0.3


def curve_samples(knots, c, per_span=None):
    """The curve points that local_deviation measures, in order, as a polyline."""
    c = np.asarray(c, dtype=np.float64)
    m = len(c)
    if per_span is None:
        per_span = max(8, -(-64 // (m - 3)))
    spl = BSpline(np.asarray(knots[:m + 4], dtype=np.float64), c, 3, extrapolate=False)
    ts = []
    for r in range(m - 3):
        k0, k1 = knots[r + 3], knots[r + 4]
        if k1 > k0:
            ts.append(np.linspace(k0, k1, per_span + 1)[(1 if ts else 0):])
    return spl(np.concatenate(ts))


def points_to_curve(p, knots, c):
    """The largest distance from the points to the curve, measured against
    the polyline of the curve points that local_deviation takes."""
    c = np.asarray(c, dtype=np.float64)
    if not np.all(np.isfinite(c)):
        return math.inf
    q = curve_samples(knots, c)
    if not np.all(np.isfinite(q)):
        return math.inf
    return float(np.max(distance_to_polyline(np.asarray(p, dtype=np.float64), q)))


def chord_knots(t, p, m):
    """Knots averaged (averaged_knots) over the parameters of the samples and
    of the points along the chords together: they spread over the bare
    edges as over the samples."""
    vt, _, _ = chord_samples(t, p, m)
    return averaged_knots(np.sort(np.concatenate([np.asarray(t, dtype=np.float64), vt])), m)


def chord_ladder(t, p, knots, score):
    """A ladder on the system with the points along the chords, on the given
    knots: the rungs in turn, until one after an improvement does not
    improve; the curve with the smallest score (the larger of its local
    deviation and the points' distance from it) when it scores below
    `score`. Returns (control points, weight, deviation, score) or None."""
    m = len(knots) - 4
    if len(chord_samples(t, p, m)[0]) == 0:
        return None
    dcount = len(distinct_parameters(t))
    best = None
    for w in LADDER:
        if w == 0.0 and dcount < m:
            continue
        try:
            c = penalised_fit(t, p, knots, w, chords=True)
        except np.linalg.LinAlgError:
            continue
        dev = local_deviation(p, t, knots, c)
        sc = max(dev, points_to_curve(p, knots, c))
        if sc < score:
            best, score = (c, w, dev, sc), sc
        elif best is not None:
            break  # the first rung after an improvement that does not improve
    return best


def second_path(t, p, knots, size, ladder=LADDER, target=TARGET, chords=True):
    """The second path: the least-squares fit on averaged knots, made fair
    only as far as needed. Tries the penalty weights of the ladder in
    increasing order (0: plain least squares, only when the samples hold at
    least M distinct parameters) and keeps the first curve whose local
    deviation is within target * size; when none is, the one with the
    smallest local deviation. Then (with chords) the chord ladder on the
    same knots and on chord_knots: each best curve replaces the one before
    when it scores below it. Returns (control points, knots, weight,
    deviation, how: "" | "chords" | "chord knots", score)."""
    m = len(knots) - 4
    dcount = len(distinct_parameters(t))
    best = None
    for w in ladder:
        if w == 0.0 and dcount < m:
            continue
        try:
            c = penalised_fit(t, p, knots, w)
        except np.linalg.LinAlgError:  # not positive definite in floating point
            continue
        dev = local_deviation(p, t, knots, c)
        if best is None or dev < best[2]:
            best = (c, w, dev)
        if dev <= target * size:
            break
    c, w, dev = best
    out = (c, knots, w, dev, "", max(dev, points_to_curve(p, knots, c)))
    if chords:
        for how, k in (("chords", knots), ("chord knots", chord_knots(t, p, m))):
            other = chord_ladder(t, p, k, out[5])
            if other is not None:
                out = (other[0], k, other[1], other[2], how, other[3])
    return out


SOUND_RATIO = 2.0
SOUND_SLACK = 0.005


def reference_deviation(t, p, knots, size):
    """The local deviation (relative to size) of the yardstick that the
    window-knot fit is judged against: the least-squares fit on averaged knots, with the
    smallest penalty weight of the ladder that gives a solvable system."""
    m = len(knots) - 4
    dcount = len(distinct_parameters(t))
    for w in LADDER:
        if w == 0.0 and dcount < m:
            continue
        try:
            c = penalised_fit(t, p, knots, w)
        except np.linalg.LinAlgError:
            continue
        return local_deviation(p, t, knots, c) / size
    return math.inf


def is_sound(zero_rows, replaced_pivots, control_points, window_deviation, reference):
    """The window-knot fit is kept, to the bit, when its solve met no all-zero row and
    replaced no pivot, its control points are numbers, and its curve strays
    from its polyline (local deviation, relative to the diagonal) no more than
    SOUND_RATIO times the yardstick's plus SOUND_SLACK, and no more than BOUND
    (the yardstick itself may loop where samples are sparse)."""
    return (zero_rows == 0 and replaced_pivots == 0 and bool(np.all(np.isfinite(control_points)))
            and window_deviation <= SOUND_RATIO * reference + SOUND_SLACK and window_deviation <= BOUND)


# --- the frame -------------------------------------------------------------------

def local_frame(p32):
    """The translation tau (3 doubles, each exactly a float32) that the fit
    subtracts before it starts and adds back to what it writes.

    E = the largest extent of the points along any axis, 2^k the smallest power
    of two >= E. Along each axis with lo = min and hi = max: when lo > 0,
    tau = 2^k * floor(lo / 2^k); when hi < 0, tau = -2^k * floor(-hi / 2^k);
    otherwise 0. So tau is 0 for every axis on which the points come within
    2^k >= E of the origin (a line within its own extent of the origin keeps
    the bits of its own coordinates), and P - tau is exact in single precision: tau is a
    multiple of 2^k, |P| >= |tau| >= 2^k makes P a multiple of 2^(k - 23),
    and 0 <= |P - tau| < 2^k + E <= 2^(k + 1), which 24 bits hold."""
    p = np.asarray(p32, dtype=np.float64)
    lo, hi = p.min(axis=0), p.max(axis=0)
    extent = float(np.max(hi - lo))
    if not extent > 0.0 or not math.isfinite(extent):
        return np.zeros(3)
    mant, exp = math.frexp(extent)  # extent = mant * 2^exp, 0.5 <= mant < 1
    unit = math.ldexp(1.0, exp - 1) if mant == 0.5 else math.ldexp(1.0, exp)
    tau = np.zeros(3)
    for a in range(3):
        if lo[a] > 0.0:
            tau[a] = unit * math.floor(lo[a] / unit)
        elif hi[a] < 0.0:
            tau[a] = -unit * math.floor(-hi[a] / unit)
    return tau


def frame_is_exact(p32, tau):
    """True when every P - tau in single precision equals the exact difference."""
    p = np.asarray(p32, dtype=np.float32)
    t32 = tau.astype(np.float32)
    if np.any(t32.astype(np.float64) != tau):
        return False
    return bool(np.all((p - t32).astype(np.float64) == p.astype(np.float64) - tau))


# --- curves and distances ------------------------------------------------------------

def sample_bspline(knots, c, per_span=64):
    """Dense points of the clamped cubic B-spline."""
    spl = BSpline(knots, np.asarray(c, dtype=np.float64), 3, extrapolate=False)
    brk = np.unique(knots)
    ts = [np.linspace(brk[i], brk[i + 1], per_span, endpoint=False) for i in range(len(brk) - 1)]
    ts.append([1.0])
    return spl(np.concatenate(ts))


def sample_bezier(points, outs, ins, per_span=64):
    """Dense points of the curve that a new line object holds: point j, its
    out-handle, the in-handle of point j + 1 and point j + 1 make span j."""
    pts = np.asarray(points, dtype=np.float64)
    s = np.linspace(0.0, 1.0, per_span, endpoint=False)[:, None]
    out = []
    for j in range(len(pts) - 1):
        b0, b1, b2, b3 = pts[j], np.asarray(outs[j]), np.asarray(ins[j + 1]), pts[j + 1]
        out.append((1 - s) ** 3 * b0 + 3 * (1 - s) ** 2 * s * b1 + 3 * (1 - s) * s * s * b2 + s ** 3 * b3)
    out.append(pts[-1:])
    return np.concatenate(out)


def _segment_distance(q, a, b):
    ab = b - a
    len2 = np.einsum("ij,ij->i", ab, ab)
    s = np.where(len2 > 0, np.einsum("ij,ij->i", q - a, ab) / np.where(len2 > 0, len2, 1.0), 0.0)
    s = np.clip(s, 0.0, 1.0)
    return np.linalg.norm(q - (a + s[:, None] * ab), axis=1)


def distance_to_polyline(q, line, refine=8):
    """For each point of q, the distance to the polyline `line` (its
    segments, not only its vertices): nearest vertices of a densified copy
    found by k-d tree, then the exact distance to the segments they lie on."""
    q = np.asarray(q, dtype=np.float64)
    line = np.asarray(line, dtype=np.float64)
    if len(line) == 1:
        return np.linalg.norm(q - line[0], axis=1)
    seg = np.linalg.norm(line[1:] - line[:-1], axis=1)
    size = float(np.linalg.norm(line.max(axis=0) - line.min(axis=0))) or 1.0
    step = size / 2000.0
    pieces = np.maximum(1, np.ceil(seg / step).astype(int))
    owner = np.repeat(np.arange(len(seg)), pieces)
    frac = np.concatenate([np.arange(n) / n for n in pieces])
    dense = line[owner] + frac[:, None] * (line[owner + 1] - line[owner])
    tree = cKDTree(dense)
    _, idx = tree.query(q, k=min(refine, len(dense)))
    idx = np.atleast_2d(idx.T).T if idx.ndim == 1 else idx
    best = np.full(len(q), np.inf)
    for c in range(idx.shape[1]):
        s = owner[idx[:, c]]
        for ds in (-1, 0, 1):
            ss = np.clip(s + ds, 0, len(seg) - 1)
            best = np.minimum(best, _segment_distance(q, line[ss], line[ss + 1]))
    return best


def diagonal(p):
    p = np.asarray(p, dtype=np.float64)
    return float(np.linalg.norm(p.max(axis=0) - p.min(axis=0)))


def box_excess(c, p):
    """The largest distance of the control points c from the points' box."""
    p = np.asarray(p, dtype=np.float64)
    c = np.asarray(c, dtype=np.float64)
    lo, hi = p.min(axis=0), p.max(axis=0)
    out = np.maximum(lo - c, 0.0) + np.maximum(c - hi, 0.0)
    return float(np.max(np.linalg.norm(out, axis=1)))


def distances(p, dense):
    """(largest distance from the points to the curve, largest distance from
    the curve to the polyline), both in world units. dense: curve samples."""
    p = np.asarray(p, dtype=np.float64)
    if not np.all(np.isfinite(dense)):
        return math.inf, math.inf
    to_curve = float(np.max(distance_to_polyline(p, dense)))
    to_line = float(np.max(distance_to_polyline(dense, p)))
    return to_curve, to_line


def fit_distances(p32, segments, method="ladder", weight=PENALTY, frame=True):
    """Fits p32 with `segments` segments by `method` ('scipy': SciPy's
    make_lsq_spline on averaged knots; 'ladder': the second path;
    'penalised': one fixed penalty weight), in the local frame, and
    returns a dict of the two distances, absolute and relative to the
    bounding-box diagonal, the control points' distance from the box, and
    whether it could be fitted (D >= 2 distinct parameters; for 'scipy',
    D >= M)."""
    p = np.asarray(p32, dtype=np.float32)
    n = len(p)
    m = min(n, max(segments + 3, 4))
    tau = local_frame(p) if frame else np.zeros(3)
    local = (p - tau.astype(np.float32)).astype(np.float64)
    t = chord_parameters(p)
    size = diagonal(p)
    dcount = len(distinct_parameters(t)) if np.all(np.isfinite(t)) else 0
    res = {"n": n, "m": m, "distinct": dcount, "diagonal": size}
    if dcount < 2 or (method == "scipy" and dcount < m):
        res.update(fitted=False)
        return res
    knots = averaged_knots(t, m)
    if method == "scipy":
        c = scipy_fit(t, local, knots)
    elif method == "ladder":
        c, knots, weight, _, how, _ = second_path(t, local, knots, size)
        res["weight"] = weight
        res["chords"] = how
    else:
        c = penalised_fit(t, local, knots, weight)
    res["local"] = local_deviation(local, t, knots, c) / size
    dense = sample_bspline(knots, c) + tau
    to_curve, to_line = distances(p, dense)
    res.update(fitted=True, to_curve=to_curve, to_line=to_line, rel_to_curve=to_curve / size,
               rel_to_line=to_line / size, box=box_excess(c + tau, p) / size, dense=dense)
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("polyline")
    ap.add_argument("segments", type=int)
    args = ap.parse_args()
    p = read_polyline(args.polyline)
    out = {"scipy": fit_distances(p, args.segments, "scipy"),
           "second_path": fit_distances(p, args.segments, "ladder")}
    for r in out.values():
        r.pop("dense", None)
    json.dump(out, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())


def picture(path, p, curves, view=(0, 1), size_px=600):
    """An SVG of the polyline (grey, its points as dots) and curves: a list of
    (dense points, colour, label). Curves that run far off the points are cut
    at three times the points' box so that the points stay visible."""
    p3 = np.asarray(p, dtype=np.float64)
    p = p3[:, view]
    lo, hi = p.min(axis=0), p.max(axis=0)
    span = float(np.max(hi - lo)) or 1.0
    lo, hi = lo - 1.0 * span, hi + 1.0 * span
    scale = size_px / float(np.max(hi - lo))

    def xy(q):
        q = np.clip(np.asarray(q, dtype=np.float64)[:, view], lo, hi)
        return [((a - lo[0]) * scale, (hi[1] - b) * scale) for a, b in q]

    w, h = (hi - lo) * scale
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w:.0f}" height="{h:.0f}">',
           f'<rect width="{w:.0f}" height="{h:.0f}" fill="white"/>']
    full = p3
    out.append('<polyline fill="none" stroke="#999" stroke-width="1" points="' +
               " ".join(f"{a:.1f},{b:.1f}" for a, b in xy(full)) + '"/>')
    for a, b in xy(full):
        out.append(f'<circle cx="{a:.1f}" cy="{b:.1f}" r="1.6" fill="#555"/>')
    y = 16
    for dense, colour, label in curves:
        d = np.asarray(dense, dtype=np.float64)
        d = d[np.all(np.isfinite(d), axis=1)]
        if len(d):
            out.append(f'<polyline fill="none" stroke="{colour}" stroke-width="1.3" points="' +
                       " ".join(f"{a:.1f},{b:.1f}" for a, b in xy(d)) + '"/>')
        out.append(f'<text x="8" y="{y}" font-family="sans-serif" font-size="13" fill="{colour}">{label}</text>')
        y += 16
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


# --- the window-knot fit in single-precision emulation (for the frame) -------------------

def _f32(x):
    return np.float32(x)


def _chord32(a, b):
    d = (np.float32(b[0]) - np.float32(a[0]), np.float32(b[1]) - np.float32(a[1]),
         np.float32(b[2]) - np.float32(a[2]))
    s = np.float32(np.float32(d[0] * d[0]) + np.float32(d[1] * d[1]))
    s = np.float32(s + np.float32(d[2] * d[2]))
    return float(np.sqrt(s, dtype=np.float32))


def window_knots(p32, m):
    """The window knots: chord lengths of the windowed representative polygon,
    every step in the precision the fit uses (single-precision window sums,
    double division), to the bit."""
    p = [tuple(np.float32(v) for v in row) for row in np.asarray(p32, dtype=np.float32)]
    n = len(p)
    size = (2.0 / float(m - 2)) * float(n)
    w = int(math.floor(size + 0.5))
    s = n // (m - 3)
    h = w // 2
    r = [None] * (m - 2)
    r[0], r[m - 3] = p[0], p[n - 1]

    def mean(indices, div):
        acc = [np.float32(0.0)] * 3
        for i in indices:
            acc = [np.float32(acc[a] + p[i][a]) for a in range(3)]
        return tuple(np.float32(float(acc[a]) / div) for a in range(3))

    q = (m - 4) // 2
    c = max(s, h)
    for k in range(q):
        r[k + 1] = mean([c - h + i for i in range(w)], float(w))
        c += s
    e = n - 1 - max(s, h)
    for l in range(m - 5, q - 1, -1):
        r[l + 1] = mean([e + h - i for i in range(w)], float(w))
        e -= s
    if (m - 4) % 2 == 1:
        if n % 2 == 0:
            acc = mean(range(n // 2 - 2, n // 2 + 2), 1.0)
            r[q + 1] = tuple(np.float32(float(acc[a]) * 0.25) for a in range(3))
        else:
            r[q + 1] = mean(range(n // 2 - 1, n // 2 + 2), 3.0)
    if m - 4 >= 2:
        f4, f2 = np.float32(4.0), np.float32(0.2)
        a = tuple(np.float32(np.float32(r[0][i] + np.float32(r[2][i] * f4)) * f2) for i in range(3))
        b = tuple(np.float32(np.float32(r[m - 3][i] + np.float32(r[m - 5][i] * f4)) * f2) for i in range(3))
        r[1], r[m - 4] = a, b
    chords = [_chord32(r[j - 1], r[j]) for j in range(1, m - 2)]
    total = 0.0
    for c in chords:
        total += c
    k = [0.0] * 4
    acc = 0.0
    for j in range(m - 4):
        acc += chords[j]
        k.append(acc / total)
    return np.array(k + [1.0] * 7)


def span_basis(knots, span, t):
    """The values and first derivatives, at t, of the four cubic basis
    polynomials of span `span` (knot interval K[span+3] .. K[span+4]),
    evaluated as polynomials even where t lies outside the span (the
    triangular scheme of Piegl and Tiller's BasisFuns, A2.2)."""
    i = span + 3
    k = knots
    left, right = [0.0] * 4, [0.0] * 4
    ndu = [[0.0] * 4 for _ in range(4)]
    ndu[0][0] = 1.0
    for j in range(1, 4):
        left[j] = t - k[i + 1 - j]
        right[j] = k[i + j] - t
        saved = 0.0
        for r in range(j):
            ndu[j][r] = right[r + 1] + left[j - r]
            temp = ndu[r][j - 1] / ndu[j][r] if ndu[j][r] != 0.0 else 0.0
            ndu[r][j] = saved + right[r + 1] * temp
            saved = left[j - r] * temp
        ndu[j][j] = saved
    values = [ndu[r][3] for r in range(4)]
    # derivative: 3 * (N_{r,2} / (K[r+3] - K[r]) - N_{r+1,2} / (K[r+4] - K[r+1]))
    quad = [ndu[r][2] for r in range(3)]
    slopes = []
    for r in range(4):
        g = i - 3 + r
        a = quad[r - 1] / (k[g + 3] - k[g]) if r >= 1 and k[g + 3] > k[g] else 0.0
        b = quad[r] / (k[g + 4] - k[g + 1]) if r <= 2 and k[g + 4] > k[g + 1] else 0.0
        slopes.append(3.0 * (a - b))
    return values, slopes


def emulate_window(p32, segments, frame=False):
    """The window-knot fit and output curve with every single-precision rounding that
    the plug-in makes (parameters, window knots, right-hand sides, control
    points accumulated from the inverse, span points, handles); the inverse
    itself in double by LAPACK. With frame=True the points are first moved
    into local_frame's frame and the written points and handles moved back,
    each by one single-precision addition. Returns (points, out_handles,
    in_handles) as float32 arrays, as the new line object holds them."""
    p = np.asarray(p32, dtype=np.float32)
    n = len(p)
    m = min(n, max(segments + 3, 4))
    tau = local_frame(p) if frame else np.zeros(3)
    t32 = tau.astype(np.float32)
    q = (p - t32).astype(np.float32)
    t = chord_parameters(q)
    k = window_knots(q, m)
    a = np.zeros((m, m))
    rhs = np.zeros((m, 3), dtype=np.float32)
    for h in range(n):
        th = t[h]
        if h == 0:
            s = 0
        else:
            s = m - 4
            for i in range(4, m):
                if k[i - 1] < th <= k[i]:
                    s = i - 4
                    break
        b, _ = span_basis(k, s, th)
        for kk in range(4):
            if (h == n - 1 and kk == 0) or (h == 0 and kk == 3):
                continue
            for c in range(4):
                a[s + kk, s + c] += 2.0 * b[kk] * b[c]
            for v in range(3):
                rhs[s + kk, v] = np.float32(float(rhs[s + kk, v]) - float(q[h, v]) * (b[kk] + b[kk]))
    inv = np.linalg.inv(a)
    cp = np.zeros((m, 3), dtype=np.float32)
    for i in range(m):
        for j in range(m):
            for v in range(3):
                cp[i, v] = np.float32(float(cp[i, v]) - float(rhs[j, v]) * inv[i, j])

    def point(tv, span):
        b, _ = span_basis(k, span, tv)
        c = cp[span:span + 4].astype(np.float64)
        return np.float32([((b[1] * c[1, v] + b[0] * c[0, v]) + b[2] * c[2, v]) + b[3] * c[3, v] for v in range(3)])

    def slope(tv, span):
        _, d = span_basis(k, span, tv)
        c = cp[span:span + 4].astype(np.float64)
        return np.float32([((d[1] * c[1, v] + d[0] * c[0, v]) + d[2] * c[2, v]) + d[3] * c[3, v] for v in range(3)])

    pts = [cp[0]] + [point(k[kk], kk - 4) for kk in range(4, m)] + [cp[m - 1]]
    last = len(pts) - 1
    outs, ins = [None] * len(pts), [None] * len(pts)
    for i in range(last):
        delta = k[i + 4] - k[i + 3]
        d0 = slope(k[i + 3], i)
        d1 = slope(k[i + 4], i + 1) if i < last - 1 else slope(k[i + 4], i)
        step0 = np.float32([float(np.float32(float(np.float32(float(x) * delta)) / 3.0)) for x in d0])
        step1 = np.float32([float(np.float32(float(np.float32(float(-x) * delta)) / 3.0)) for x in d1])
        outs[i] = (pts[i] + step0).astype(np.float32)
        ins[i + 1] = (pts[i + 1] + step1).astype(np.float32)

    def back(v):
        return None if v is None else (v + t32).astype(np.float32)

    return (np.array([back(v) for v in pts]), [back(v) for v in outs], [back(v) for v in ins])
