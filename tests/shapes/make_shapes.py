#!/usr/bin/python3
"""Writes the real-shaped polylines of tests/shapes/ (one point a line, "x y" or
"x y z", every number the exact value of a 32-bit float).

The shapes are the kinds of line a user selects, with the features that make a
least-squares fit hard:
- glyph outlines from DejaVu (Debian's fonts-dejavu-core, read with
  python3-fonttools), flattened as an export tool does it: a straight edge
  carries only its end points, a curved piece a few points, the closing point is
  repeated, and one exporter style repeats every join, giving runs of equal
  points;
- the ECG recording that SciPy ships (scipy.misc.electrocardiogram, 360 Hz),
  drawn as on ECG paper (25 mm/s, 10 mm/mV): flat stretches of short chords and
  spikes of long ones; and a 3D curve made from it by delay embedding;
- synthetic shapes: long bare edges, repeated points, spiky signals with uneven
  chords, a smooth spiral and helix (the fit is good there), and a small
  parabola far from the origin.

Usage: make_shapes.py [OUTDIR]   (default: the folder of this script)
Run it with the interpreter that has SciPy and fontTools (/usr/bin/python3).
"""
import os
import sys

import numpy as np

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def f32(a):
    return np.asarray(a, dtype=np.float64).astype(np.float32)


def write(outdir, name, pts, comment):
    p = f32(pts)
    assert np.all(np.isfinite(p)), name
    path = os.path.join(outdir, name + ".txt")
    with open(path, "w") as f:
        for line in comment.strip().split("\n"):
            f.write("# " + line + "\n")
        f.write(f"# {len(p)} points\n")
        for row in p:
            # repr of a float32 widened to float64 is the shortest text that
            # reads back to the same 32-bit value
            f.write(" ".join(repr(float(np.float32(v))) for v in row) + "\n")
    return len(p)


# --- glyph outlines -------------------------------------------------------

def glyph_contours(font_file, char):
    from fontTools.ttLib import TTFont
    font = TTFont(os.path.join(FONT_DIR, font_file))
    name = font.getBestCmap()[ord(char)]
    glyf = font["glyf"]
    g = glyf[name]
    coords, ends, flags = g.getCoordinates(glyf)
    out, start = [], 0
    for end in ends:
        pts = [(float(x), float(y)) for x, y in coords[start:end + 1]]
        on = [bool(fl & 1) for fl in flags[start:end + 1]]
        out.append((pts, on))
        start = end + 1
    return out


def quadratic_pieces(pts, on):
    """The contour as a list of pieces: ('line', a, b) or ('quad', a, c, b),
    with TrueType's implied on-curve points between two off-curve points."""
    n = len(pts)
    # start at an on-curve point
    s = next(i for i in range(n) if on[i])
    seq = [(pts[(s + i) % n], on[(s + i) % n]) for i in range(n)] + [(pts[s], True)]
    pieces = []
    cur = seq[0][0]
    ctrl = None
    for p, is_on in seq[1:]:
        if is_on:
            pieces.append(("line", cur, p) if ctrl is None else ("quad", cur, ctrl, p))
            cur, ctrl = p, None
        elif ctrl is None:
            ctrl = p
        else:
            mid = ((ctrl[0] + p[0]) / 2, (ctrl[1] + p[1]) / 2)
            pieces.append(("quad", cur, ctrl, mid))
            cur, ctrl = mid, p
    return pieces


def flatten(pieces, per_curve, repeat_joins):
    """An exporter's polyline: the start point, then for a straight edge only
    its end point, for a curved piece per_curve points ending at its end point.
    repeat_joins: the exporter writes every curved piece whole, start point
    included, so each join is written twice. The last point is the start
    point again (the closing point repeated)."""
    out = [pieces[0][1]]
    for pc in pieces:
        if pc[0] == "line":
            if pc[2] != out[-1] or repeat_joins:
                out.append(pc[2])
            continue
        a, c, b = np.array(pc[1]), np.array(pc[2]), np.array(pc[3])
        if repeat_joins:
            out.append(tuple(a))
        for k in range(1, per_curve + 1):
            t = k / per_curve
            q = (1 - t) ** 2 * a + 2 * (1 - t) * t * c + t * t * b
            out.append(tuple(q))
    return np.array(out)


def glyph(font_file, char, contour, per_curve, repeat_joins=False):
    pts, on = glyph_contours(font_file, char)[contour]
    return flatten(quadratic_pieces(pts, on), per_curve, repeat_joins)


# --- ECG -------------------------------------------------------------------

def ecg():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        from scipy.misc import electrocardiogram
        return electrocardiogram()


def ecg_paper(v, start, count):
    """25 mm per second, 10 mm per millivolt, 360 samples a second."""
    i = np.arange(start, start + count)
    return np.column_stack([25.0 * (i - start) / 360.0, 10.0 * v[i]])


# --- synthetic ---------------------------------------------------------------

def rounded_rectangle(w, h, r, per_corner):
    """Long straight edges carrying only their end points; each corner a
    quarter circle of per_corner points; the closing point repeated."""
    out = []
    corners = [(w - r, r, -90), (w - r, h - r, 0), (r, h - r, 90), (r, r, 180)]
    for cx, cy, a0 in corners:
        for k in range(per_corner + 1):
            a = np.radians(a0 + 90.0 * k / per_corner)
            out.append((cx + r * np.cos(a), cy + r * np.sin(a)))
    out.append(out[0])
    return np.array(out)


def star(points, r_out, r_in):
    """A star polygon: corners only, every edge bare."""
    out = []
    for k in range(2 * points):
        a = np.pi / 2 + np.pi * k / points
        r = r_out if k % 2 == 0 else r_in
        out.append((r * np.cos(a), r * np.sin(a)))
    out.append(out[0])
    return np.array(out)


def repeated_sine(rng):
    """A sine wave whose points come in runs of 1 to 4 equal points, with a
    run at each end (parameter 0 and 1 repeated)."""
    x = np.linspace(0.0, 40.0, 90)
    base = np.column_stack([x, 6.0 * np.sin(x / 5.0)])
    runs = rng.integers(1, 5, size=len(base))
    runs[0], runs[-1] = 4, 3
    return np.repeat(base, runs, axis=0)


def spikes(rng):
    """A flat, slightly noisy baseline of short chords, broken every 40
    samples by a spike of three samples 40 units high: uneven chords."""
    out = []
    for i in range(400):
        y = 0.2 * rng.standard_normal()
        if i % 40 == 20:
            y = 40.0
        elif i % 40 in (19, 21):
            y = 12.0
        out.append((0.5 * i, y))
    return np.array(out)


def spiral(n):
    t = np.linspace(0.0, 4 * np.pi, n)
    r = 10.0 + 6.0 * t
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def helix(n):
    t = np.linspace(0.0, 6 * np.pi, n)
    return np.column_stack([20 * np.cos(t), 20 * np.sin(t), 4.0 * t])


def parabola(offset, n=41):
    """The 1.4-unit parabola y = x^2, x in [0, 1], moved by (offset, offset)."""
    x = np.linspace(0.0, 1.0, n)
    return np.column_stack([x + offset, x * x + offset])


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    rng = np.random.default_rng(20240613)
    v = ecg()
    shapes = [
        ("glyph_sans_S", glyph("DejaVuSans.ttf", "S", 0, 3),
         "DejaVu Sans 'S' outline, 3 points per curved piece, closing point repeated"),
        ("glyph_sans_R", glyph("DejaVuSans.ttf", "R", 0, 4),
         "DejaVu Sans 'R' outer outline: long straight edges with only their end points"),
        ("glyph_sans_B_joins", glyph("DejaVuSans.ttf", "B", 0, 4, repeat_joins=True),
         "DejaVu Sans 'B' outer outline, every join written twice (runs of equal points)"),
        ("glyph_serif_g", glyph("DejaVuSerif.ttf", "g", 0, 6),
         "DejaVu Serif 'g' outer outline, 6 points per curved piece"),
        ("glyph_sans_ampersand", glyph("DejaVuSans-Bold.ttf", "&", 0, 8, repeat_joins=True),
         "DejaVu Sans Bold '&' outline, 8 points per curved piece, joins repeated"),
        ("glyph_sans_E", glyph("DejaVuSans.ttf", "E", 0, 3),
         "DejaVu Sans 'E': corners only, every edge bare"),
        ("ecg_300", ecg_paper(v, 1000, 300),
         "scipy.misc.electrocardiogram samples 1000-1299 (360 Hz) at 25 mm/s, 10 mm/mV"),
        ("ecg_1000", ecg_paper(v, 20000, 1000),
         "scipy.misc.electrocardiogram samples 20000-20999 (360 Hz) at 25 mm/s, 10 mm/mV"),
        ("ecg_3000", ecg_paper(v, 50000, 3000),
         "scipy.misc.electrocardiogram samples 50000-52999 (360 Hz) at 25 mm/s, 10 mm/mV"),
        ("ecg_3d_600", np.column_stack([ecg_paper(v, 70000, 600), 10.0 * v[70000 - 18:70600 - 18]]),
         "3D: x = 25 mm/s time, y = 10 mm/mV ECG, z = the ECG 50 ms earlier (delay embedding)"),
        ("rounded_rectangle", rounded_rectangle(200.0, 100.0, 10.0, 4),
         "200 x 100 rectangle, corner radius 10 with 5 points a corner, bare edges, closed"),
        ("slot", rounded_rectangle(400.0, 60.0, 30.0, 12),
         "400 x 60 slot: two long bare edges, two half circles of 13 points each, closed"),
        ("star", star(7, 100.0, 40.0), "seven-pointed star polygon: corners only, closed"),
        ("repeated_sine", repeated_sine(rng), "sine wave in runs of 1 to 4 equal points, runs at both ends"),
        ("spikes", spikes(rng), "noisy baseline of short chords with a spike of 40 every 40 samples"),
        ("spiral", spiral(200), "Archimedean spiral, 200 points evenly in angle: a smooth, well-sampled line"),
        ("helix_3d", helix(150), "helix of radius 20, three turns, 150 points"),
        ("glyph_sans_R_far", glyph("DejaVuSans.ttf", "R", 0, 4) + 1.0e5,
         "the 'R' outline moved by (1e5, 1e5)"),
    ]
    for offset in (0.0, 1e3, 1e4, 1e5, 1e6):
        tag = "0" if offset == 0 else f"1e{int(round(np.log10(offset)))}"
        shapes.append((f"parabola_at_{tag}", parabola(offset),
                       f"y = x^2 for x in [0, 1], 41 points, moved by ({offset:g}, {offset:g})"))
    for name, pts, comment in shapes:
        n = write(outdir, name, pts, comment)
        print(f"{name}: {n} points")


if __name__ == "__main__":
    main()
