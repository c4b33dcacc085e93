#!/usr/bin/python3
"""The plug-in's fit against SciPy's make_lsq_spline, in one run on one core.

For each case the fit's own points, chord-length parameters and knots
(`fitting_bench --dump N S`) are handed to scipy.interpolate.make_lsq_spline
(cubic, the clamped knot vector of M control points); its time is the best
of several timeit repeats. The plug-in's time is the best of five
repetitions of fitting_bench's BM_Fit case (the whole fit: parameters,
knots, basis tables, normal equations, inversion, control points), run from
this script right after, each case in a process of its own so that no case
inherits the allocator state another one left (glibc raises its mmap and
trim thresholds as it sees large blocks freed, which changes how many
fresh pages a later case touches). The whole command on the reference host
(run_bench's BM_RunModifier, when built) is shown beside it. Run with Debian's interpreter, /usr/bin/python3,
which imports SciPy:

    taskset -c 2 /usr/bin/python3 bench/compare_scipy.py [path/to/fitting_bench]
"""
import os
import subprocess
import sys
import timeit

import numpy as np
import scipy
from scipy.interpolate import make_lsq_spline

from bench_tools import default_binary, need, run_benchmark

CASES = [(800, 200), (10000, 50), (10000, 500), (100000, 50), (100000, 2000)]


def dumped_problem(binary, n, segments):
    text = subprocess.run([binary, "--dump", str(n), str(segments)], check=True, capture_output=True,
                          text=True).stdout.split("\n")
    n_read, m = map(int, text[0].split())
    rows = np.array([list(map(float, line.split())) for line in text[1:1 + n_read]])
    knots = np.array([float(v) for v in text[1 + n_read:1 + n_read + m + 7]])
    # The fit keeps seven knots at 1 for its recursion; a clamped cubic of M
    # coefficients has M + 4 knots, four at each end.
    return rows[:, :3], rows[:, 3], knots[:m + 4], m


def scipy_ms(points, params, knots):
    make_lsq_spline(params, points, knots, k=3)  # warm up, and fail early
    timer = timeit.Timer(lambda: make_lsq_spline(params, points, knots, k=3))
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e3


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else default_binary("fitting_bench", "fitting")
    need(binary)
    scipy_times = {}
    for n, s in CASES:
        points, params, knots, m = dumped_problem(binary, n, s)
        scipy_times[(n, s)] = (m, scipy_ms(points, params, knots))
    ours = {}
    for n, s in CASES:
        ours.update(run_benchmark(binary, "BM_Fit/N:%d/segments:%d$" % (n, s)))
    run_binary = default_binary("run_bench", "run")
    runs = {}
    if os.path.exists(run_binary):
        for n, s in CASES:
            runs.update(run_benchmark(run_binary, "BM_RunModifier/N:%d/segments:%d$" % (n, s), repetitions=3))
    print("SciPy %s, NumPy %s; times are the best of repeated runs, one core" % (scipy.__version__, np.__version__))
    print()
    print("| N | segments | M | Bendwise fit (ms) | SciPy make_lsq_spline (ms) | SciPy / Bendwise | fit peak RSS (MiB) "
          "| whole command on the reference host (ms) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, s in CASES:
        m, theirs = scipy_times[(n, s)]
        b = ours["BM_Fit/N:%d/segments:%d" % (n, s)]
        mine = b["real_time_ms"]
        rss = b.get("peak_rss", 0.0) / 2 ** 20
        r = runs.get("BM_RunModifier/N:%d/segments:%d" % (n, s))
        whole = "%.3f" % r["real_time_ms"] if r else "-"
        print("| %d | %d | %d | %.3f | %.3f | %.2f | %.1f | %s |" % (n, s, m, mine, theirs, theirs / mine, rss, whole))


if __name__ == "__main__":
    main()
