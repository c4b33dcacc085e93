#!/usr/bin/python3
"""Measures the window-knot fit and the second path on the shapes of tests/shapes/.

For every shape and the segment counts 1, N/6, N/3, N/2 (the offered count) and
N - 3 it runs the reference host (refhost fit FILE --segments S --json), reads
the new curve back, and the fit's inside through fit_probe (knots, control
points, all-zero rows, replaced pivots, smallest relative pivot). It then fits
the same points with SciPy's make_lsq_spline on averaged knots and with the
second path's prototype (sound_fit_oracle.py), and writes one JSON record a
case plus a Markdown table.

Usage: measure_sound_fit.py --build build/linux [--out DIR] [--svg] [SHAPE...]

With --window-build BUILD (a build of a plug-in that writes the window-knot
fit alone) "window" is that build's refhost and "command" the refhost of
--build, both the real plug-in; --pick SHAPE:S1,S2 (repeatable) measures only
those counts, and the table is the README's accuracy table.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sound_fit_oracle as oracle  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPES = os.path.join(HERE, "..", "shapes")


def counts(n):
    out = []
    for s in (1, n // 6, n // 3, n // 2, n - 3):
        s = max(1, min(s, n - 3))
        if s not in out:
            out.append(s)
    return out


def run_refhost(build, path, segments, tmp, svg=None):
    js = os.path.join(tmp, "out.json")
    if os.path.exists(js):
        os.remove(js)
    cmd = [os.path.join(build, "refhost", "refhost"), "fit", path, "--segments", str(segments), "--json", js]
    if svg:
        cmd += ["--svg", svg]
    r = subprocess.run(cmd, capture_output=True, text=True)
    singular = r.stderr.count("Singular matrix in routine ludcmp")
    curve = None
    if r.returncode == 0 and os.path.exists(js):
        with open(js) as f:
            doc = json.load(f)
        made = doc["shapes"][-1]
        curve = oracle.sample_bezier(made["points"], made["out_handles"], made["in_handles"])
    return r.returncode, singular, curve


def run_probe(build, path, m, tmp):
    out = os.path.join(tmp, "probe.txt")
    r = subprocess.run([os.path.join(build, "tests", "fitting", "fit_probe"), path, str(m), out],
                       capture_output=True, text=True, check=True)
    rec = {"t": [], "k": [], "c": [], "messages": r.stdout.count("Singular matrix in routine ludcmp")}
    with open(out) as f:
        for line in f:
            key, *vals = line.split()
            if key in ("t", "k"):
                rec[key].append(float(vals[0]))
            elif key == "c":
                rec["c"].append([float(v) for v in vals])
            else:
                rec[key] = float(vals[0])
    return rec


_verdicts = {}


def plugin_verdicts(build, shape, tmp):
    """{segments: (path, weight, chords)} of the plug-in's own verdicts on a shape at
    the counts 1, N/6, N/3, N/2, N - 3 (tests/fitting/sound_fit_cases)."""
    if shape not in _verdicts:
        out = os.path.join(tmp, "verdicts.txt")
        subprocess.run([os.path.join(build, "tests", "fitting", "sound_fit_cases"), out, shape], check=True)
        found = {}
        with open(out) as f:
            lines = f.read().split("\n")
        for i, line in enumerate(lines):
            if line.startswith("case "):
                v = lines[i + 1].split()
                found[int(line.split()[4])] = (v[1], float(v[3]),
                                               "chord knots" if v[11] == "1" else "chords" if v[10] == "1" else "")
        _verdicts[shape] = found
    return _verdicts[shape]


def measure(build, path, segments, tmp, svg=None, weight=oracle.PENALTY, window_build=None):
    p = oracle.read_polyline(path)
    n = len(p)
    m = min(n, max(segments + 3, 4))
    size = oracle.diagonal(p)
    rc, singular, curve = run_refhost(window_build or build, path, segments, tmp)
    command = None
    if window_build:
        command_rc, command_singular, command_curve = run_refhost(build, path, segments, tmp)
        command = {"command_exit": command_rc, "command_singular_messages": command_singular}
        if command_curve is not None:
            a, b = oracle.distances(p, command_curve)
            command.update(command_to_curve=a / size, command_to_line=b / size)
        else:
            command.update(command_to_curve=math.inf, command_to_line=math.inf)
    probe = run_probe(build, path, m, tmp)
    t = oracle.chord_parameters(p)
    assert np.array_equal(np.array(probe["t"]), t), "the emulated parameters differ from the fit's"
    c = np.array(probe["c"])
    k = np.array(probe["k"])
    rec = {"shape": os.path.basename(path)[:-4], "n": n, "segments": segments, "m": m,
           "distinct": len(oracle.distinct_parameters(t)), "diagonal": size, "exit": rc,
           "singular_messages": singular, "zero_rows": int(probe["zero_rows"]),
           "replaced_pivots": int(probe["replaced_pivots"]),
           "min_relative_pivot": probe["min_relative_pivot"],
           "sw_window": oracle.schoenberg_whitney(t, k, m),
           "box_window": oracle.box_excess(c, p) / size if np.all(np.isfinite(c)) else math.inf,
           "local_window": oracle.local_deviation(p, t, k, c) / size}
    tau = oracle.local_frame(p)
    local = (p - tau.astype(np.float32)).astype(np.float64)
    rec["local_reference"] = oracle.reference_deviation(t, local, oracle.averaged_knots(t, m), size)
    rec["sound"] = oracle.is_sound(rec["zero_rows"], rec["replaced_pivots"], c, rec["local_window"],
                                   rec["local_reference"])
    if curve is not None:
        a, b = oracle.distances(p, curve)
        rec.update(window_to_curve=a / size, window_to_line=b / size)
    else:
        rec.update(window_to_curve=math.inf, window_to_line=math.inf)
    drawn = [(curve if curve is not None else np.zeros((0, 3)), "#d00", "window-knot fit")]
    for name, method, colour in (("scipy", "scipy", "#090"), ("second", "ladder", "#00c")):
        r = oracle.fit_distances(p, segments, method, weight)
        rec[name + "_to_curve"] = r.get("rel_to_curve", math.nan)
        rec[name + "_to_line"] = r.get("rel_to_line", math.nan)
        rec[name + "_box"] = r.get("box", math.nan)
        rec[name + "_local"] = r.get("local", math.nan)
        if "weight" in r:
            rec["weight"] = r["weight"]
            rec["chords"] = r["chords"]
        if "dense" in r:
            drawn.append((r["dense"], colour, "SciPy, averaged knots" if name == "scipy" else "second path"))
    if command is not None:
        rec.update(command)
        verdict = plugin_verdicts(build, rec["shape"], tmp).get(segments)
        if verdict is None:
            rec["command_path"] = "?"
        elif verdict[0] == "window":
            rec["command_path"] = "window-knot"
        else:
            rec["command_path"] = f"second, w = {verdict[1]:g}" + (f", {verdict[2]}" if verdict[2] else "")
    if svg:
        oracle.picture(svg, p, drawn)
    return rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/linux")
    ap.add_argument("--out", default="build/sound_fit")
    ap.add_argument("--svg", action="store_true", help="keep refhost's picture of every case")
    ap.add_argument("--weight", type=float, default=oracle.PENALTY, help="the second path's penalty weight")
    ap.add_argument("--window-build", help="a build of a plug-in that writes the window-knot fit alone, for the 'window' columns")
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
            n = len(oracle.read_polyline(path))
            name = os.path.basename(path)[:-4]
            for s in picked.get(name) or counts(n):
                svg = os.path.join(args.out, f"{name}_{s}.svg") if args.svg else None
                rec = measure(args.build, path, s, tmp, svg, args.weight, args.window_build)
                records.append(rec)
                print(json.dumps(rec), flush=True)
    with open(os.path.join(args.out, "cases.json"), "w") as f:
        json.dump(records, f, indent=1)
    with open(os.path.join(args.out, "cases.md"), "w") as f:
        f.write(command_table(records) if args.window_build else table(records))
    return 0


def table(records):
    """Markdown: distances relative to the bounding-box diagonal; 'written' is
    the window-knot curve where it is sound, else the second path's; a curve whose
    local deviation exceeds BOUND would be refused."""
    def g(x):
        if x is None or x != x:
            return "–"
        if x == math.inf:
            return "inf"
        return f"{x:.0e}" if x >= 1e3 else f"{x:.2g}"
    out = ["| shape | N | segments | singular messages | window: points to curve | window: curve to line | "
           "path | written: points to curve | written: curve to line | SciPy: points to curve | "
           "SciPy: curve to line |", "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"]
    for r in records:
        if r["sound"]:
            path, a, b, dev = "window-knot", r["window_to_curve"], r["window_to_line"], r["local_window"]
        else:
            path = f"second, w = {r['weight']:g}" + (f", {r['chords']}" if r["chords"] else "")
            a, b, dev = r["second_to_curve"], r["second_to_line"], r["second_local"]
        if dev > oracle.BOUND:
            path += ", refused"
        out.append(f"| {r['shape']} | {r['n']} | {r['segments']} | {r['singular_messages']} | "
                   f"{g(r['window_to_curve'])} | {g(r['window_to_line'])} | {path} | {g(a)} | {g(b)} | "
                   f"{g(r['scipy_to_curve'])} | {g(r['scipy_to_line'])} |")
    return "\n".join(out) + "\n"


def command_table(records):
    """Markdown: the window-knot fit alone, the command and SciPy on averaged knots, both
    distances relative to the bounding-box diagonal ("inf": the plug-in
    wrote points that are not finite or refused the line; "-": SciPy cannot
    fit fewer distinct parameters than control points)."""
    def g(x):
        if x is None or x != x:
            return "-"
        if x == math.inf:
            return "inf"
        return f"{x:.0e}" if x >= 1e3 else f"{x:.2g}"
    out = ["| shape | N | segments | window: points to curve | window: curve to line | command: path | "
           "command: points to curve | command: curve to line | SciPy: points to curve | SciPy: curve to line |",
           "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|"]
    for r in records:
        out.append(f"| {r['shape']} | {r['n']} | {r['segments']} | {g(r['window_to_curve'])} | "
                   f"{g(r['window_to_line'])} | {r['command_path']} | {g(r['command_to_curve'])} | {g(r['command_to_line'])} | "
                   f"{g(r['scipy_to_curve'])} | {g(r['scipy_to_line'])} |")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.exit(main())
