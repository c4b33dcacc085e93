"""The Windows reference host and the Linux one give the same bytes.

Writes a set of sample polylines (text, OBJ with several lines, a scene
document with shape and parent matrices), runs `refhost fit` on them with
several segment counts in both languages, once with the Linux program and its
bendwise.so and once with refhost.exe and bendwise.dll under Wine, and
compares every output file (scene document, OBJ samples, SVG picture) byte for
byte, and the run's standard output and exit status. Every float of the
geometry passes through the documents with all its bits, so equal bytes mean
equal results.

Usage: same_output.py --emulator WINE_RUN LINUX_REFHOST LINUX_MODULE WINDOWS_REFHOST WINDOWS_MODULE
Exit status 77 (skipped) when the Linux build is not there to compare with.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile


def write_samples(folder):
    rnd = random.Random(20261222)
    files = {}

    def polyline(name, points, sep=" "):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("# sample\n")
            for p in points:
                f.write(sep.join(repr(float(c)) for c in p) + "\n")
        files[name] = path

    polyline("wave.txt", [(i * 0.37, math.sin(i * 0.37) * 2.5) for i in range(40)])
    polyline("spiral.xyz", [(math.cos(t) * t, math.sin(t) * t, t * 0.3) for t in (k * 0.21 for k in range(60))], ",")
    polyline("noisy.txt", [(i, rnd.gauss(0.0, 1.0), rnd.gauss(0.0, 0.1)) for i in range(25)])
    # Far from the origin and tiny steps: where single-precision rounding shows.
    polyline("far.txt", [(1.0e5 + i * 1.0e-2, -3.0e4 + math.cos(i) * 1.0e-2, 7.0) for i in range(30)])
    # Repeated points and a straight run: equal parameters, a degenerate stretch.
    polyline("repeats.txt", [(0, 0), (0, 0), (1, 1), (1, 1), (2, 0), (3, 0), (4, 0), (5, 0), (5, 0), (6, 2)])
    polyline("minimal.txt", [(0, 0), (1, 2), (3, 2), (4, 0)])
    polyline("circle.txt", [(math.cos(k * math.pi / 18), math.sin(k * math.pi / 18)) for k in range(37)])

    # A header row and two polylines separated by a blank line.
    path = os.path.join(folder, "two.csv")
    with open(path, "w") as f:
        f.write("time,x,y\n")
        for k in range(20):
            f.write(f"{k},{k * 0.5!r},{math.sin(k * 0.5)!r}\n")
        f.write("\n")
        for k in range(16):
            f.write(f"{k},{k * 0.3!r},{math.cos(k * 0.7)!r}\n")
    files["two.csv"] = path

    # A drawing: XmlLite on Windows, expat on Linux; arcs and rotations
    # flattened by the same arithmetic on both.
    path = os.path.join(folder, "drawing.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
                '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n'
                '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">\n'
                '  <g transform="rotate(17 50 50) skewX(8)">\n'
                '    <path id="wave" d="M 10 80 q 20 -40 40 0 t 40 0 a 25 15 30 1 1 40 10 c 10 20 30 -20 50 0"/>\n'
                '    <circle id="dot" cx="150" cy="40" r="12.5"/>\n'
                '  </g>\n'
                '  <polyline id="zigzag" transform="matrix(0.8 0.1 -0.2 1.1 5 7)" points="0,0 10,12 20,3 30,15 40,2 50,9"/>\n'
                '</svg>\n')
    files["drawing.svg"] = path

    # File names in other scripts, a drawing in ISO-8859-1 and one nested 300
    # groups deep: what the Windows host once read differently.
    polyline("\u00e9t\u00e9.txt", [(i * 0.3, math.cos(i * 0.3)) for i in range(30)])
    polyline("\u4e2d\u6587.txt", [(i * 0.5, math.sin(i * 0.25) * i) for i in range(25)])
    path = os.path.join(folder, "latin1.svg")
    with open(path, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<svg xmlns="http://www.w3.org/2000/svg">\n'
                b'  <path id="caf\xe9" d="M 0 0 C 10 20 30 -20 40 0 S 70 20 80 0"/>\n</svg>\n')
    files["latin1.svg"] = path
    path = os.path.join(folder, "deep.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg">' + '<g transform="translate(0.5 0.25)">' * 300 +
                '<ellipse cx="10" cy="5" rx="8" ry="3"/>' + "</g>" * 300 + "</svg>\n")
    files["deep.svg"] = path

    obj = os.path.join(folder, "two_lines.obj")
    with open(obj, "w") as f:
        for k in range(24):
            f.write(f"v {k * 0.5!r} {math.sin(k * 0.5) ** 3!r} {0.25 * k!r}\n")
        f.write("l " + " ".join(str(k) for k in range(1, 13)) + "\n")
        f.write("l " + " ".join(str(k) for k in range(13, 25)) + "\n")
    files["two_lines.obj"] = obj

    # A line placed by a shape matrix under a parent, in a scaled scene.
    scene = {
        "format": "bendwise-scene", "version": 1,
        "scene_matrix": [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.5, -1, 0, 1],
        "active": [0],
        "shapes": [{
            "name": "placed", "kind": 4,
            "shape_matrix": [0.8, 0.6, 0, 0, -0.6, 0.8, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1],
            "parent_matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1],
            "points": [[k * 0.3, math.sqrt(k) * 0.7, 0.1 * (k % 3)] for k in range(18)],
        }],
    }
    doc = os.path.join(folder, "placed.json")
    with open(doc, "w") as f:
        json.dump(scene, f)
    files["placed.json"] = doc
    return files


def run(cmd, cwd, env):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True)
    # Windows programs write CRLF to a console stream; the files are binary.
    return r.returncode, r.stdout.replace(b"\r\n", b"\n"), r.stderr.replace(b"\r\n", b"\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("linux_refhost")
    ap.add_argument("linux_module")
    ap.add_argument("windows_refhost")
    ap.add_argument("windows_module")
    a = ap.parse_args()
    for p in (a.linux_refhost, a.linux_module):
        if not os.path.exists(p):
            print(f"SKIPPED: {p} is not built (build the linux preset first)", file=sys.stderr)
            sys.exit(77)

    emulator = [a.emulator] if a.emulator else []
    failures = 0
    compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        files = write_samples(tmp)
        names = sorted(files)
        runs = [(names, 3, "en"), (names, 7, "ja"), (["wave.txt", "spiral.xyz", "circle.txt"], 30, "en")]
        runs += [([n], s, "en") for n in names for s in (1, 2, 12)]
        for i, (inputs, segments, lang) in enumerate(runs):
            outs = {}
            for side, host, module in (("linux", [a.linux_refhost], a.linux_module),
                                       ("windows", emulator + [a.windows_refhost], a.windows_module)):
                folder = os.path.join(tmp, f"{side}{i}")
                os.mkdir(folder)
                # Names relative to the samples' folder, so that both hosts print
                # the same; the module through the environment, as a path that
                # starts with '/' reads as an option to a Windows program.
                out_dir = f"{side}{i}/"
                cmd = host + ["fit"] + inputs + [
                    "--segments", str(segments), "--lang", lang,
                    "--json", out_dir + "out.json", "--obj", out_dir + "out.obj", "--svg", out_dir + "out.svg"]
                status, out, err = run(cmd, tmp, dict(os.environ, BENDWISE_PLUGIN=module))
                produced = {}
                for f in ("out.json", "out.obj", "out.svg"):
                    path = os.path.join(folder, f)
                    produced[f] = open(path, "rb").read() if os.path.exists(path) else None
                outs[side] = (status, out, err, produced)
            lin, win = outs["linux"], outs["windows"]
            what = f"run {i}: {' '.join(inputs)} --segments {segments} --lang {lang}"
            # A fit that fails (exit 1) must fail alike on both; anything else is a fault.
            if lin[0] not in (0, 1):
                print(f"{what}: the Linux host failed ({lin[0]}): {lin[2].decode(errors='replace')}")
                failures += 1
                continue
            if (lin[0], lin[1]) != (win[0], win[1]):
                print(f"{what}: status/stdout differ:\n  linux {lin[0]} {lin[1]!r}\n  windows {win[0]} {win[1]!r}\n"
                      f"  windows stderr {win[2]!r}")
                failures += 1
            for f, data in lin[3].items():
                compared += 1
                if data != win[3][f]:
                    size = None if win[3][f] is None else len(win[3][f])
                    print(f"{what}: {f} differs (linux {None if data is None else len(data)} bytes, windows {size})")
                    failures += 1
        print(f"{len(runs)} runs, {compared} output files compared, {failures} differences")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
