#!/usr/bin/python3
"""Holds the curve the command writes (fit_sound_curve) to its properties, on
the real-shaped shapes of tests/shapes/ and the synthetic ones of
sound_fit_shapes.h at the counts 1, N/6, N/3, N/2 and N - 3, with SciPy as
the independent oracle. Distances are relative to the diagonal of the
points' bounding box ("diag"); `resolution` is the input's float spacing at
its largest coordinate, below which no written curve can come.

Every case:
- is written, its curve within the bound (0.5 diag) of the polyline,
  measured densely (64 points a span) on the written Bezier curve;
- its verdict's deviation is the local deviation of the written curve as
  this script measures it from its definition (fitting/local_deviation.h),
  or on the window-knot path at least that.
On the window-knot path:
- its root-mean-square residual at the samples is SciPy's (make_lsq_spline
  on the same knots) within RESIDUAL_FACTOR and RESIDUAL_STEPS float steps
  of the coordinates: the curve is the least-squares fit on its knots;
- the window knots leave no basis function without a sample of its own
  (Schoenberg-Whitney), and its local deviation is within sound_slack, or
  within sound_ratio x the yardstick's + sound_slack, the yardstick being
  SciPy's least squares on the averaged knots (the bound it was kept by).
On the second path:
- where the window-knot fit was regular (no singular row, a finite curve),
  it was unsound by the same measure: beyond sound_slack and beyond the
  bound or sound_ratio x the yardstick's + sound_slack (within HAIR of the
  threshold either way); where the window knots leave a basis function
  without a sample, the second path is taken;
- its knots are their closed formula (de Boor's averaging, computed here
  from the parameters, of the samples or of the samples and the points
  along the chords together), to KNOT_TOLERANCE;
- its control points minimise its stated objective at its weight (least
  squares, with the points along the chords when it holds them, plus the
  second-difference penalty; fitting/penalised_fit.h), solved here by SciPy's
  sparse LU on SciPy's basis, to CONTROL_TOLERANCE diag;
- the larger of its two distances (points to curve, curve to line) is
  within SECOND_FACTOR of SciPy's least squares on the averaged knots at
  the same count (at the largest SciPy can fit where the points hold fewer
  distinct parameters than control points).

Usage: sound_fit_scipy_test.py [--emulator CMD] [--table] CASE_WRITER [NAME ...]
--table prints a Markdown table of every case.
Exit status 77 (skipped) when SciPy cannot be imported.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scipy_oracle as so  # noqa: E402

np = so.require_scipy()
from scipy import sparse  # noqa: E402
from scipy.sparse.linalg import spsolve  # noqa: E402

# fitting/sound_fit.h and fitting/penalised_fit.h.
SOUND_RATIO, SOUND_SLACK, STRAY_BOUND = 2.0, 0.005, 0.5
CHORD_DENSITY, CHORD_WEIGHT = 4.0, 0.3

# The stated factors and tolerances (measured figures in the summary line).
RESIDUAL_FACTOR = 1.0 + 1e-6     # window-knot root-mean-square residual against SciPy's on the same knots,
RESIDUAL_STEPS = 1.0             # ... plus this many float steps of the coordinates
SECOND_FACTOR = (1.0, 0.002)     # second path: larger distance <= 1.0 x SciPy's + 0.002 diag
KNOT_TOLERANCE = 1e-14           # knots lie in [0, 1]: a few units in the last place
CONTROL_TOLERANCE = 1e-6         # diag
DEVIATION_TOLERANCE = 1e-6       # diag, plus the input's resolution
HAIR = 1e-3                      # diag: how near a threshold a verdict may tip either way


def read_cases(lines):
    r = so.line_reader(lines)
    while r.more():
        head = r.words()
        assert head[0] == "case", head
        name, n, m, segments = head[1], int(head[2]), int(head[3]), int(head[4])
        v = r.words()
        verdict = {"path": v[1], "write": v[2] == "1", "weight": float(v[3]), "deviation": float(v[4]),
                   "yardstick": float(v[5]), "chords": v[6] == "1", "chord_knots": v[7] == "1"}
        w = r.words()
        window = {"solved": w[1] == "1", "zero_rows": int(w[2]), "replaced": int(w[3]), "refused": w[4] == "1"}
        origin = np.array([float(x) for x in r.words()[1:]])
        pt = r.rows(n, 4)
        yield {"name": name, "n": n, "m": m, "segments": segments, "verdict": verdict, "window": window,
               "origin": origin, "p": pt[:, :3].astype(np.float32), "t": pt[:, 3],
               "knots": r.rows(m + 7, 1)[:, 0], "c": r.rows(m, 3),
               "window_knots": r.rows(m + 7, 1)[:, 0], "window_c": r.rows(m, 3),
               "line": r.rows(m - 2, 3), "outs": r.rows(m - 3, 3), "ins": r.rows(m - 3, 3)}


# --- the properties' own measures --------------------------------------------

def chord_points(t, p, m):
    """The points along the chords (fitting/penalised_fit.h): a chord of
    parameter length d gets k = floor(d x CHORD_DENSITY x (M - 3)) points at
    fractions (j + 1) / (k + 1) of its parameter and its length."""
    density = CHORD_DENSITY * (m - 3)
    ts, ps = [], []
    for i in range(len(t) - 1):
        d = t[i + 1] - t[i]
        k = int(math.floor(d * density))
        for j in range(k):
            f = (j + 1) / (k + 1)
            ts.append(t[i] + f * d)
            ps.append(p[i] + f * (p[i + 1] - p[i]))
    return np.array(ts), np.array(ps).reshape(-1, 3)


def schoenberg_whitney(t, knots, m):
    """True when distinct samples u_0 < ... < u_{M-1} exist with u_j inside
    the support (K[j], K[j+4]) of basis function j (0 counts for the first,
    1 for the last)."""
    at, u = 0, so.distinct(t)
    for j in range(m):
        found = False
        while at < len(u) and not found:
            x = u[at]
            at += 1
            found = knots[j] < x < knots[j + 4] or (j == 0 and x == 0.0) or (j == m - 1 and x == 1.0)
        if not found:
            return False
    return True


def per_span(m):
    return max(8, -(-64 // (m - 3)))


def local_deviation(p, t, knots, spans):
    """The local deviation (fitting/local_deviation.h) of the curve whose span r
    is the function spans(r, u) of u in [0, 1]: the curve at Q + 1 evenly
    spaced parameters of every span of positive length against the stretch
    of the polyline its samples cover, every segment of it tried."""
    p = np.asarray(p, dtype=np.float64)
    m = len(knots) - 7
    q = per_span(m)
    u = np.linspace(0.0, 1.0, q + 1)
    worst = 0.0
    for r in range(m - 3):
        k0, k1 = knots[r + 3], knots[r + 4]
        if not k1 > k0:
            continue
        a = max(int(np.searchsorted(t, k0, side="right")) - 1, 0)
        b = min(int(np.searchsorted(t, k1, side="left")), len(t) - 1)
        c = spans(r, u)
        if not np.all(np.isfinite(c)):
            return math.inf
        if a == b:
            d = np.linalg.norm(c - p[a], axis=1)
        else:
            d = np.min(so.segment_distances(c[:, None, :], p[a:b][None], p[a + 1:b + 1][None]), axis=1)
        worst = max(worst, float(np.max(d)))
    return worst


def bezier_spans(case):
    pts, outs, ins = case["line"], case["outs"], case["ins"]

    def span(r, u):
        s, v = u[:, None], 1.0 - u[:, None]
        return v ** 3 * pts[r] + 3 * v * v * s * outs[r] + 3 * v * s * s * ins[r] + s ** 3 * pts[r + 1]
    return span


def bspline_spans(knots, c):
    m = len(c)
    spl = so.BSpline(np.asarray(knots[:m + 4]), np.asarray(c, dtype=np.float64), 3)

    def span(r, u):
        return spl(knots[r + 3] + u * (knots[r + 4] - knots[r + 3]))
    return span


def penalised_minimiser(t, p, knots, weight, chords):
    """argmin sum_i w_i |S(t_i) - P_i|^2 + lambda sum_j |C[j] - 2 C[j+1] + C[j+2]|^2,
    lambda = weight trace(B^T W B) / M: its normal equations
    (B^T W B + lambda D^T D) C = B^T W P on SciPy's basis, solved by SciPy's
    sparse LU (SuperLU)."""
    m = len(knots) - 7
    w = np.ones(len(t))
    if chords:
        ct, cp = chord_points(t, p, m)
        t, p = np.concatenate([t, ct]), np.concatenate([p, cp])
        w = np.concatenate([w, np.full(len(ct), CHORD_WEIGHT)])
    b = so.BSpline.design_matrix(np.asarray(t), np.asarray(knots[:m + 4]), 3).tocsr()
    wb = b.multiply(w[:, None]).tocsr()
    gram = (b.T @ wb).tocsc()
    lam = weight * float(gram.diagonal().sum()) / m
    diff = sparse.diags([np.ones(m - 2), -2.0 * np.ones(m - 2), np.ones(m - 2)], [0, 1, 2], shape=(m - 2, m))
    a = (gram + lam * (diff.T @ diff)).tocsc()
    return np.column_stack([spsolve(a, np.asarray(b.T @ (w * p[:, k])).ravel()) for k in range(3)])


def scipy_yardstick(t, local, m, size):
    """SciPy's least squares on the averaged knots and its local deviation
    (diag); None where SciPy cannot fit them."""
    k = so.averaged_knots(so.distinct(t), m)
    try:
        c = so.lsq_spline(t, local, k[:m + 4])
    except (ValueError, np.linalg.LinAlgError):
        return None
    return c, k, local_deviation(local, t, k, bspline_spans(k, c)) / size


def scipy_distances(p, t, local, origin, segments):
    """SciPy's two distances (diag) on the averaged knots at this count, or
    at the largest count it can fit."""
    m = min(len(p), max(segments + 3, 4))
    m = min(m, len(so.distinct(t)))
    if m < 4:
        return None
    fit = scipy_yardstick(t, local, m, 1.0)
    if fit is None:
        return None
    c, k, _ = fit
    a, b = so.both_distances(p, so.bspline_points(k[:m + 4], c) + origin)
    size = so.diagonal(p)
    return a / size, b / size


# --- the checks ------------------------------------------------------------------

figures = {"residual": -math.inf, "control": 0.0, "knots": 0.0, "deviation": 0.0, "second": 0.0, "near": 0}


def check_case(case, fail, rows):
    m, seg = case["m"], case["segments"]
    v, win = case["verdict"], case["window"]
    p, t, origin = case["p"], case["t"], case["origin"]
    size = so.diagonal(p)
    local = (p - origin.astype(np.float32)).astype(np.float64)
    resolution = float(np.spacing(np.max(np.abs(p)))) / size

    if not v["write"]:
        fail("refused by the last check")
        return
    dense = so.bezier_points(case["line"], case["outs"], case["ins"])
    to_curve, to_line = (x / size for x in so.both_distances(p, dense))
    if not to_line <= STRAY_BOUND:
        fail(f"the curve strays {to_line:.3g} diag from the polyline")
    written = local_deviation(p, t, case["knots"], bezier_spans(case)) / size
    gap = written - v["deviation"]
    if v["path"] == "averaged":
        figures["deviation"] = max(figures["deviation"], abs(gap) if resolution < DEVIATION_TOLERANCE else 0.0)
    if (gap if v["path"] == "window" else abs(gap)) > DEVIATION_TOLERANCE + resolution:
        fail(f"verdict deviation {v['deviation']:.6g}, the written curve's {written:.6g}")

    window_finite = bool(np.all(np.isfinite(case["window_c"])))
    regular = win["solved"] and win["zero_rows"] == 0 and win["replaced"] == 0 and window_finite
    window_dev = (local_deviation(local, t, case["window_knots"], bspline_spans(case["window_knots"], case["window_c"]))
                  / size if window_finite else math.inf)
    window_sw = schoenberg_whitney(t, case["window_knots"], m)
    yard = scipy_yardstick(t, local, m, size) if regular and SOUND_SLACK < window_dev <= STRAY_BOUND else None
    threshold = SOUND_RATIO * yard[2] + SOUND_SLACK if yard is not None else None

    if v["path"] == "window":
        if not window_sw:
            fail("the window knots leave a basis function without a sample, and the window-knot curve is kept")
        k = case["knots"][:m + 4]
        try:
            ref = so.lsq_spline(t, local, k)
            # As root-mean-square distances: single-precision control points
            # cannot come nearer than a few float steps of the coordinates.
            ours = math.sqrt(so.residual(t, local, k, case["c"]) / len(t))
            best = math.sqrt(so.residual(t, local, k, ref) / len(t))
            step = float(np.spacing(np.float32(np.max(np.abs(local)))))
            excess = (ours - RESIDUAL_FACTOR * best) / step
            figures["residual"] = max(figures["residual"], excess)
            if not excess <= RESIDUAL_STEPS:
                fail(f"root-mean-square residual {ours:.9g}, SciPy's on the same knots {best:.9g}: "
                     f"{excess:.3g} float steps beyond {RESIDUAL_FACTOR} x")
        except (ValueError, np.linalg.LinAlgError) as e:
            fail(f"SciPy cannot fit the window knots ({e})")
        if window_dev > SOUND_SLACK + HAIR:
            if threshold is None:
                fail(f"window-knot deviation {window_dev:.4g} kept with no yardstick SciPy can fit")
            elif window_dev > threshold + HAIR:
                fail(f"window-knot deviation {window_dev:.4g} beyond {SOUND_RATIO} x the yardstick's "
                     f"{yard[2]:.4g} + {SOUND_SLACK}")
            elif window_dev > threshold:
                figures["near"] += 1
    else:
        if regular and window_dev <= SOUND_SLACK - HAIR:
            fail(f"a regular window-knot curve within the slack ({window_dev:.4g}) was left")
        if threshold is not None and window_dev <= threshold:
            if window_dev < threshold - HAIR:
                fail(f"a regular window-knot curve of deviation {window_dev:.4g} within {SOUND_RATIO} x the "
                     f"yardstick's {yard[2]:.4g} + {SOUND_SLACK} was left")
            else:
                figures["near"] += 1
        # The knots' closed formula.
        u = so.distinct(t)
        if v["chord_knots"]:
            ct, _ = chord_points(t, local, m)
            u = so.distinct(np.sort(np.concatenate([t, ct])))
        want = so.averaged_knots(u, m)
        err = float(np.max(np.abs(want - case["knots"])))
        figures["knots"] = max(figures["knots"], err)
        if not err <= KNOT_TOLERANCE:
            fail(f"knots {err:.3g} from their closed formula ({'with the chords' if v['chord_knots'] else 'samples'})")
        # The control points minimise the stated objective.
        c_ref = penalised_minimiser(t, local, case["knots"], v["weight"], v["chords"])
        err = float(np.max(np.abs(c_ref - case["c"]))) / size
        figures["control"] = max(figures["control"], err)
        if not err <= CONTROL_TOLERANCE + resolution:
            fail(f"control points {err:.3g} diag from the minimiser of their objective")
    ref = scipy_distances(p, t, local, origin, seg)
    if v["path"] == "averaged" and ref is not None:
        factor, slack = SECOND_FACTOR
        if max(ref) > 0.0:
            figures["second"] = max(figures["second"], max(to_curve, to_line) / max(ref))
        if not max(to_curve, to_line) <= factor * max(ref) + slack + resolution:
            fail(f"larger distance {max(to_curve, to_line):.3g} beyond {factor} x SciPy's {max(ref):.3g} + {slack}")
    rows.append((case, to_curve, to_line, window_dev, ref))


def table(rows):
    def g(x):
        return "inf" if x == math.inf else f"{x:.0e}" if x >= 1e3 else f"{x:.2g}"
    out = ["| shape | N | segments | path | points to curve | curve to line | window-knot local deviation | "
           "SciPy: points to curve | SciPy: curve to line |", "|---|---:|---:|---|---:|---:|---:|---:|---:|"]
    for case, a, b, wd, ref in rows:
        v = case["verdict"]
        how = "window-knot" if v["path"] == "window" else f"second, w = {v['weight']:g}" + (
            ", chord knots" if v["chord_knots"] else ", chords" if v["chords"] else "")
        sc = (g(ref[0]), g(ref[1])) if ref is not None else ("-", "-")
        out.append(f"| {case['name']} | {case['n']} | {case['segments']} | {how} | {g(a)} | {g(b)} | {g(wd)} | "
                   f"{sc[0]} | {sc[1]} |")
    return "\n".join(out)


def main():
    def extra(ap):
        ap.add_argument("--table", action="store_true")
        ap.add_argument("names", nargs="*")
    args = so.writer_arguments(__doc__.split("\n")[0], extra)
    cases = list(read_cases(so.run_writer(args, *args.names)))
    if not cases:
        print("FAILED: the case writer wrote no cases", file=sys.stderr)
        return 1
    failures, rows = [], []
    for case in cases:
        label = f"{case['name']} at {case['segments']} segments"
        check_case(case, lambda what: failures.append(f"{label}: {what}"), rows)
    window = sum(1 for r in rows if r[0]["verdict"]["path"] == "window")
    print(f"{len(cases)} cases: {window} on the window-knot path, {len(rows) - window} on the second; "
          f"window-knot residual at most {figures['residual']:.2g} float steps beyond SciPy's; second-path knots within "
          f"{figures['knots']:.2g} of their formula, control points within {figures['control']:.2g} diag of "
          f"their objective's minimiser, larger distance at most {figures['second']:.3g} x SciPy's; "
          f"verdict deviations within {figures['deviation']:.2g} diag (where the input's resolution is finer); {figures['near']} verdicts within "
          f"{HAIR} diag of their threshold")
    if args.table:
        print(table(rows))
    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
