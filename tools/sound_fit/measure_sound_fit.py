#!/usr/bin/python3
"""Measures the window-knot fit, the curve the command writes and SciPy on
the shapes of tests/shapes/.

For every shape and the segment counts 1, N/6, N/3, N/2 (the offered count)
and N - 3 it runs fit_probe (the build's tools/sound_fit/fit_probe), which
prints the window-knot fit of the points as they are (fit_curve: its knots,
control points and new line, and the all-zero rows and replaced pivots of its
normal matrix) and the curve the command writes (fit_sound_curve, with its
verdict). It measures both distances of each (points to curve, curve to
line, relative to the bounding-box diagonal) on the new line's Bezier curve,
and those of SciPy's make_lsq_spline on averaged knots, and writes one JSON
record a case and a Markdown table (cases.json, cases.md).

Usage: tools/sound_fit/measure_sound_fit.py [--build build/linux] [--out DIR]
       [--pick SHAPE:S1,S2 ...] [SHAPE ...]       (from the repository root)
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import scipy_oracle as so  # noqa: E402

np = so.require_scipy()

SHAPES = os.path.join(ROOT, "tests", "shapes")


def counts(n):
    out = []
    for s in (1, n // 6, n // 3, n // 2, n - 3):
        s = max(1, min(s, n - 3))
        if s not in out:
            out.append(s)
    return out


def run_probe(build, path, m, tmp):
    """fit_probe's record: the counts, the parameters, the frame, and per
    curve (window, framed, sound) its knots, control points and new line."""
    out = os.path.join(tmp, "probe.txt")
    subprocess.run([os.path.join(build, "tools", "sound_fit", "fit_probe"), path, str(m), out],
                   capture_output=True, text=True, check=True)
    rec = {"t": [], "curves": {}}
    curve = None
    with open(out) as f:
        for line in f:
            key, *vals = line.split()
            if key == "t":
                rec["t"].append(float(vals[0]))
            elif key == "curve":
                curve = {"solved": vals[1] == "1", "k": [], "c": [], "p": [], "o": [], "i": []}
                rec["curves"][vals[0]] = curve
            elif key in ("k",):
                curve["k"].append(float(vals[0]))
            elif key in ("c", "p", "o", "i"):
                curve[key].append([float(v) for v in vals])
            elif key == "frame":
                rec["frame"] = np.array([float(v) for v in vals])
            elif key == "verdict":
                rec["verdict"] = {"path": vals[0], "write": vals[1] == "1", "weight": float(vals[2]),
                                  "deviation": float(vals[3]), "chords": vals[5] == "1", "chord_knots": vals[6] == "1"}
            else:
                rec[key] = float(vals[0])
    rec["t"] = np.array(rec["t"])
    return rec


def line_distances(p, curve, size):
    """Both distances of a probed curve's new line (inf where it is not finite)."""
    dense = so.bezier_points(curve["p"], curve["o"], curve["i"])
    a, b = so.both_distances(p, dense)
    return a / size, b / size


def measure(build, path, segments, tmp):
    p = so.read_polyline(path)
    n = len(p)
    m = min(n, max(segments + 3, 4))
    size = so.diagonal(p)
    probe = run_probe(build, path, m, tmp)
    t = probe["t"]
    u = so.distinct(t)
    rec = {"shape": os.path.basename(path)[:-4], "n": n, "segments": segments, "m": m, "distinct": len(u),
           "diagonal": size, "zero_rows": int(probe["zero_rows"]), "replaced_pivots": int(probe["replaced_pivots"]),
           "min_relative_pivot": probe["min_relative_pivot"], "verdict": probe["verdict"]}
    rec["window_to_curve"], rec["window_to_line"] = line_distances(p, probe["curves"]["window"], size)
    rec["written_to_curve"], rec["written_to_line"] = line_distances(p, probe["curves"]["sound"], size)
    rec["scipy_to_curve"] = rec["scipy_to_line"] = math.nan
    if len(u) >= m:
        k = so.averaged_knots(u, m)[:m + 4]
        tau = probe["frame"].astype(np.float32)
        local = (p - tau).astype(np.float64)
        try:
            c = so.lsq_spline(t, local, k)
            a, b = so.both_distances(p, so.bspline_points(k, c) + tau)
            rec["scipy_to_curve"], rec["scipy_to_line"] = a / size, b / size
        except (ValueError, np.linalg.LinAlgError):
            pass
    return rec


def table(records):
    """Markdown: distances relative to the bounding-box diagonal ("inf": the
    window-knot fit's points are not finite; "-": SciPy cannot fit fewer
    distinct parameters than control points)."""
    def g(x):
        if x is None or x != x:
            return "–"
        if x == math.inf:
            return "inf"
        return f"{x:.0e}" if x >= 1e3 else f"{x:.2g}"
    out = ["| shape | N | segments | all-zero rows | window-knot: points to curve | window-knot: curve to line | "
           "path | written: points to curve | written: curve to line | SciPy: points to curve | "
           "SciPy: curve to line |", "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"]
    for r in records:
        v = r["verdict"]
        if v["path"] == "window":
            path = "window-knot"
        else:
            path = f"second, w = {v['weight']:g}" + (", chord knots" if v["chord_knots"] else
                                                      ", chords" if v["chords"] else "")
        if not v["write"]:
            path += ", refused"
        out.append(f"| {r['shape']} | {r['n']} | {r['segments']} | {r['zero_rows']} | "
                   f"{g(r['window_to_curve'])} | {g(r['window_to_line'])} | {path} | {g(r['written_to_curve'])} | "
                   f"{g(r['written_to_line'])} | {g(r['scipy_to_curve'])} | {g(r['scipy_to_line'])} |")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build/linux")
    ap.add_argument("--out", default="build/sound_fit")
    ap.add_argument("--pick", action="append", default=[], metavar="SHAPE:S1,S2",
                    help="measure only these segment counts of this shape (repeatable)")
    ap.add_argument("shapes", nargs="*")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    paths = sorted(glob.glob(os.path.join(SHAPES, "*.txt")))
    picked = {}
    for spec in args.pick:
        name, _, segs = spec.partition(":")
        picked[name] = [int(x) for x in segs.split(",") if x]
    if picked:
        by_name = {os.path.basename(p)[:-4]: p for p in paths}
        paths = [by_name[name] for name in picked]
    elif args.shapes:
        paths = [p for p in paths if os.path.basename(p)[:-4] in args.shapes]
    records = []
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths:
            n = len(so.read_polyline(path))
            name = os.path.basename(path)[:-4]
            for s in picked.get(name) or counts(n):
                rec = measure(args.build, path, s, tmp)
                records.append(rec)
                print(json.dumps(rec), flush=True)
    with open(os.path.join(args.out, "cases.json"), "w") as f:
        json.dump(records, f, indent=1)
    with open(os.path.join(args.out, "cases.md"), "w") as f:
        f.write(table(records))
    return 0


if __name__ == "__main__":
    sys.exit(main())
