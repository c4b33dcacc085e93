#!/usr/bin/python3
"""The offered count on 100,000 points: refhost as a process against a Python
script that does the same job with SciPy, interleaved round by round.

refhost: `refhost fit LINE --offered -q --json OUT` (read the polyline text,
load the plug-in, run the command at the count its dialog offers, half the
points, write the scene document). The script: numpy.loadtxt, chord-length
parameters, make_lsq_spline on uniform knots with as many coefficients,
the coefficients written as JSON; its imports are timed too. Two lines: a
smooth curve (its window-knot system regular, its curve straying far at that
count) and the same with noise of ten times its chords. Five rounds, the script first in each; every figure is
the median [min-max] of the rounds, the ratio taken within a round. Both run
on one pinned processor.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/offered_count.py [--build build/linux]
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_tools import ROOT, need

SCRIPT = r"""
import sys, json, numpy as np
from scipy.interpolate import make_lsq_spline
p = np.loadtxt(sys.argv[1])
d = np.r_[0, np.cumsum(np.linalg.norm(np.diff(p, axis=0), axis=1))]
t = d / d[-1]
m = len(p) // 2 + 3
k = np.r_[[0] * 4, np.linspace(0, 1, m - 2)[1:-1], [1] * 4]
s = make_lsq_spline(t, p, k, 3)
json.dump({"c": s.c.tolist()}, open(sys.argv[2], "w"))
"""


def write_line(path, noisy):
    with open(path, "w") as f:
        for i in range(100000):
            x = 0.0002 * i
            y = 3.0 * math.sin(x) + 0.3 * math.cos(3.1 * x)
            if noisy:
                y += 0.02 * (math.sin(i * 12.9898) * 43758.5453 % 1.0 - 0.5)
            f.write("%.6f %.6f\n" % (x, y))


def timed(argv, processor):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=lambda: os.sched_setaffinity(0, {processor}))
    return time.perf_counter() - start


def summary(values):
    return "%.3f [%.3f-%.3f]" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    refhost = os.path.join(args.build, "refhost", "refhost")
    need(refhost)
    processor = max(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "script.py")
        with open(script, "w") as f:
            f.write(SCRIPT)
        print("| line | Python script (s) | refhost (s) | script / refhost |")
        print("|---|---:|---:|---:|")
        for name, noisy in (("smooth", False), ("noisy", True)):
            line = os.path.join(work, name + ".txt")
            write_line(line, noisy)
            out = os.path.join(work, "out.json")
            py, rh, ratio = [], [], []
            for _ in range(args.rounds):
                a = timed([sys.executable, script, line, out], processor)
                b = timed([refhost, "fit", line, "--offered", "-q", "--json", out], processor)
                py.append(a)
                rh.append(b)
                ratio.append(a / b)
            print("| %s | %s | %s | %s |" % (name, summary(py), summary(rh), "%.2f [%.2f-%.2f]" % (
                statistics.median(ratio), min(ratio), max(ratio))))


if __name__ == "__main__":
    main()
