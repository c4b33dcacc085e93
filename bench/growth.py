#!/usr/bin/python3
"""How the fit's cost grows: time against N at a fixed segment count (50) and
against the segment count at N = 100,000, from fitting_bench's
BM_FitGrowthN and BM_FitGrowthM, with the exponent of each series: the slope
of log time against log N (or log M), fitted by least squares over the whole
series and over its upper half, where the dominant term shows.

    taskset -c 2 /usr/bin/python3 bench/growth.py [path/to/fitting_bench]
"""
import math
import sys

import numpy as np

from bench_tools import default_binary, need, run_benchmark


def slope(xs, ys):
    return float(np.polyfit(np.log(xs), np.log(ys), 1)[0])


def table(results, prefix, key):
    rows = []
    for name, b in results.items():
        if name.startswith(prefix):
            rows.append((int(b["M"]) if key == "M" else int(name.split("N:")[1].split("/")[0]), b["real_time_ms"]))
    rows.sort()
    xs = [r[0] for r in rows]
    ts = [r[1] for r in rows]
    print("| %s | time (ms) | local exponent |" % key)
    print("|---:|---:|---:|")
    for i, (x, t) in enumerate(rows):
        local = "" if i == 0 else "%.2f" % (math.log(t / rows[i - 1][1]) / math.log(x / rows[i - 1][0]))
        print("| %d | %.3f | %s |" % (x, t, local))
    half = len(rows) // 2
    print()
    print("exponent over the series: %.2f; over its upper half (%s >= %d): %.2f"
          % (slope(xs, ts), key, xs[half], slope(xs[half:], ts[half:])))
    print()


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else default_binary("fitting_bench", "fitting")
    need(binary)
    results = run_benchmark(binary, "BM_FitGrowth", repetitions=3, env_extra={"BENDWISE_BENCH_NO_RSS": "1"})
    print("Time against N, 50 segments (M = 53):")
    print()
    table(results, "BM_FitGrowthN", "N")
    print("Time against M, N = 100,000:")
    print()
    table(results, "BM_FitGrowthM", "M")


if __name__ == "__main__":
    main()
