#!/usr/bin/python3
"""Bendwise against SciPy's make_lsq_spline, interleaved round by round in one run.

For each case (N points of bench::spiral, S segments, M control points) SciPy
gets the fit's own points, chord-length parameters and knots
(`fitting_bench --dump N S`) as contiguous arrays and fits the clamped cubic of
M coefficients on them. Bendwise is timed by bench/run's compare_driver, a host
that loads bendwise.so as refhost does: "command" is the whole run_modifier
call as Ostrel's menu makes it (component created, the dialog answered,
the points gathered, the sound fit, the new line and its handles, released);
"fit" is fit_curve alone (the window-knot least squares) on the same
points.

Each round runs every case once on each side, SciPy first: a batch of calls of
about --seconds on each (timeit for SciPy, the driver's own loop for
Bendwise), whose mean is that round's time. Five rounds; the tables give the
median [min-max] over the rounds, and ratios are taken within a round. The
first table pins this script, SciPy and the driver to one processor of the
affinity set. The second gives both sides the same --cores processors (SciPy's
BLAS threads as they come, the fit its threads) and times the command there
twice, once with a spinner process pinned to one of those processors, against
the command on one of them in the same round.

The AVX2 floor (floor_bench: the M^2 divisions and 3 M^2 rounded steps of
the inverse alone) and the first command of a process (a child that runs it
once: its peak resident memory, what the run added to it, its minor page
faults, the most heap it held at once) are measured once, outside the
rounds, on one processor and, for the threaded cases, on --cores; "later
ones" is the median over the rounds of the page faults of one command in
the driver that has run it many times (glibc's thresholds raised by the
blocks freed before).

Run with Debian's interpreter, which imports SciPy, with the OpenBLAS
overrides of this machine left out of that command alone (the script says
which BLAS and which of numpy's kernels ran):

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/compare_scipy.py [--build build/linux]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time
import timeit

import numpy as np
import scipy
from scipy.interpolate import make_lsq_spline

from bench_tools import ROOT, need, run_benchmark

CASES = [(1000, 5), (800, 200), (10000, 50), (10000, 500), (100000, 50), (100000, 2000)]
THREADED = [(10000, 500), (100000, 2000)]
ROUNDS = 5


def dumped_problem(binary, n, segments):
    text = subprocess.run([binary, "--dump", str(n), str(segments)], check=True, capture_output=True,
                          text=True).stdout.split("\n")
    n_read, m = map(int, text[0].split())
    rows = np.array([list(map(float, line.split())) for line in text[1:1 + n_read]])
    knots = np.array([float(v) for v in text[1 + n_read:1 + n_read + m + 7]])
    # The fit keeps seven knots at 1 for its recursion; a clamped cubic of M
    # coefficients has M + 4 knots, four at each end. SciPy copies strided
    # input before it starts: hand it contiguous arrays.
    return (np.ascontiguousarray(rows[:, :3]), np.ascontiguousarray(rows[:, 3]),
            np.ascontiguousarray(knots[:m + 4]), m)


class scipy_case:
    def __init__(self, points, params, knots, seconds):
        call = lambda: make_lsq_spline(params, points, knots, k=3)
        call()  # warm up, and fail early
        self.timer = timeit.Timer(call)
        self.number = 1
        while self.timer.timeit(self.number) < seconds:
            self.number *= 2

    def ms(self):
        return self.timer.timeit(self.number) / self.number * 1e3


class driver:
    """One compare_driver process on the given processors."""

    def __init__(self, binary, module, cpus):
        self.process = subprocess.Popen([binary, module], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        preexec_fn=lambda: os.sched_setaffinity(0, cpus))

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer or answer[0] == "error":
            sys.exit("compare_driver could not answer %r: %s" % (line, " ".join(answer)))
        return answer

    def round(self, n, s, seconds):
        a = self.ask("round %d %d %g" % (n, s, seconds))
        if float(a[0]) < 0 or float(a[1]) < 0:
            sys.exit("the command or the fit failed at %d / %d" % (n, s))
        return {"command": float(a[0]), "fit": float(a[1]), "command_faults": float(a[2]),
                "fit_faults": float(a[3]), "threads": int(a[6])}

    def memory(self, n, s):
        a = self.ask("memory %d %d" % (n, s))
        return float(a[0]), float(a[1]), float(a[2]), float(a[3])

    def close(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.close()
        self.process.wait()


def spread(values, digits=3):
    """median [min-max]"""
    f = "%%.%df" % digits
    return (f + " [" + f + "-" + f + "]") % (statistics.median(values), min(values), max(values))


def blas_report():
    """Which BLAS numpy and SciPy loaded, its OpenBLAS core where it is OpenBLAS,
    and numpy's own SIMD kernels."""
    try:
        import threadpoolctl
        info = threadpoolctl.threadpool_info()
        if info:
            return "; ".join("%s %s (%s, %s threads)" % (i.get("internal_api"), i.get("version"),
                                                          i.get("architecture"), i.get("num_threads")) for i in info)
    except ImportError:
        pass
    libraries = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            name = os.path.basename(path).lower()
            if name.startswith("lib") and "blas" in name and path.startswith("/"):
                libraries.add(os.path.realpath(path))
    told = []
    for path in sorted(libraries):
        name = os.path.basename(path)
        try:
            core = ctypes.CDLL(path).openblas_get_corename
            core.restype = ctypes.c_char_p
            name += " (OpenBLAS core %s)" % core().decode()
        except (OSError, AttributeError):
            if "openblas" not in name:
                name += " (reference BLAS, no OpenBLAS kernels)"
        told.append(name)
    return ", ".join(told) or "no BLAS library loaded"


def numpy_kernels():
    try:
        from numpy.core._multiarray_umath import __cpu_features__ as features, __cpu_baseline__ as baseline
        dispatched = [k for k in ("AVX2", "FMA3", "AVX512F", "AVX512_SKX") if features.get(k)]
        return "baseline %s, dispatched up to %s" % ("/".join(baseline), "/".join(dispatched) or "baseline")
    except ImportError:
        return "unknown"


def spin(cpu):
    """A process that keeps one processor busy until killed."""
    return subprocess.Popen([sys.executable, "-c", "while True: pass"],
                            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--seconds", type=float, default=0.2, help="a batch's length on each side")
    parser.add_argument("--cores", type=int, default=8, help="processors of the threaded table")
    parser.add_argument("--no-threads", action="store_true", help="the one-core table only")
    args = parser.parse_args()
    fitting_bench = os.path.join(args.build, "bench", "fitting", "fitting_bench")
    floor_bench = os.path.join(args.build, "bench", "fitting", "floor_bench")
    driver_binary = os.path.join(args.build, "bench", "run", "compare_driver")
    module = os.path.join(args.build, "plugin", "bendwise.so")
    for b in (fitting_bench, driver_binary, module):
        need(b)
    for v in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        if v in os.environ:
            print("note: %s=%s is set; it slows numpy: run with env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE"
                  % (v, os.environ[v]))

    everywhere = sorted(os.sched_getaffinity(0))
    one = {everywhere[-1]}
    os.sched_setaffinity(0, one)
    problems = {}
    for n, s in CASES:
        problems[(n, s)] = dumped_problem(fitting_bench, n, s)
    scipy_cases = {key: scipy_case(p[0], p[1], p[2], args.seconds) for key, p in problems.items()}

    floors = {}
    if os.path.exists(floor_bench):
        for name, b in run_benchmark(floor_bench, "BM_Floor", repetitions=3).items():
            floors[int(b["M"])] = b["real_time_ms"]

    # A driver for each case, so that the allocator's state (glibc raises its
    # thresholds after a large block is freed) is what runs of that case
    # leave, as in a host that runs the same command again and again.
    pinned = {key: driver(driver_binary, module, one) for key in CASES}
    memory = {key: pinned[key].memory(*key) for key in CASES}
    rounds = {key: [] for key in CASES}
    for r in range(ROUNDS):
        for key in CASES:
            theirs = scipy_cases[key].ms()
            ours = pinned[key].round(key[0], key[1], args.seconds)
            ours["scipy"] = theirs
            rounds[key].append(ours)

    threaded = {}
    cores = sorted(everywhere[-args.cores:]) if len(everywhere) >= args.cores else everywhere
    if not args.no_threads and len(cores) > 1:
        many = {key: driver(driver_binary, module, set(cores)) for key in THREADED}
        many_memory = {key: many[key].memory(*key) for key in THREADED}
        threaded = {key: [] for key in THREADED}
        for r in range(ROUNDS):
            for key in THREADED:
                n, s = key
                os.sched_setaffinity(0, set(cores))
                theirs = scipy_cases[key].ms()
                os.sched_setaffinity(0, one)
                alone = pinned[key].round(n, s, args.seconds)
                idle = many[key].round(n, s, args.seconds)
                spinner = spin(cores[0])
                time.sleep(0.05)
                try:
                    busy = many[key].round(n, s, args.seconds)
                finally:
                    spinner.kill()
                    spinner.wait()
                threaded[key].append({"scipy": theirs, "one": alone["command"], "idle": idle["command"],
                                      "busy": busy["command"], "idle_fit": idle["fit"], "busy_fit": busy["fit"],
                                      "one_fit": alone["fit"], "threads": idle["threads"]})
        for d in many.values():
            d.close()
    for d in pinned.values():
        d.close()

    print("SciPy %s, NumPy %s; BLAS: %s; numpy's kernels: %s" % (scipy.__version__, np.__version__, blas_report(),
                                                                  numpy_kernels()))
    print("%d rounds, batches of about %g s on each side; median [min-max] over the rounds" % (ROUNDS, args.seconds))
    print()
    print("One core (processor %d), SciPy and Bendwise interleaved:" % min(one))
    print()
    print("| N | segments | M | SciPy (ms) | fit (ms) | command (ms) | SciPy / fit | SciPy / command "
          "| command / fit | page faults: first command, later ones | AVX2 floor (ms) | fit / floor "
          "| first command's peak RSS (MiB) | first command's heap peak (MiB) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for key in CASES:
        n, s = key
        m = problems[key][3]
        rs = rounds[key]
        floor = floors.get(m)
        fit_median = statistics.median(x["fit"] for x in rs)
        print("| {:,} | {:,} | {:,} | {} | {} | {} | {} | {} | {} | {:.0f}, {:.1f} | {} | {} | {:.2f} (+{:.2f}) | {:.2f} |".format(
            n, s, m, spread([x["scipy"] for x in rs]), spread([x["fit"] for x in rs]),
            spread([x["command"] for x in rs]), spread([x["scipy"] / x["fit"] for x in rs], 2),
            spread([x["scipy"] / x["command"] for x in rs], 2), spread([x["command"] / x["fit"] for x in rs], 2),
            memory[key][2], statistics.median(x["command_faults"] for x in rs), "%.3f" % floor if floor else "-",
            "%.2f" % (fit_median / floor) if floor else "-", memory[key][0] / 2 ** 20, memory[key][1] / 2 ** 20,
            memory[key][3] / 2 ** 20))
    if threaded:
        print()
        print("Processors %s for both sides (the fit chose its threads); \"busy\": a spinner pinned to "
              "processor %d meanwhile; \"one core\": the command on processor %d in the same round:"
              % (",".join(map(str, cores)), cores[0], min(one)))
        print()
        print("| N | segments | threads | SciPy (ms) | command, one core (ms) | command (ms) | command, busy (ms) "
              "| SciPy / command | busy / one core | fit (ms) | fit, busy (ms) | first command's heap peak (MiB) |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for key in THREADED:
            rs = threaded[key]
            print("| {:,} | {:,} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {:.2f} |".format(
                key[0], key[1], rs[0]["threads"], spread([x["scipy"] for x in rs]), spread([x["one"] for x in rs]),
                spread([x["idle"] for x in rs]), spread([x["busy"] for x in rs]),
                spread([x["scipy"] / x["idle"] for x in rs], 2), spread([x["busy"] / x["one"] for x in rs], 2),
                spread([x["idle_fit"] for x in rs]), spread([x["busy_fit"] for x in rs]),
                many_memory[key][3] / 2 ** 20))


if __name__ == "__main__":
    main()
