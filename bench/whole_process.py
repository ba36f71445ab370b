#!/usr/bin/python3
"""Whole processes, one study each, on the fast engine (build/pagebin) and on the reference
engine (build/bench/pagebin_reference): answers and output redirected, the clock fixed with
libfaketime so that both programs run the same study. It checks that both print the same
standard output and the same results file, and that the reference is the slower one where the
runs are simulated at all. The two
programs run in turn, so that a change in the machine's load falls on both; shown are the
median wall times, their ratio, the fast program's peak resident memory, the cost of a run in
the study of runs that stop at the first observation, and the start-up of a study of no runs.
Exit status 1 when a check fails.

    bench/whole_process.py [--repeats R] [--fast PROGRAM] [--reference PROGRAM]

--fast measures another build of the program (an earlier one, say) in place of build/pagebin.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(__file__).resolve().parents[1] / "build"

# name, runs, theta before, theta after, trials, K+,h+,K-,h-, tau. The first three watch for a
# rise of one standard deviation per observation from theta = 0.3, with h far enough out that
# most runs last until the change; each takes the reference engine about 2 s. The last stops
# every run at its first observation (S+ >= 0 > h+), so that it measures what a run costs
# around the engine: the stopping time's output.
STUDIES = [
    ("N = 1000, tau 200", 2000, "0.3", "0.31449", 1000, "307.25,87,292.75,-87", 200),
    ("N = 20, tau 200", 60000, "0.3", "0.4025", 20, "7,12,5,-12", 200),
    ("N = 1, decimal K, tau 300", 600000, "0.3", "0.758", 1, "0.55,3.5,0.15,-3", 300),
    ("10^7 runs of one observation", 10**7, "0.3", "0.4", 1, "0,-1,0,-1", 1),
]
NO_RUNS = ("no runs", 0, "0.3", "0.4", 20, "7,12,5,-12", 200)


def answers(study):
    _, runs, before, after, trials, limits, tau = study
    return f"{runs}\r\n{before}\r\n{after}\r\n{trials}\r\n{limits}\r\n{tau}\r\n".encode()


def environment(home):
    """The clock frozen at one time of day, so that every process seeds the same stream."""
    return {"HOME": home, "TZ": "UTC", "LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1",
            "FAKETIME": "2026-12-22 10:17:42.355", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}


def outputs(program, stdin, home):
    """Standard output and results file of one study."""
    completed = subprocess.run([str(program)], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=environment(home), check=True)
    return completed.stdout, Path(home, "vorel", "data", "pagebin.dat").read_bytes()


def wall_seconds(program, stdin, home):
    start = time.perf_counter()
    subprocess.run([str(program)], input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=environment(home), check=True)
    return time.perf_counter() - start


def alternating_medians(programs, stdin, home, repeats):
    """Median wall time of each program, the programs run in turn `repeats` times."""
    times = [[] for _ in programs]
    for _ in range(repeats):
        for i, program in enumerate(programs):
            times[i].append(wall_seconds(program, stdin, home))
    return [statistics.median(t) for t in times]


def peak_kilobytes(program, stdin, home):
    """Peak resident memory of one process, as GNU time reports it."""
    completed = subprocess.run(["/usr/bin/time", "-f", "%M", str(program)], input=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=environment(home), check=True)
    return int(completed.stderr.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--fast", default=str(BUILD / "pagebin"))
    parser.add_argument("--reference", default=str(BUILD / "bench" / "pagebin_reference"))
    options = parser.parse_args()
    fast, reference = Path(options.fast), Path(options.reference)
    failures = []
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "vorel", "data"))
        start_up = alternating_medians([fast], answers(NO_RUNS), home, 4 * options.repeats)[0]
        print(f"{'study':<30} {'fast s':>9} {'reference s':>12} {'ratio':>7} {'peak RSS kB':>12}  same output")
        for study in STUDIES:
            stdin = answers(study)
            same = outputs(fast, stdin, home) == outputs(reference, stdin, home)
            if not same:
                failures.append(f"{study[0]}: the two programs printed different studies")
            fast_s, reference_s = alternating_medians([fast, reference], stdin, home, options.repeats)
            # The one-observation runs cost both programs their output alone.
            if reference_s <= fast_s and study is not STUDIES[-1]:
                failures.append(f"{study[0]}: the reference engine was not slower")
            print(f"{study[0]:<30} {fast_s:>9.4f} {reference_s:>12.4f} {reference_s / fast_s:>7.1f}"
                  f" {peak_kilobytes(fast, stdin, home):>12}  {'yes' if same else 'NO'}")
            if study is STUDIES[-1]:
                print(f"{'':<30} {(fast_s - start_up) / study[1] * 1e9:>9.1f} ns a run on the fast program")
        print(f"{'start-up, no runs':<30} {start_up * 1e3:>9.2f} ms")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
