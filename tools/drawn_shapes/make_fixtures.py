#!/usr/bin/python3
"""Makes the drawn-shape fixtures of tests/shapes/drawn/ from Debian packages.

Every shape comes from something drawn by other people and shipped by Debian:
  - subpaths of Adwaita's symbolic icons (adwaita-icon-theme, 16-unit icons);
  - glyph outlines of DejaVu Serif and DejaVu Sans Bold (fonts-dejavu-core,
    quadratic TrueType outlines) and of C059 Roman and Nimbus Sans Bold
    (fonts-urw-base35, cubic CFF outlines);
  - simple polygons given by their geometry (rectangle, triangle, star,
    L-shape, slot, rounded rectangle, a folder's outline with its tab).

Curves are flattened as an export tool does: each quadratic or cubic piece
becomes short chords whose count follows Wang's bound for a flatness tolerance
(0.00025 of the icon's or the font's em size), while straight edges stay bare,
only their two end points. A closed outline repeats its first point as its
last; an open shape does not. Each shape is one polyline text file (`x y` a
line, as refhost reads it) with a comment naming its source, and
manifest.json lists them all. Inkscape's results (inkscape_simplify.py) are
kept in the manifest for every shape whose file is unchanged.

Needs fontTools (python3-fonttools, imported by the system's /usr/bin/python3).

    /usr/bin/python3 tools/drawn_shapes/make_fixtures.py [--out tests/shapes/drawn]
"""
import argparse
import json
import math
import os
import sys

from fontTools.misc import etree
from fontTools.pens.basePen import BasePen
from fontTools.pens.transformPen import TransformPen
from fontTools.svgLib.path import parse_path
from fontTools.svgLib.path.shapes import PathBuilder
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICONS = "/usr/share/icons/Adwaita/scalable"
DEJAVU = "/usr/share/fonts/truetype/dejavu"
URW = "/usr/share/fonts/opentype/urw-base35"
FLATNESS = 0.00025  # of the icon's size or the font's em


class FlattenPen(BasePen):
    """Collects contours as polylines: curves as chords, lines as their ends."""

    def __init__(self, tolerance):
        super().__init__(glyphSet=None)
        self.tolerance = tolerance
        self.contours = []  # each: {"points": [...], "closed": bool}

    def _moveTo(self, p):
        self.contours.append({"points": [tuple(p)], "closed": False})

    def _lineTo(self, p):
        self.contours[-1]["points"].append(tuple(p))

    def _flatten(self, *controls):
        """The Bezier piece from the current point through controls (degree
        2 or 3) as n chords, n by Wang's bound: n chords keep a degree-d
        piece within tol of them when n >= sqrt(d (d - 1) / 8 * M / tol), M
        the largest second difference of its control points."""
        p = (self._getCurrentPoint(),) + controls
        d = len(p) - 1
        m = max(math.hypot(p[i][0] - 2 * p[i + 1][0] + p[i + 2][0], p[i][1] - 2 * p[i + 1][1] + p[i + 2][1])
                for i in range(d - 1))
        n = max(1, int(math.ceil(math.sqrt(d * (d - 1) / 8.0 * m / self.tolerance))))
        weights = [math.comb(d, i) for i in range(d + 1)]
        pts = self.contours[-1]["points"]
        for j in range(1, n + 1):
            t = j / n
            s = 1 - t
            # Bernstein weights, each a product from the left (s s t, not s t s).
            b = []
            for i in range(d + 1):
                w = weights[i]
                for _ in range(d - i):
                    w = w * s
                for _ in range(i):
                    w = w * t
                b.append(w)
            x, y = b[0] * p[0][0], b[0] * p[0][1]
            for i in range(1, d + 1):
                x, y = x + b[i] * p[i][0], y + b[i] * p[i][1]
            pts.append((x, y))
        pts[-1] = tuple(p[-1])

    def _qCurveToOne(self, p1, p2):
        self._flatten(p1, p2)

    def _curveToOne(self, p1, p2, p3):
        self._flatten(p1, p2, p3)

    def _closePath(self):
        c = self.contours[-1]
        c["closed"] = True
        if c["points"][-1] != c["points"][0]:
            c["points"].append(c["points"][0])

    def _endPath(self):
        pass


def icon_contours(relpath):
    """Every subpath of every path of an icon, flattened, transforms applied."""
    root = etree.parse(os.path.join(ICONS, relpath)).getroot()
    builder = PathBuilder()
    for el in root.iter():
        builder.add_path_from_element(el)
    pen = FlattenPen(FLATNESS * 16)
    for d, transform in zip(builder.paths, builder.transforms):
        parse_path(d, TransformPen(pen, transform) if transform else pen)
    # Icons end paths with "z m 0 0": a subpath of one point, not a shape.
    return [c for c in pen.contours if len(c["points"]) >= 4]


def glyph_contours(font_path, char):
    font = TTFont(font_path)
    name = font.getBestCmap()[ord(char)]
    em = font["head"].unitsPerEm
    pen = FlattenPen(FLATNESS * em)
    font.getGlyphSet()[name].draw(pen)
    return pen.contours


def largest_first(contours):
    """Contours ordered by the area of their bounding box, largest first."""
    def box_area(c):
        xs = [p[0] for p in c["points"]]
        ys = [p[1] for p in c["points"]]
        return (max(xs) - min(xs)) * (max(ys) - min(ys))
    return sorted(contours, key=box_area, reverse=True)


def cut_open(points, start_fraction, keep_fraction):
    """An open piece of a closed outline: from the point at start_fraction of
    its points, keep_fraction of them."""
    ring = points[:-1]
    n = len(ring)
    start = int(start_fraction * n)
    count = max(4, int(keep_fraction * n))
    return [ring[(start + i) % n] for i in range(count)]


def reshaped(contour, cut=None, offset=None, repeat=None):
    """A contour's points as a fixture takes them, and whether they are
    closed: cut open (cut_open's fractions), moved by offset, every
    repeat-th point written twice."""
    pts, closed = contour["points"], contour["closed"]
    if cut is not None:
        pts, closed = cut_open(pts, *cut), False
    if offset is not None:
        dx, dy = offset
        pts = [(x + dx, y + dy) for x, y in pts]
    if repeat is not None:
        k = repeat
        pts = [q for i, p in enumerate(pts) for q in ([p, p] if i % k == k // 2 and 0 < i < len(pts) - 1 else [p])]
    return pts, closed


def arc(cx, cy, r, a0, a1, chords):
    return [(cx + r * math.cos(a0 + (a1 - a0) * i / chords), cy + r * math.sin(a0 + (a1 - a0) * i / chords))
            for i in range(chords + 1)]


def polygons():
    """(name, source, closed, points) of the simple polygons."""
    out = []
    rect = [(0, 0), (80, 0), (80, 60), (0, 60), (0, 0)]
    out.append(("rectangle", "polygon: 80 x 60 rectangle, 5 points", True, rect))
    out.append(("rectangle_far", "polygon: 80 x 60 rectangle at (25000, -12000)", True,
                [(x + 25000, y - 12000) for x, y in rect]))
    out.append(("triangle", "polygon: triangle 100 wide, 70 high", True, [(0, 0), (100, 0), (40, 70), (0, 0)]))
    star = []
    for i in range(10):
        r = 50 if i % 2 == 0 else 20
        a = math.pi / 2 + i * math.pi / 5
        star.append((r * math.cos(a), r * math.sin(a)))
    out.append(("star", "polygon: five-pointed star, radii 50 and 20, 11 points", True, star + [star[0]]))
    out.append(("l_shape", "polygon: L-shape 60 x 80, arms 20 wide", True,
                [(0, 0), (60, 0), (60, 20), (20, 20), (20, 80), (0, 80), (0, 0)]))
    slot = arc(100, 20, 20, -math.pi / 2, math.pi / 2, 16) + arc(0, 20, 20, math.pi / 2, 3 * math.pi / 2, 16)
    out.append(("slot", "polygon: slot 140 x 40 (two half circles of 16 chords, bare straight edges)", True,
                slot + [slot[0]]))
    rr = (arc(105, 15, 15, -math.pi / 2, 0, 8) + arc(105, 65, 15, 0, math.pi / 2, 8) +
          arc(15, 65, 15, math.pi / 2, math.pi, 8) + arc(15, 15, 15, math.pi, 3 * math.pi / 2, 8))
    out.append(("rounded_rectangle", "polygon: 120 x 80 rectangle, corners of radius 15 in 8 chords", True,
                rr + [rr[0]]))
    out.append(("folder_tab", "polygon: folder outline 100 x 70 with a slanted tab", True,
                [(0, 0), (100, 0), (100, 60), (45, 60), (38, 70), (0, 70), (0, 0)]))
    hexagon = []
    for i in range(6):
        a = i * math.pi / 3
        p = (40 * math.cos(a), 40 * math.sin(a))
        hexagon += [p, p]  # every vertex twice, as a careless export writes it
    out.append(("hexagon_repeated", "polygon: hexagon of radius 40, every vertex repeated", True,
                hexagon + [hexagon[0]]))
    out.append(("u_shape_open", "polygon: open U, three edges of an 80 x 60 rectangle", False,
                [(0, 60), (0, 0), (80, 0), (80, 60)]))
    out.append(("stairs_open", "polygon: open staircase of four steps 10 x 10", False,
                [(0, 0), (10, 0), (10, 10), (20, 10), (20, 20), (30, 20), (30, 30), (40, 30), (40, 40)]))
    half_slot = [(0, 0), (100, 0)] + arc(100, 20, 20, -math.pi / 2, math.pi / 2, 16)[1:] + [(0, 40)]
    out.append(("slot_half_open", "polygon: open half of a slot (straight edge, half circle, straight edge)", False,
                half_slot))
    return out


def icons():
    out = []
    def pick(name, relpath, index, note, **kw):
        pts, closed = reshaped(largest_first(icon_contours(relpath))[index], **kw)
        out.append((name, "adwaita-icon-theme %s: %s" % (relpath, note), closed, pts))
    pick("icon_folder_outer", "places/folder-symbolic.svg", 0, "outer outline")
    pick("icon_folder_inner", "places/folder-symbolic.svg", 1, "inner outline")
    pick("icon_folder_bar", "places/folder-symbolic.svg", 2, "the tab's bar")
    pick("icon_trash_body", "places/user-trash-symbolic.svg", 0, "body")
    pick("icon_trash_lid", "places/user-trash-symbolic.svg", 1, "lid")
    pick("icon_trash_handle", "places/user-trash-symbolic.svg", 2, "handle")
    pick("icon_trash_slot", "places/user-trash-symbolic.svg", 3, "one of the slots")
    pick("icon_trash_body_open", "places/user-trash-symbolic.svg", 0, "body, cut open", cut=(0.2, 0.6))
    pick("icon_home", "places/user-home-symbolic.svg", 0, "outline")
    pick("icon_heart", "emblems/emblem-favorite-symbolic.svg", 0, "heart")
    pick("icon_heart_far", "emblems/emblem-favorite-symbolic.svg", 0, "heart at (3000, -2000)",
         offset=(3000, -2000))
    pick("icon_heart_open", "emblems/emblem-favorite-symbolic.svg", 0, "heart, cut open", cut=(0.5, 0.5))
    pick("icon_camera_body", "devices/camera-photo-symbolic.svg", 0, "body")
    pick("icon_camera_lens", "devices/camera-photo-symbolic.svg", 2, "lens ring")
    pick("icon_bookmark", "places/user-bookmarks-symbolic.svg", 0, "outline")
    pick("icon_mouse", "devices/input-mouse-symbolic.svg", 0, "outer outline")
    pick("icon_cloud", "status/weather-overcast-symbolic.svg", 0, "cloud")
    pick("icon_scissors_blade", "actions/edit-cut-symbolic.svg", 0, "largest subpath")
    # The one subpath of the theme's symbolic icons that is open in its path data.
    contours = [c for c in icon_contours("legacy/web-browser-symbolic.svg") if not c["closed"]]
    out.append(("icon_browser_open", "adwaita-icon-theme legacy/web-browser-symbolic.svg: open subpath", False,
                contours[0]["points"]))
    return out


def glyphs():
    out = []
    serif = os.path.join(DEJAVU, "DejaVuSerif.ttf")
    sans_bold = os.path.join(DEJAVU, "DejaVuSans-Bold.ttf")
    c059 = os.path.join(URW, "C059-Roman.otf")
    nimbus_bold = os.path.join(URW, "NimbusSans-Bold.otf")
    packages = {serif: "fonts-dejavu-core DejaVuSerif", sans_bold: "fonts-dejavu-core DejaVuSans-Bold",
                c059: "fonts-urw-base35 C059-Roman", nimbus_bold: "fonts-urw-base35 NimbusSans-Bold"}
    def pick(name, font, char, index, note, **kw):
        pts, closed = reshaped(largest_first(glyph_contours(font, char))[index], **kw)
        out.append((name, "%s '%s': %s" % (packages[font], char, note), closed, pts))
    pick("serif_S", serif, "S", 0, "outline")
    pick("serif_B", serif, "B", 0, "outer outline")
    pick("serif_B_counter", serif, "B", 1, "larger counter")
    pick("serif_a", serif, "a", 0, "outer outline")
    pick("serif_e_counter", serif, "e", 1, "counter")
    pick("serif_f", serif, "f", 0, "outline")
    pick("serif_C_open", serif, "C", 0, "outline cut open", cut=(0.1, 0.7))
    pick("sansbold_M", sans_bold, "M", 0, "outline")
    pick("sansbold_R", sans_bold, "R", 0, "outer outline")
    pick("sansbold_k", sans_bold, "k", 0, "outline")
    pick("sansbold_3", sans_bold, "3", 0, "outline")
    pick("sansbold_e_counter", sans_bold, "e", 1, "counter")
    pick("sansbold_s_repeated", sans_bold, "s", 0, "outline, every 7th point repeated", repeat=7)
    pick("c059_Q", c059, "Q", 0, "outer outline")
    pick("c059_E", c059, "E", 0, "outline")
    pick("c059_a", c059, "a", 0, "outer outline")
    pick("c059_g", c059, "g", 0, "outer outline")
    pick("c059_ampersand", c059, "&", 0, "outer outline")
    pick("c059_R_far", c059, "R", 0, "outer outline at (100000, 50000)", offset=(100000, 50000))
    pick("c059_S_open", c059, "S", 0, "outline cut open", cut=(0.3, 0.5))
    pick("nimbusbold_G", nimbus_bold, "G", 0, "outline")
    pick("nimbusbold_5", nimbus_bold, "5", 0, "outline")
    pick("nimbusbold_W", nimbus_bold, "W", 0, "outline")
    pick("nimbusbold_O_open", nimbus_bold, "O", 0, "outer outline cut open", cut=(0.0, 0.55))
    return out


def number(v):
    text = "%.10g" % v
    return "0" if text == "-0" else text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "tests", "shapes", "drawn"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    manifest_path = os.path.join(args.out, "manifest.json")
    old = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            old = {s["name"]: s for s in json.load(f)["shapes"]}
    shapes = []
    for name, source, closed, points in polygons() + icons() + glyphs():
        if closed:
            assert points[0] == points[-1], name
        text = "# %s: %s\n" % (name, source) + "".join("%s %s\n" % (number(x), number(y)) for x, y in points)
        path = os.path.join(args.out, name + ".txt")
        unchanged = os.path.exists(path) and open(path).read() == text
        with open(path, "w") as f:
            f.write(text)
        entry = {"name": name, "file": name + ".txt", "source": source, "closed": closed, "points": len(points)}
        if unchanged and name in old:
            for key in ("inkscape_segments", "inkscape_curve"):
                if key in old[name]:
                    entry[key] = old[name][key]
        shapes.append(entry)
    with open(manifest_path, "w") as f:
        json.dump({"about": "Drawn polylines; made by tools/drawn_shapes/make_fixtures.py, "
                            "Inkscape's Simplify by tools/drawn_shapes/inkscape_simplify.py",
                   "shapes": shapes}, f, indent=1)
        f.write("\n")
    print("%d shapes in %s" % (len(shapes), args.out), file=sys.stderr)


if __name__ == "__main__":
    main()
