#!/usr/bin/env python3
"""Runs the geometry sweep through bendwise.so (Linux) and bendwise.dll (the
Microsoft-ABI build, under Wine) and requires the same bits for every case.

    compare_sweep.py --linux SWEEP SO --windows EMULATOR SWEEP_EXE DLL
"""
import argparse
import os
import subprocess
import sys


def run(command):
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    if p.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({p.returncode}):\n{p.stderr.decode(errors='replace')}")
    # msvcrt writes text-mode line ends.
    return p.stdout.decode().replace("\r\n", "\n").splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--linux", nargs=2, metavar=("SWEEP", "SO"), required=True)
    ap.add_argument("--windows", nargs=3, metavar=("EMULATOR", "SWEEP_EXE", "DLL"), required=True)
    a = ap.parse_args()
    for path in a.linux:
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the linux preset first (scripts/test.sh does)")
    expected = run(a.linux)
    got = run(a.windows)
    cases = [l for l in expected if l.startswith("case ")]
    if not expected or expected[-1] != f"cases {len(cases)}" or len(cases) < 300:
        sys.exit(f"the Linux sweep did not finish its cases: {expected[-1:] or 'no output'}")
    for i, (e, g) in enumerate(zip(expected, got)):
        if e != g:
            case = next((l for l in reversed(expected[: i + 1]) if l.startswith("case ")), "?")
            sys.exit(f"bits differ in {case}\n  line {i + 1}, Linux:   {e}\n  line {i + 1}, Windows: {g}")
    if len(expected) != len(got):
        sys.exit(f"Linux printed {len(expected)} lines, Windows {len(got)}")
    made = sum(1 for l in expected if l.startswith("made bendwise"))
    failed = sum(1 for l in cases if "result=0" in l)
    print(f"{len(cases)} cases, {len(expected)} lines bit-identical: {made} new lines, "
          f"{failed} runs refused by both builds")


if __name__ == "__main__":
    main()
