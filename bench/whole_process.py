#!/usr/bin/python3
"""Whole processes, one study each, on the fast engine (build/pagebin) and on the reference
engine (build/bench/pagebin_reference): answers and output redirected, the clock fixed with
libfaketime so that both programs run the same study. It checks that both print the same
standard output and the same results file, and that the reference is the slower one, then shows
the median wall time of a few processes each, their ratio, and the fast program's peak resident
memory. Exit status 1 when a check fails.

    bench/whole_process.py [runs]    (default 10000)
"""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(__file__).resolve().parents[1] / "build"
FAST = BUILD / "pagebin"
REFERENCE = BUILD / "bench" / "pagebin_reference"

# The designs of bench/engine_benchmark.cpp: a rise of one standard deviation per observation
# from theta = 0.3 after tau = 50, K = mean +- sd / 2 and h = +-4 sd, in quarters.
DESIGNS = {1: ("0.758", "0.5,1.75,0,-1.75"), 20: ("0.4025", "7,8.25,5,-8.25"),
           1000: ("0.31449", "307.25,58,292.75,-58")}


def answers(runs, trials):
    after, limits = DESIGNS[trials]
    return f"{runs}\r\n0.3\r\n{after}\r\n{trials}\r\n{limits}\r\n50\r\n".encode()


def environment(home):
    """The clock frozen at one time of day, so that every process seeds the same stream."""
    return {"HOME": home, "TZ": "UTC", "LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1",
            "FAKETIME": "2026-12-22 10:17:42.355", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}


def study(program, stdin, home):
    """Standard output and results file of one study."""
    completed = subprocess.run([str(program)], input=stdin, stdout=subprocess.PIPE, env=environment(home),
                               check=True)
    return completed.stdout, Path(home, "vorel", "data", "pagebin.dat").read_bytes()


def wall_seconds(program, stdin, home, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([str(program)], input=stdin, stdout=subprocess.DEVNULL, env=environment(home), check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    failures = []
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "vorel", "data"))
        print(f"{'trials':>8} {'fast s':>10} {'reference s':>12} {'ratio':>8} {'peak RSS kB':>12}  same output")
        for trials in DESIGNS:
            stdin = answers(runs, trials)
            same = study(FAST, stdin, home) == study(REFERENCE, stdin, home)
            if not same:
                failures.append(f"{trials} trials: the two programs printed different studies")
            fast = wall_seconds(FAST, stdin, home, 7)
            reference = wall_seconds(REFERENCE, stdin, home, 3 if trials < 1000 else 1)
            if reference <= fast:
                failures.append(f"{trials} trials: the reference engine was not slower")
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            subprocess.run([str(FAST)], input=stdin, stdout=subprocess.DEVNULL, env=environment(home))
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            print(f"{trials:>8} {fast:>10.4f} {reference:>12.4f} {reference / fast:>8.1f} {max(peak, before):>12}"
                  f"  {'yes' if same else 'NO'}")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
