#!/usr/bin/python3
"""Holds the curve the command writes (fit_sound_curve) to SciPy and to the
prototype of sound_fit_oracle.py, on the real-shaped shapes of tests/shapes/
and the synthetic ones of sound_fit_shapes.h, at the counts 1, N/6, N/3, N/2
and N - 3.

For every case:
- the curve is written (no case here is refused by the last check), and it
  stays within the bound (0.5 diagonal) of the polyline: the largest
  distance from the curve to the polyline, measured densely and exactly;
- the larger of its two distances (points to curve, curve to polyline) is
  within a stated factor of SciPy's (make_lsq_spline on averaged knots at
  the same count; where the points hold fewer distinct parameters than
  control points, SciPy at the largest count it can fit);
- the path agrees with the prototype's soundness test (the window-knot curve, held
  against the yardstick), except within a hair of its threshold;
- on the window-knot path, the curve is the window-knot fit in the frame to the bit; on the
  second path, the knots are the prototype's to the bit, the weight and the
  use of the points along the chords are the prototype's (except within a
  hair of the ladder's target or of a tie between two scores), and the
  control points are those of the same penalised system solved by
  SciPy's banded Cholesky on the fit's own basis polynomials (cubics in each
  span's own parameter), to float resolution.

Usage: sound_fit_oracle_test.py [--emulator CMD] [--table] CASE_WRITER
--table prints the Markdown table of the README's accuracy section.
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
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import sound_fit_oracle as oracle
except ImportError as e:
    print(f"SKIPPED: SciPy is not available to {sys.executable} ({e}); install Debian's python3-scipy",
          file=sys.stderr)
    sys.exit(77)

# The stated factors: the larger distance of a written curve against SciPy's
# (relative to the diagonal). The window-knot path keeps the window-knot curve, which is held
# to twice the yardstick's deviation; the second path is SciPy's own
# least squares, or fairer than it where the penalty works.
FACTOR = {"window": (2.0, 0.01), "averaged": (1.0, 0.002)}
# Control points of the second path against the prototype's, relative to the diagonal.
CONTROL_TOLERANCE = 1e-6
# How near a threshold a verdict may differ from the prototype's (relative).
HAIR = 1e-3


def span_polynomials(knots, m):
    """The basis of every span as the second path stores it: four cubics in
    the span's own parameter s = t - K[r+3], coefficients (c3, c2, c1, c0),
    built by the Cox-de Boor recursion on coefficients with the fit's own
    operations in the fit's order on the span's knots measured from its
    start (fitting/basis.cpp), so that they are the same bits. Returns an
    (M - 3, 4, 4) array."""
    out = np.zeros((m - 3, 4, 4))
    for r in range(m - 3):
        local = [float(knots[r + j]) - float(knots[r + 3]) for j in range(8)]
        out[r] = _span_cubics(local)
    return out


def _span_cubics(k):
    """The four cubics of the span on knot interval 3 of the eight knots k."""

    def order2(j, left, right):
        flag, slope, const = False, 0.0, 0.0
        if left:
            flag = True
            d = k[j + 1] - k[j]
            if d > 0.0:
                slope = slope + 1.0 / d
                const = const - k[j] / d
        if right:
            flag = True
            d = k[j + 2] - k[j + 1]
            if d > 0.0:
                const = const + k[j + 2] / d
                slope = slope - 1.0 / d
        return flag, slope, const

    def order3(j, left, right):
        flag, c2, c1, c0 = False, 0.0, 0.0, 0.0
        if left[0]:
            flag = True
            d = k[j + 2] - k[j]
            if d > 0.0:
                a, b = -(k[j] / d), 1.0 / d
                c2 = c2 + b * left[1]
                c1 = c1 + (a * left[1] + b * left[2])
                c0 = c0 + a * left[2]
        if right[0]:
            flag = True
            d = k[j + 3] - k[j + 1]
            if d > 0.0:
                a, b = k[j + 3] / d, -1.0 / d
                c2 = c2 + b * right[1]
                c1 = c1 + (a * right[1] + b * right[2])
                c0 = c0 + a * right[2]
        return flag, c2, c1, c0

    def order4(l, left, right):
        c3 = c2 = c1 = c0 = 0.0
        if left[0]:
            d = k[l + 3] - k[l]
            if d > 0.0:
                a, b = -(k[l] / d), 1.0 / d
                c3 = c3 + b * left[1]
                c2 = c2 + (a * left[1] + b * left[2])
                c1 = c1 + (a * left[2] + b * left[3])
                c0 = c0 + a * left[3]
        if right[0]:
            d = k[l + 4] - k[l + 1]
            if d > 0.0:
                a, b = k[l + 4] / d, -1.0 / d
                c3 = c3 + b * right[1]
                c2 = c2 + (a * right[1] + b * right[2])
                c1 = c1 + (a * right[2] + b * right[3])
                c0 = c0 + a * right[3]
        return (c3, c2, c1, c0)

    none1, none2 = (False, 0.0, 0.0), (False, 0.0, 0.0, 0.0)
    i = 3
    l1, l0 = order2(i - 1, False, True), order2(i, True, False)
    q2, q1, q0 = order3(i - 2, none1, l1), order3(i - 1, l1, l0), order3(i, l0, none1)
    return [order4(i - 3, none2, q2), order4(i - 2, q2, q1), order4(i - 1, q1, q0), order4(i, q0, none2)]


def penalised_on_polynomials(t, p, knots, weight, chords=False):
    """The second path's system with the fit's own basis (span_polynomials,
    Horner in the span's parameter), solved by SciPy's banded Cholesky: the
    same problem as the plug-in's, by another solver. With chords, the
    points along the chords join the samples with their weights."""
    m = len(knots) - 7
    wts = np.ones(len(t))
    if chords:
        t, p, wts = oracle.with_chords(t, p, m)
    poly = span_polynomials(knots, m)
    span = np.clip(np.searchsorted(knots[3:m + 1], t, side="right") - 1, 0, m - 4)
    cf = poly[span]  # (N, 4, 4)
    x = (t - knots[span + 3])[:, None]
    b = ((cf[:, :, 0] * x + cf[:, :, 1]) * x + cf[:, :, 2]) * x + cf[:, :, 3]
    cols = span[:, None] + np.arange(4)[None, :]
    gram = np.zeros((m, m))
    wb = b * wts[:, None]
    np.add.at(gram, (cols[:, :, None], cols[:, None, :]), wb[:, :, None] * b[:, None, :])
    rhs = np.zeros((m, 3))
    np.add.at(rhs, cols, wb[:, :, None] * p[:, None, :])
    lam = weight * np.trace(gram) / m
    d = np.zeros((m - 2, m))
    for j in range(m - 2):
        d[j, j:j + 3] = (1.0, -2.0, 1.0)
    a = gram + lam * (d.T @ d)
    ab = np.zeros((4, m))
    for q in range(4):
        ab[3 - q, q:] = np.diagonal(a, q)
    return oracle.solveh_banded(ab, rhs)


def read_cases(path):
    with open(path) as f:
        lines = f.read().split("\n")
    at = 0
    while at < len(lines) and lines[at].strip():
        head = lines[at].split()
        assert head[0] == "case", head
        name, n, m, segments = head[1], int(head[2]), int(head[3]), int(head[4])
        v = lines[at + 1].split()
        verdict = {"path": v[1], "write": v[2] == "1", "weight": float(v[3]), "deviation": float(v[4]),
                   "yardstick": float(v[5]), "zero_rows": int(v[6]), "replaced": int(v[7]),
                   "refused": v[8] == "1",
                   "chords": "chord knots" if v[11] == "1" else "chords" if v[10] == "1" else ""}
        origin = np.array([float(x) for x in lines[at + 2].split()[1:]])
        at += 3

        def take(count):
            nonlocal at
            rows = np.array([[float(x) for x in lines[at + i].split()] for i in range(count)])
            at += count
            return rows

        pt = take(n)
        knots = take(m + 7)[:, 0]
        c = take(m)
        window_knots = take(m + 7)[:, 0]
        window_c = take(m)
        line = take(m - 2)
        outs = take(m - 3)
        ins = take(m - 3)
        yield {"name": name, "n": n, "m": m, "segments": segments, "verdict": verdict, "origin": origin,
               "p": pt[:, :3].astype(np.float32), "t": pt[:, 3], "knots": knots, "c": c,
               "window_knots": window_knots, "window_c": window_c, "line": line,
               "outs": outs, "ins": np.concatenate([[[0.0, 0.0, 0.0]], ins])}


def larger(r):
    return max(r["rel_to_curve"], r["rel_to_line"])


def scipy_reference(p, segments, distinct):
    """SciPy on averaged knots at this count, or at the largest it can fit."""
    m = min(len(p), max(segments + 3, 4))
    if distinct < m:
        segments = distinct - 3
    if segments < 1:
        return None
    r = oracle.fit_distances(p, segments, "scipy")
    return r if r.get("fitted") else None


worst = {"control": 0.0, "near": 0}


def check_case(case, failures, rows):
    name, m, seg = case["name"], case["m"], case["segments"]
    v = case["verdict"]
    p = case["p"]
    t = case["t"]
    size = oracle.diagonal(p)
    local = (p - case["origin"].astype(np.float32)).astype(np.float64)
    label = f"{name} at {seg} segments"

    def fail(what):
        failures.append(f"{label}: {what}")

    if not v["write"]:
        fail("refused by the last check")
        return
    # The curve as the new line holds it: its points and Bezier handles.
    dense = oracle.sample_bezier(case["line"], case["outs"], case["ins"])
    to_curve, to_line = oracle.distances(p, dense)
    ours = {"rel_to_curve": to_curve / size, "rel_to_line": to_line / size}
    if not ours["rel_to_line"] <= oracle.BOUND:
        fail(f"the curve strays {ours['rel_to_line']:.3g} diagonal from the polyline")

    distinct = len(oracle.distinct_parameters(t))
    ref = scipy_reference(p, seg, distinct)
    if ref is not None:
        factor, slack = FACTOR[v["path"]]
        # The new line's points and handles are floats: they cannot come
        # nearer than the input's own resolution (0.04 diagonal for the
        # 1.4-unit parabola at 1e6).
        resolution = float(np.spacing(np.max(np.abs(p)))) / size
        if not larger(ours) <= factor * larger(ref) + slack + resolution:
            fail(f"larger distance {larger(ours):.3g} beyond {factor} x SciPy's {larger(ref):.3g} + {slack} "
                 f"+ resolution {resolution:.2g}")

    # The prototype's verdict on the window-knot curve.
    window_finite = bool(np.all(np.isfinite(case["window_c"])))
    window_dev = (oracle.local_deviation(local, t, case["window_knots"], case["window_c"]) / size
                 if window_finite else math.inf)
    avg_knots = oracle.averaged_knots(t, m)
    regular = v["zero_rows"] == 0 and v["replaced"] == 0 and not v["refused"] and window_finite
    threshold = None
    if regular and oracle.SOUND_SLACK < window_dev <= oracle.BOUND:
        ref_dev = oracle.reference_deviation(t, local, avg_knots, size)
        threshold = oracle.SOUND_RATIO * ref_dev + oracle.SOUND_SLACK
        proto_sound = window_dev <= threshold
    else:
        proto_sound = regular and window_dev <= oracle.SOUND_SLACK
    proto_path = "window" if proto_sound else "averaged"
    if proto_path != v["path"]:
        near = threshold is not None and abs(window_dev - threshold) <= HAIR
        if not near:
            fail(f"path {v['path']}, the prototype's {proto_path} (window-knot deviation {window_dev:.4g})")
        worst["near"] += 1
        return

    if v["path"] == "window":
        if not (np.array_equal(case["knots"], case["window_knots"]) and np.array_equal(case["c"], case["window_c"])):
            fail("the window-knot path is not the window-knot fit to the bit")
        weight = 0.0
    else:
        c_proto, k_proto, w_proto, dev_proto, how_proto, score_proto = oracle.second_path(t, local, avg_knots, size)
        weight, how = v["weight"], v["chords"]
        want_knots = avg_knots if how != "chord knots" else oracle.chord_knots(t, local, m)
        if not np.array_equal(case["knots"][:m + 4], want_knots):
            fail(f"the knots ({how or 'averaged'}) differ from the prototype's")
        if (w_proto, how_proto) != (weight, how):
            # The first ladder stops where a rung's deviation is within its
            # target, and a chord ladder's curve is taken where it scores
            # below the one before: only a deviation within a hair of the
            # target, or two scores within a hair of each other, may tip the
            # other way.
            c_at = oracle.penalised_fit(t, local, want_knots, weight, chords=bool(how))
            dev_at = oracle.local_deviation(local, t, want_knots, c_at) / size
            score_at = max(dev_at, oracle.points_to_curve(local, want_knots, c_at) / size)
            near = (abs(dev_at - oracle.TARGET) <= HAIR or abs(dev_proto / size - oracle.TARGET) <= HAIR
                    or abs(score_at - score_proto / size) <= HAIR)
            if not near:
                fail(f"weight {weight:g} ({how or 'no chords'}), the prototype's {w_proto:g} ({how_proto or 'no chords'})")
            worst["near"] += 1
        c_ref = penalised_on_polynomials(t, local, case["knots"], weight, bool(how))
        err = float(np.max(np.abs(c_ref - case["c"]))) / size
        worst["control"] = max(worst["control"], err)
        if not err <= CONTROL_TOLERANCE:
            fail(f"control points {err:.2e} diagonal from the prototype's")
    rows.append((name, case["n"], seg, v["path"], weight, v["chords"], ours, ref))


def table(rows):
    out = ["| shape | N | segments | path | points to curve | curve to line | SciPy: points to curve | SciPy: curve to line |",
           "|---|---:|---:|---|---:|---:|---:|---:|"]
    for name, n, seg, path, weight, chords, ours, ref in rows:
        how = "window-knot" if path == "window" else f"second, w = {weight:g}" + (f", {chords}" if chords else "")
        sc = ("%.2g" % ref["rel_to_curve"], "%.2g" % ref["rel_to_line"]) if ref is not None else ("-", "-")
        out.append(f"| {name} | {n} | {seg} | {how} | {ours['rel_to_curve']:.2g} | {ours['rel_to_line']:.2g} | "
                   f"{sc[0]} | {sc[1]} |")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("writer")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cases.txt")
        cmd = ([args.emulator] if args.emulator else []) + [args.writer, out] + args.names
        subprocess.run(cmd, check=True)
        cases = list(read_cases(out))
    if not cases:
        print("FAILED: the case writer wrote no cases", file=sys.stderr)
        return 1
    failures, rows = [], []
    for case in cases:
        check_case(case, failures, rows)
    paths = {"window": 0, "averaged": 0}
    for r in rows:
        paths[r[3]] += 1
    print(f"{len(cases)} cases: {paths['window']} on the window-knot path, {paths['averaged']} on the second; "
          f"second-path control points within {worst['control']:.2g} diagonal of SciPy's solve; "
          f"{worst['near']} verdicts other than the prototype's, each within a hair of its threshold")
    if args.table:
        print(table(rows))
    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
