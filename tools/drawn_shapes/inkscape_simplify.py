#!/usr/bin/python3
"""Runs Inkscape's Simplify on every drawn-shape fixture and keeps its curves.

Each fixture (tests/shapes/drawn/manifest.json) is written as an SVG path of
straight segments (a closed shape ends with Z instead of repeating its first
point), in the fixture's own coordinates: no y negation, no transform. Debian's
`inkscape` runs headless on it with a fresh profile, so that its preferences
are the defaults (Simplify's threshold 0.002, which Inkscape scales by the
size of the selection):

    inkscape --actions="select-all:all;path-simplify;export-filename:OUT;export-plain-svg;export-do" IN.svg

and the path it writes is read back as cubic Bezier segments (a straight
piece becomes a cubic with its handles at the thirds). Its segment count (the
node count of an open path less one, of a closed path the node count) goes
into the manifest as inkscape_segments, the curve into inkscape/NAME.json as
its control points P0, O0, I1, P1, ... (3 * segments + 1 points).

Needs inkscape (apt-get install inkscape; only for making these fixtures, not
for the tests) and fontTools (python3-fonttools) under /usr/bin/python3.

    /usr/bin/python3 tools/drawn_shapes/inkscape_simplify.py [--fixtures tests/shapes/drawn] [--jobs 6]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

from fontTools.misc import etree
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.svgLib.path import parse_path
from fontTools.svgLib.path.shapes import PathBuilder

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_polyline(path):
    points = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                points.append((float(line[0]), float(line[1])))
    return points


def path_svg(points, closed):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    pad = 0.05 * max(max(xs) - min(xs), max(ys) - min(ys))
    x0, y0 = min(xs) - pad, min(ys) - pad
    w, h = max(xs) - min(xs) + 2 * pad, max(ys) - min(ys) + 2 * pad
    body = points[:-1] if closed else points
    d = "M " + " L ".join("%r %r" % p for p in body) + (" Z" if closed else "")
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%r" height="%r" viewBox="%r %r %r %r">\n'
            '<path id="shape" d="%s" fill="none" stroke="black" stroke-width="%r"/>\n</svg>\n'
            % (w, h, x0, y0, w, h, d, w / 500))


def read_curve(svg_path):
    """The one subpath Inkscape wrote, as cubic control points, and its d."""
    root = etree.parse(svg_path).getroot()
    builder = PathBuilder()
    for el in root.iter():
        builder.add_path_from_element(el)
    if len(builder.paths) != 1:
        raise ValueError("%s: %d paths" % (svg_path, len(builder.paths)))
    pen = RecordingPen()
    transform = builder.transforms[0]
    parse_path(builder.paths[0], TransformPen(pen, transform) if transform else pen)
    control = []
    closed = False
    for op, args in pen.value:
        if op == "moveTo":
            if control:
                raise ValueError("%s: more than one subpath" % svg_path)
            control.append(args[0])
        elif op == "lineTo":
            p0, p3 = control[-1], args[0]
            control += [(p0[0] + (p3[0] - p0[0]) / 3, p0[1] + (p3[1] - p0[1]) / 3),
                        (p0[0] + 2 * (p3[0] - p0[0]) / 3, p0[1] + 2 * (p3[1] - p0[1]) / 3), p3]
        elif op == "curveTo":
            control += list(args)
        elif op == "closePath":
            closed = True
            p0, p3 = control[-1], control[0]
            if p0 != p3:  # Z draws a straight closing piece
                control += [(p0[0] + (p3[0] - p0[0]) / 3, p0[1] + (p3[1] - p0[1]) / 3),
                            (p0[0] + 2 * (p3[0] - p0[0]) / 3, p0[1] + 2 * (p3[1] - p0[1]) / 3), p3]
        elif op == "endPath":
            pass
        else:
            raise ValueError("%s: unexpected %s" % (svg_path, op))
    return control, closed, builder.paths[0]


def simplify(fixtures, shape, work):
    points = read_polyline(os.path.join(fixtures, shape["file"]))
    src = os.path.join(work, shape["name"] + ".svg")
    out = os.path.join(work, shape["name"] + ".simplified.svg")
    with open(src, "w") as f:
        f.write(path_svg(points, shape["closed"]))
    profile = os.path.join(work, "profile-" + shape["name"])
    os.makedirs(profile, exist_ok=True)
    env = dict(os.environ, INKSCAPE_PROFILE_DIR=profile)
    subprocess.run(["inkscape", "--actions=select-all:all;path-simplify;export-filename:%s;export-plain-svg;"
                    "export-do" % out, src], check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    control, closed, d = read_curve(out)
    return control, closed, d


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--fixtures", default=os.path.join(ROOT, "tests", "shapes", "drawn"))
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    manifest_path = os.path.join(args.fixtures, "manifest.json")
    with open(manifest_path) as f:
        manifest = json.load(f)
    version = subprocess.run(["inkscape", "--version"], capture_output=True, text=True).stdout.strip()
    os.makedirs(os.path.join(args.fixtures, "inkscape"), exist_ok=True)
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda s: simplify(args.fixtures, s, work), manifest["shapes"]))
    for shape, (control, closed, d) in zip(manifest["shapes"], results):
        segments = (len(control) - 1) // 3
        name = os.path.join("inkscape", shape["name"] + ".json")
        with open(os.path.join(args.fixtures, name), "w") as f:
            json.dump({"tool": version, "action": "path-simplify at the default threshold", "closed": closed,
                       "segments": segments, "d": d, "control_points": [list(p) for p in control]}, f)
            f.write("\n")
        shape["inkscape_segments"] = segments
        shape["inkscape_curve"] = name
        print("%-24s %4d points -> %3d segments%s" % (shape["name"], shape["points"], segments,
                                                     " (closed)" if closed else ""), file=sys.stderr)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
