#!/usr/bin/python3
"""The plug-in's fit against SciPy's make_lsq_spline, in one run.

"Bendwise fit" is fit_curve, the least squares on window knots; "sound
fit" is fit_sound_curve, what the command runs (the local frame, the window-knot fit,
its soundness test, the second path where that fails, the last check), on
the same points and counts in the same run.

For each case the fit's own points, chord-length parameters and knots
(`fitting_bench --dump N S`) are handed to scipy.interpolate.make_lsq_spline
(cubic, the clamped knot vector of M control points); its time is the best
of several timeit repeats. The plug-in's time is the best of five
repetitions of fitting_bench's BM_Fit case (the whole fit: parameters,
knots, basis, normal equations, the banded inverse applied to the
right-hand sides), each case in a process of its own so that no case
inherits the allocator state another one left. Beside them: the AVX2 floor
of the inverse at that M (floor_bench: the M^2 divisions and 3 M^2 rounded
steps alone).

Everything in the first table runs on one core (this script pins itself and
its children to one processor of its affinity set); the second table runs
the large case again on every processor the process may use (the fit
chooses its threads), SciPy still on one. Run with Debian's interpreter,
/usr/bin/python3, which imports SciPy:

    /usr/bin/python3 bench/compare_scipy.py [path/to/fitting_bench]
"""
import os
import subprocess
import sys
import timeit

import numpy as np
import scipy
from scipy.interpolate import make_lsq_spline

from bench_tools import default_binary, need, run_benchmark

CASES = [(1000, 5), (800, 200), (10000, 50), (10000, 500), (100000, 50), (100000, 2000)]
THREADED = [(10000, 500), (100000, 2000)]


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
    floor_binary = os.path.join(os.path.dirname(binary), "floor_bench")
    everywhere = sorted(os.sched_getaffinity(0))
    one = {everywhere[-1]}
    os.sched_setaffinity(0, one)  # SciPy and the children below: one core

    scipy_times = {}
    for n, s in CASES:
        points, params, knots, m = dumped_problem(binary, n, s)
        scipy_times[(n, s)] = (m, scipy_ms(points, params, knots))
    ours = {}
    for n, s in CASES:
        ours.update(run_benchmark(binary, "BM_Fit/N:%d/segments:%d$" % (n, s)))
        ours.update(run_benchmark(binary, "BM_SoundFit/N:%d/segments:%d$" % (n, s)))
    floors = {}
    if os.path.exists(floor_binary):
        for name, b in run_benchmark(floor_binary, "BM_Floor", repetitions=3).items():
            floors[int(b["M"])] = b["real_time_ms"]
    threaded = {}
    for n, s in THREADED:
        threaded.update(run_benchmark(binary, "BM_Fit/N:%d/segments:%d$" % (n, s),
                                      env_extra={"BENDWISE_BENCH_NO_RSS": "1"}, affinity=everywhere))

    print("SciPy %s, NumPy %s; times are the best of repeated runs" % (scipy.__version__, np.__version__))
    print()
    print("One core (processor %d):" % min(one))
    print()
    print("| N | segments | M | Bendwise fit (ms) | SciPy make_lsq_spline (ms) | SciPy / Bendwise "
          "| AVX2 floor (ms) | fit / floor | fit peak RSS (MiB) | sound fit (ms) | SciPy / sound fit | sound / fit |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, s in CASES:
        m, theirs = scipy_times[(n, s)]
        b = ours["BM_Fit/N:%d/segments:%d" % (n, s)]
        sound = ours["BM_SoundFit/N:%d/segments:%d" % (n, s)]["real_time_ms"]
        mine = b["real_time_ms"]
        rss = b.get("peak_rss", 0.0) / 2 ** 20
        floor = floors.get(m)
        print("| %d | %d | %d | %.3f | %.3f | %.2f | %s | %s | %.1f | %.3f | %.2f | %.2f |"
              % (n, s, m, mine, theirs, theirs / mine, "%.3f" % floor if floor else "-",
                 "%.2f" % (mine / floor) if floor else "-", rss, sound, theirs / sound, sound / mine))
    print()
    print("Every processor the process may use (%d); SciPy on one core as above:" % len(everywhere))
    print()
    print("| N | segments | M | Bendwise fit (ms) | threads | SciPy (ms) | SciPy / Bendwise |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for n, s in THREADED:
        m, theirs = scipy_times[(n, s)]
        b = threaded["BM_Fit/N:%d/segments:%d" % (n, s)]
        print("| %d | %d | %d | %.3f | %d | %.3f | %.2f |"
              % (n, s, m, b["real_time_ms"], int(b["threads"]), theirs, theirs / b["real_time_ms"]))


if __name__ == "__main__":
    main()
