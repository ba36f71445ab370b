#!/usr/bin/python3
"""Whole processes, one study each, on the fast engine (build/pagebin) and on the reference
engine (build/bench/pagebin_reference): answers and output redirected, the median wall time of
a few processes each, their ratio, and the fast program's peak resident memory.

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

# The designs of bench/engine_benchmark.cpp: a rise of one standard deviation per observation
# from theta = 0.3 after tau = 50, K = mean +- sd / 2 and h = +-4 sd, in quarters.
DESIGNS = {1: ("0.758", "0.5,1.75,0,-1.75"), 20: ("0.4025", "7,8.25,5,-8.25"),
           1000: ("0.31449", "307.25,58,292.75,-58")}


def answers(runs, trials):
    after, limits = DESIGNS[trials]
    return f"{runs}\r\n0.3\r\n{after}\r\n{trials}\r\n{limits}\r\n50\r\n".encode()


def wall_seconds(program, stdin, home, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([str(program)], input=stdin, stdout=subprocess.DEVNULL, env={"HOME": home}, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "vorel", "data"))
        print(f"{'trials':>8} {'fast s':>10} {'reference s':>12} {'ratio':>8} {'peak RSS kB':>12}")
        for trials in DESIGNS:
            stdin = answers(runs, trials)
            fast = wall_seconds(BUILD / "pagebin", stdin, home, 7)
            reference = wall_seconds(BUILD / "bench" / "pagebin_reference", stdin, home, 3 if trials < 1000 else 1)
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            subprocess.run([str(BUILD / "pagebin")], input=stdin, stdout=subprocess.DEVNULL, env={"HOME": home})
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            print(f"{trials:>8} {fast:>10.4f} {reference:>12.4f} {reference / fast:>8.1f} {max(peak, before):>12}")


if __name__ == "__main__":
    main()
