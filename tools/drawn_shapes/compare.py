#!/usr/bin/env python3
"""Measures Bendwise against Inkscape's Simplify on the drawn shapes.

For every fixture of tests/shapes/drawn/manifest.json it runs

    refhost fit FILE --segments K --json OUT

at Inkscape's segment count K (and at K times each --also factor), takes the
new line object of the scene document (points, in- and out-handles, carried by
its matrices) as a Bezier curve, measures it and Inkscape's kept curve with
measure_curve, and writes a Markdown table with a summary, plus side-by-side
pictures of a few shapes. Needs only Python's standard library, refhost and
measure_curve (Inkscape's curves are kept beside the fixtures); chromium
renders the pictures to PNG when it is there.

    python3 tools/drawn_shapes/compare.py --refhost build/linux/refhost/refhost --out docs/drawn_shapes.md

The definitions are measure_curve's (tools/measure_curve/curve_measure.h);
every distance is relative to the polyline's extent, the diagonal of its
bounding box.
"""
import argparse
import concurrent.futures
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The target, on every drawn shape at Inkscape's count.
DISTANCE_FACTOR = 1.25     # the larger distance both ways at most this times Inkscape's
DISTANCE_SLACK = 0.002     # ... plus this much of the extent
CORNER_BOUND = 0.005       # every corner vertex this near the curve
SEAM_GAP_BOUND = 1e-6      # a closed shape's curve closed to this
SEAM_KINK_BOUND = 1.0      # and smooth to this many degrees, unless the seam is a corner
# Ratios to Inkscape's distance divide by at least this much of the extent, so
# that a shape Inkscape traces exactly (a polygon) gives a number, not infinity.
RATIO_FLOOR = 1e-4
PICTURES = ["rectangle", "star", "rounded_rectangle", "icon_folder_outer", "icon_heart", "c059_E",
            "serif_e_counter", "serif_C_open"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def measure(tool, polyline, curve_json):
    r = run([tool, polyline, curve_json, "--json"])
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join([tool, polyline, curve_json]), r.stderr.strip()))
    return json.loads(r.stdout)


def world(point, m):
    """A point carried by a row-by-row 4x4 matrix, row-vector convention (p' = p M)."""
    x, y, z = point
    return [x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]]


def matmul(a, b):
    return [sum(a[4 * i + k] * b[4 * k + j] for k in range(4)) for i in range(4) for j in range(4)]


IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def scene_curve(scene):
    """The curve the run added (the last shape) as Bezier control points in world space."""
    shape = scene["shapes"][-1]
    m = matmul(matmul(shape.get("shape_matrix", IDENTITY), shape.get("parent_matrix", IDENTITY)),
               scene.get("scene_matrix", IDENTITY))
    pts = shape["points"]
    ins = shape.get("in_handles") or [None] * len(pts)
    outs = shape.get("out_handles") or [None] * len(pts)
    control = [world(pts[0], m)]
    for i in range(1, len(pts)):
        control.append(world(outs[i - 1] if outs[i - 1] is not None else pts[i - 1], m))
        control.append(world(ins[i] if ins[i] is not None else pts[i], m))
        control.append(world(pts[i], m))
    return control


def fit(args, polyline, count, work, tag):
    """Runs refhost at count; returns (result, measured or None)."""
    out = os.path.join(work, tag + ".scene.json")
    cmd = [args.refhost, "fit", polyline, "--segments", str(count), "--json", out]
    if args.plugin:
        cmd += ["--plugin", args.plugin]
    try:
        r = run(cmd, timeout=300)
    except subprocess.TimeoutExpired:
        return {"exit": None, "asked": count, "line": "", "stderr": "refhost ran longer than 300 s"}, None
    result = {"exit": r.returncode, "asked": count, "line": r.stdout.strip(),
              "stderr": r.stderr.strip().replace(ROOT + os.sep, "")}
    if r.returncode < 0:
        # A module that brings refhost down is a result to show, not a reason to stop.
        result["stderr"] = "refhost killed by signal %d" % -r.returncode
        return result, None
    if r.returncode == 1:
        return result, None
    if r.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
    with open(out) as f:
        scene = json.load(f)
    fits = scene.get("fits", [{}])
    result["segments"] = fits[0].get("segments")
    result["clamped"] = fits[0].get("clamped")
    curve = os.path.join(work, tag + ".curve.json")
    control = scene_curve(scene)
    with open(curve, "w") as f:
        json.dump({"control_points": control}, f)
    result["control"] = control
    return result, measure(args.measure, polyline, curve)


def larger(m):
    return max(m["points_to_curve_rel"], m["curve_to_polyline_rel"])


def corners_kept(m):
    return sum(1 for c in m["corners"] if c["distance_rel"] <= CORNER_BOUND), len(m["corners"])


def seam_ok(m):
    if not m["closed"]:
        return True
    return m["seam_gap_rel"] <= SEAM_GAP_BOUND and (m["seam_is_corner"] or m["seam_kink_deg"] <= SEAM_KINK_BOUND)


def verdict(b, ink):
    """The reasons a Bendwise measure misses the target (empty: it meets it)."""
    if b is None:
        return ["failed"]
    why = []
    if larger(b) > DISTANCE_FACTOR * larger(ink) + DISTANCE_SLACK:
        why.append("distance")
    kept, all_ = corners_kept(b)
    if kept < all_:
        why.append("corners")
    if b["closed"] and b["seam_gap_rel"] > SEAM_GAP_BOUND:
        why.append("gap")
    if b["closed"] and not b["seam_is_corner"] and b["seam_kink_deg"] > SEAM_KINK_BOUND:
        why.append("kink")
    return why


def ratio(b, ink):
    return larger(b) / max(larger(ink), RATIO_FLOOR)


def g(v, digits=3):
    if v is None:
        return "-"
    if v == 0:
        return "0"
    return "%.*g" % (digits, v)


def one_shape(args, shape, work):
    polyline = os.path.join(args.fixtures, shape["file"])
    ink = measure(args.measure, polyline, os.path.join(args.fixtures, shape["inkscape_curve"]))
    k = shape["inkscape_segments"]
    runs = {}
    for factor in [1.0] + args.also:
        count = max(1, int(round(factor * k)))
        runs[factor] = fit(args, polyline, count, work, "%s.%g" % (shape["name"], factor))
    return shape, ink, runs


def seam_text(m):
    if m is None or not m["closed"]:
        return "-", "-"
    kink = "%.2f" % m["seam_kink_deg"] + (" (corner)" if m["seam_is_corner"] else "")
    return g(m["seam_gap_rel"], 2), kink


def picture(path, shape, points, ink_control, ink, b_control, b, title):
    """Inkscape's curve and Bendwise's side by side over the grey polyline, corners marked
    (green within the corner bound of the curve, red beyond it)."""
    y_down = shape["source"].startswith("adwaita")  # icons are SVG, y down; fonts and polygons y up
    # The frame holds the polyline and both curves, however far a curve strays.
    seen = list(points)
    for control in (ink_control, b_control):
        for i in range(0, len(control or []) - 1, 3):
            c = control[i:i + 4]
            for k in range(17):
                t = k / 16
                w = ((1 - t) ** 3, 3 * (1 - t) ** 2 * t, 3 * (1 - t) * t * t, t ** 3)
                seen.append((sum(w[j] * c[j][0] for j in range(4)), sum(w[j] * c[j][1] for j in range(4))))
    xs = [p[0] for p in seen]
    ys = [p[1] for p in seen]
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    span = max(x1 - x0, y1 - y0) or 1
    panel, pad, head = 420.0, 20.0, 44.0
    s = (panel - 2 * pad) / span

    def tx(p, ox):
        x = ox + pad + (p[0] - x0) * s + (panel - 2 * pad - (x1 - x0) * s) / 2
        y = (p[1] - y0) * s if y_down else (y1 - p[1]) * s
        return x, head + pad + y + (panel - 2 * pad - (y1 - y0) * s) / 2

    def curve_d(control, ox):
        if not control:
            return ""
        q = [tx(p, ox) for p in control]
        d = "M %.2f %.2f" % q[0]
        for i in range(1, len(q), 3):
            d += " C %.2f %.2f %.2f %.2f %.2f %.2f" % (q[i] + q[i + 1] + q[i + 2])
        return d

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (2 * panel, panel + head, 2 * panel, panel + head),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="18" font-family="sans-serif" font-size="14">%s</text>' % title]
    for ox, control, m, name, colour in ((0, ink_control, ink, "Inkscape", "#1f5fbf"),
                                         (panel, b_control, b, "Bendwise", "#c8102e")):
        if m is not None:
            kept, all_ = corners_kept(m)
            label = "%s: %d segments; larger distance %s; corners %d of %d" % (
                name, m["segments"], g(larger(m)), kept, all_)
            if m["closed"]:
                label += "; seam gap %s" % g(m["seam_gap_rel"], 2)
        else:
            label = name + ": failed"
        out.append('<text x="%d" y="36" font-family="sans-serif" font-size="10" fill="%s">%s</text>'
                   % (ox + 10, colour, label))
        poly = " ".join("%.2f,%.2f" % tx(p, ox) for p in points)
        out.append('<polyline points="%s" fill="none" stroke="#aaaaaa" stroke-width="3"/>' % poly)
        if m is not None:
            out.append('<path d="%s" fill="none" stroke="%s" stroke-width="1.5"/>' % (curve_d(control, ox), colour))
            for c in m["corners"]:
                cx, cy = tx(points[c["index"]], ox)
                ok = c["distance_rel"] <= CORNER_BOUND
                out.append('<circle cx="%.2f" cy="%.2f" r="4" fill="none" stroke="%s" stroke-width="1.5"/>'
                           % (cx, cy, "#1a9e1a" if ok else "#e00000"))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def read_points(path):
    pts = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                pts.append((float(line[0]), float(line[1])))
    return pts


def render_png(svg_path):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        return False
    with open(svg_path) as f:
        head = f.read(400)
    w = int(head.split('width="')[1].split('"')[0])
    h = int(head.split('height="')[1].split('"')[0])
    png = svg_path[:-4] + ".png"
    with tempfile.TemporaryDirectory() as profile:
        r = run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                 "--user-data-dir=" + profile, "--screenshot=" + png, "--window-size=%d,%d" % (w, h),
                 "file://" + os.path.abspath(svg_path)], timeout=120)
    return r.returncode == 0 and os.path.exists(png)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--refhost", default=os.path.join(ROOT, "build", "linux", "refhost", "refhost"))
    parser.add_argument("--plugin", default=os.environ.get("BENDWISE_PLUGIN"),
                        help="the Bendwise module (default: $BENDWISE_PLUGIN, else refhost's own choice)")
    parser.add_argument("--measure", help="measure_curve (default: beside refhost in its build tree)")
    parser.add_argument("--fixtures", default=os.path.join(ROOT, "tests", "shapes", "drawn"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "drawn_shapes.md"))
    parser.add_argument("--also", default="", help="further counts as factors of Inkscape's, e.g. 0.5,2")
    parser.add_argument("--pictures", default=",".join(PICTURES), help="shapes drawn side by side ('' for none)")
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    args.refhost = os.path.abspath(args.refhost)
    if not args.measure:
        build = os.path.dirname(os.path.dirname(args.refhost))
        args.measure = os.path.join(build, "tools", "measure_curve", "measure_curve")
    for tool in (args.refhost, args.measure):
        if not os.access(tool, os.X_OK):
            sys.exit("compare.py: %s is not an executable (build the linux preset, or say where it is)" % tool)
    args.also = [float(f) for f in args.also.split(",") if f.strip()]
    with open(os.path.join(args.fixtures, "manifest.json")) as f:
        shapes = json.load(f)["shapes"]
    missing = [s["name"] for s in shapes if "inkscape_segments" not in s]
    if missing:
        sys.exit("compare.py: no Inkscape curve for %s (run inkscape_simplify.py)" % ", ".join(missing))

    info = run([args.refhost, "info"] + (["--plugin", args.plugin] if args.plugin else [])).stdout.splitlines()
    module = info[0].split(":", 1)[1].strip() if info else "?"
    commit = run(["git", "-C", ROOT, "describe", "--always", "--dirty"]).stdout.strip() or "?"

    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        try:
            results = list(pool.map(lambda s: one_shape(args, s, work), shapes))
        except RuntimeError as e:
            sys.exit("compare.py: %s" % e)

    rows, summary = [], []
    met, ratios, beats, failed, clamped = [], [], [], [], []
    ink_corner_max, ink_gap_max, ink_dist = 0.0, 0.0, []
    why_count = {}
    for shape, ink, runs in results:
        res, b = runs[1.0]
        why = verdict(b, ink)
        for w in why:
            why_count[w] = why_count.get(w, 0) + 1
        ink_kept, ink_all = corners_kept(ink)
        ink_dist.append(larger(ink))
        for c in ink["corners"]:
            ink_corner_max = max(ink_corner_max, c["distance_rel"])
        if ink["closed"]:
            ink_gap_max = max(ink_gap_max, ink["seam_gap_rel"])
        if not why:
            met.append(shape["name"])
        if b is None:
            failed.append(shape["name"])
        else:
            ratios.append((ratio(b, ink), shape["name"]))
            if larger(b) < larger(ink):
                beats.append(shape["name"])
            if res.get("clamped"):
                clamped.append("%s (%s)" % (shape["name"], res["clamped"]))
        gap, kink = seam_text(b)
        if b is None:
            bcells = ["failed", "-", "-", "-", "-", "-", "-", "-"]
        else:
            kept, all_ = corners_kept(b)
            bcells = [str(b["segments"]), g(b["points_to_curve_rel"]), g(b["curve_to_polyline_rel"]),
                      g(ratio(b, ink)), "%d of %d" % (kept, all_), gap, kink, str(b["extra_loops"])]
        rows.append("| %s | %d | %s | %d | %s | %s | %s | %s | %s |" % (
            shape["name"], shape["points"], "yes" if shape["closed"] else "no", shape["inkscape_segments"],
            g(ink["points_to_curve_rel"]), g(ink["curve_to_polyline_rel"]), "%d of %d" % (ink_kept, ink_all),
            " | ".join(bcells), "yes" if not why else ", ".join(why)))

    n = len(results)
    closed_n = sum(1 for s, _, _ in results if s["closed"])
    b_gaps = [(b["seam_gap_rel"], s["name"]) for s, _, r in results for b in [r[1.0][1]] if b and b["closed"]]
    open_seams = sum(1 for v, _ in b_gaps if v > SEAM_GAP_BOUND)
    kinked = sum(1 for s, _, r in results for b in [r[1.0][1]]
                 if b and b["closed"] and not b["seam_is_corner"] and b["seam_kink_deg"] > SEAM_KINK_BOUND)
    b_corners = [corners_kept(r[1.0][1]) for _, _, r in results if r[1.0][1]]
    loops = [s["name"] for s, _, r in results if r[1.0][1] and r[1.0][1]["extra_loops"] > 0]
    ratios.sort()

    lines = ["# Drawn shapes: Bendwise against Inkscape's Simplify", "",
             "Made by `python3 tools/drawn_shapes/compare.py` (tools/drawn_shapes/README.md) with refhost "
             "`%s`, module `%s`, source `%s`. The %d polylines of `tests/shapes/drawn/` (Debian's Adwaita "
             "icons, glyphs of DejaVu and URW fonts, simple polygons: `manifest.json` names each one's source) are "
             "fitted by `refhost fit FILE --segments K` at K, the segment count of Inkscape 1.2's Simplify at its "
             "default threshold, whose curves are kept beside the fixtures."
             % (os.path.relpath(args.refhost, ROOT) if args.refhost.startswith(ROOT) else args.refhost,
                os.path.relpath(module, ROOT) if module.startswith(ROOT) else module, commit, n), "",
             "Every distance is relative to the polyline's extent, the diagonal of its bounding box "
             "(definitions: `tools/measure_curve/curve_measure.h`). p->c: the largest distance of a polyline point "
             "from the curve; c->p: of a curve point from the polyline. Corners: vertices turning more than 45 "
             "degrees, kept when within %g of the curve. Ratio: Bendwise's larger distance over Inkscape's (Inkscape's "
             "taken as at least %g, since it traces a polygon exactly). Seam: a closed shape's gap between the "
             "curve's ends and the kink between its tangents there. Loops: turns the curve makes beyond the "
             "polyline's." % (CORNER_BOUND, RATIO_FLOOR), "",
             "The target, at Inkscape's count: the larger distance at most %g x Inkscape's + %g, every corner kept, "
             "a closed shape's curve closed within %g and smooth within %g degree unless the seam is a corner."
             % (DISTANCE_FACTOR, DISTANCE_SLACK, SEAM_GAP_BOUND, SEAM_KINK_BOUND), "",
             "## Summary", "",
             "- Shapes that meet the target: **%d of %d**%s." % (
                 len(met), n, (" (" + ", ".join(met) + ")") if met and len(met) <= 12 else ""),
             "- Misses by reason (a shape may have several): %s." % (
                 ", ".join("%s %d" % (k, why_count[k]) for k in ("failed", "distance", "corners", "gap", "kink")
                           if k in why_count) or "none"),
             ]
    if ratios:
        lines.append("- Ratio of Bendwise's larger distance to Inkscape's: median %s, best %s (%s), worst %s (%s)."
                     % (g(statistics.median(r for r, _ in ratios)), g(ratios[0][0]), ratios[0][1],
                        g(ratios[-1][0]), ratios[-1][1]))
    lines += [
        "- Bendwise nearer than Inkscape both ways (its larger distance smaller): %d%s." % (
            len(beats), (" (" + ", ".join(beats) + ")") if beats else ""),
        "- Corners kept: Bendwise %d of %d; Inkscape %d of %d (every one within %s of its curve)." % (
            sum(k for k, _ in b_corners), sum(a for _, a in b_corners),
            sum(corners_kept(i)[0] for _, i, _ in results), sum(corners_kept(i)[1] for _, i, _ in results),
            g(ink_corner_max)),
        "- Closed shapes: %d; Bendwise leaves %d open (gap up to %s) and kinks %d smooth seams; Inkscape's "
        "largest gap %s." % (closed_n, open_seams, g(max(b_gaps)[0]) if b_gaps else "-", kinked, g(ink_gap_max)),
        "- Inkscape's larger distance: %s to %s of the extent." % (g(min(ink_dist)), g(max(ink_dist))),
        "- Failed fits (refhost exit 1): %d%s." % (len(failed), (" (" + ", ".join(failed) + ")") if failed else ""),
        "- Curves with loops the polyline does not make: %d%s." % (len(loops), (" (" + ", ".join(loops) + ")")
                                                                  if loops else ""),
        "- Counts clamped below Inkscape's: %d%s." % (len(clamped), (": " + "; ".join(clamped)) if clamped else ""),
        "", "## Per shape, at Inkscape's count", "",
        "| shape | points | closed | K | Inkscape p->c | c->p | corners | Bendwise segments | p->c | c->p | ratio "
        "| corners | seam gap | seam kink | loops | meets |",
        "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    lines += rows

    for factor in args.also:
        lines += ["", "## At %g x Inkscape's count" % factor, "",
                  "Ratio: to Inkscape's distance at its own count.", "",
                  "| shape | count | Bendwise segments | p->c | c->p | ratio | corners | seam gap | seam kink | loops |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for shape, ink, runs in results:
            res, b = runs[factor]
            if b is None:
                lines.append("| %s | %d | failed | | | | | | | |" % (shape["name"], res["asked"]))
                continue
            gap, kink = seam_text(b)
            kept, all_ = corners_kept(b)
            lines.append("| %s | %d | %d | %s | %s | %s | %d of %d | %s | %s | %d |" % (
                shape["name"], res["asked"], b["segments"], g(b["points_to_curve_rel"]),
                g(b["curve_to_polyline_rel"]), g(ratio(b, ink)), kept, all_, gap, kink, b["extra_loops"]))

    failures = [(s["name"], r[1.0][0]["stderr"] or r[1.0][0]["line"]) for s, _, r in results if r[1.0][1] is None]
    failures += [("%s at %d" % (s["name"], r[f][0]["asked"]), r[f][0]["stderr"] or r[f][0]["line"])
                 for f in args.also for s, _, r in results if r[f][1] is None]
    if failures:
        lines += ["", "## Failed fits", "", "At Inkscape's count unless a count is given; refhost's reason.", ""]
        lines += ["- %s: %s" % (name, text.splitlines()[0] if text else "exit 1") for name, text in failures]

    pictures = [p for p in args.pictures.split(",") if p]
    if pictures:
        folder = os.path.splitext(args.out)[0]
        os.makedirs(folder, exist_ok=True)
        lines += ["", "## Pictures", "",
                  "Grey: the polyline. Blue: Inkscape's curve (left). Red: Bendwise's (right). Circles: corners, "
                  "green when kept, red when not.", ""]
        by_name = {s["name"]: (s, i, r) for s, i, r in results}
        for name in pictures:
            if name not in by_name:
                sys.exit("compare.py: no shape %s" % name)
            shape, ink, runs = by_name[name]
            res, b = runs[1.0]
            with open(os.path.join(args.fixtures, shape["inkscape_curve"])) as f:
                ink_control = json.load(f)["control_points"]
            svg = os.path.join(folder, name + ".svg")
            picture(svg, shape, read_points(os.path.join(args.fixtures, shape["file"])), ink_control, ink,
                    res.get("control"), b, "%s (%d points) at %d segments" % (name, shape["points"],
                                                                              shape["inkscape_segments"]))
            rel = os.path.relpath(svg, os.path.dirname(os.path.abspath(args.out)))
            if render_png(svg):
                lines.append("![%s](%s)" % (name, rel[:-4] + ".png"))
            else:
                lines.append("- [%s](%s)" % (name, rel))
            lines.append("")
    with open(args.out, "w") as f:
        f.write("\n".join(lines).rstrip() + "\n")
    print("%s: %d of %d shapes meet the target" % (args.out, len(met), n), file=sys.stderr)


if __name__ == "__main__":
    main()
