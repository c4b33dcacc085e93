"""Shared helpers of the benchmark scripts: finding the built benchmark and
running it with JSON output."""
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_binary(name, area):
    return os.path.join(ROOT, "build", "linux", "bench", area, name)


def run_benchmark(binary, pattern, repetitions=5, env_extra=None, affinity=None):
    """Runs the Google Benchmark binary on the benchmarks matching pattern and
    returns {name: {"real_time_ms": min over repetitions, counters...}}.
    affinity: the processors the benchmark may run on (default: this process's)."""
    env = dict(os.environ)
    env.update(env_extra or {})
    pin = (lambda: os.sched_setaffinity(0, affinity)) if affinity else None
    out = subprocess.run(
        [binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
         "--benchmark_repetitions=%d" % repetitions],
        check=True, capture_output=True, text=True, env=env, preexec_fn=pin).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        t = b["real_time"] * scale
        entry = results.setdefault(name, dict(b, real_time_ms=t))
        entry["real_time_ms"] = min(entry["real_time_ms"], t)
    return results


def need(binary):
    if not os.path.exists(binary):
        sys.exit("%s not found: build the linux preset first "
                 "(cmake --preset linux && cmake --build --preset linux -j8)" % binary)
