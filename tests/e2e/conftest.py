"""Runs the real program the way a user's script would: answers on standard input, standard
output captured, the clock fixed with libfaketime, the results file under a temporary HOME."""

import os
import re
import subprocess
from pathlib import Path

import _pytest.assertion.util
import pytest

PROGRAM = os.environ.get("PAGEBIN", str(Path(__file__).resolve().parents[2] / "build" / "pagebin"))

# The frozen time of day that seeds the generator, and the same reading as (h, m, s, hundredths).
CLOCK = "2026-12-22 10:17:42.355"
CLOCK_READING = (10, 17, 42, 35)

QUESTIONS = [
    " This program estimates the PFA and the CED of Page's two-sided",
    " scheme, for a binomial distribution.",
    " How many runs?",
    " Insert the value of the teta  before the change",
    "Insert the teta after the change",
    " Insert the number of trials, n",
    " insert the values of the control parameters K+,h+,K-,h-",
    " the output file is in 'c:\\vorel\\data\\pagebin.dat'",
    " Insert the time of change point, tau",
]


def faketime_environment(home, clock=CLOCK):
    """The program's environment: libfaketime preloaded with the clock frozen at `clock`, as the
    faketime command would set it up but without its wrapper process, which fails now and then
    when many tests start at once."""
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "TZ": "UTC",
        # What the terminal tests emulate; a redirected program does not look at it.
        "TERM": "xterm",
        "LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1",
        "FAKETIME": clock,
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # A sanitizer build accepts the preloaded clock library ahead of its runtime.
        "ASAN_OPTIONS": "verify_asan_link_order=0",
    }


# Texts at least this long are compared by long_text_difference.
LONG_TEXT = 10000


def long_text_difference(op, left, right):
    """Where two long texts first differ, or None for anything else."""
    if op != "==" or not isinstance(left, (str, bytes)) or type(left) is not type(right):
        return None
    if max(len(left), len(right)) < LONG_TEXT:
        return None
    at = next((i for i, (a, b) in enumerate(zip(left, right)) if a != b), min(len(left), len(right)))
    around = slice(max(at - 40, 0), at + 40)
    return [f"texts of {len(left)} and {len(right)} characters, the same up to character {at}:",
            repr(left[around]), "!=", repr(right[around])]


# pytest explains a failed comparison of two texts with a diff of their lines, which takes many
# minutes on the outputs of a long study: a test that fails would overrun the run's time. Every
# plugin's explanation is computed, so pytest's own is replaced where the texts are long.
_pytest_explanation = _pytest.assertion.util.assertrepr_compare


def _explanation(config, op, left, right, **options):
    return long_text_difference(op, left, right) or _pytest_explanation(config, op, left, right, **options)


_pytest.assertion.util.assertrepr_compare = _explanation


def pytest_sessionfinish(session, exitstatus):
    """libfaketime leaves a shared-memory segment and a semaphore in /dev/shm for each process
    that loaded it first; remove those whose process has ended."""
    shm = Path("/dev/shm")
    if not shm.is_dir():
        return
    for entry in shm.iterdir():
        match = re.fullmatch(r"(?:sem\.)?faketime_(?:shm|sem)_(\d+)", entry.name)
        if match and not Path("/proc", match.group(1)).exists():
            entry.unlink(missing_ok=True)


class Study:
    def __init__(self, home):
        self.home = home
        self.folder = home / "vorel" / "data"
        self.results = self.folder / "pagebin.dat"

    def run(self, stdin_bytes, clock=CLOCK, timeout=120):
        completed = subprocess.run(
            [PROGRAM],
            input=stdin_bytes,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=faketime_environment(self.home, clock),
            timeout=timeout,
        )
        return completed

    def answer(self, answers, **kwargs):
        return self.run("".join(a + "\r\n" for a in answers).encode("latin-1"), **kwargs)


@pytest.fixture
def study(tmp_path):
    home = tmp_path / "home"
    (home / "vorel" / "data").mkdir(parents=True)
    return Study(home)


def dialogue(answers):
    """The standard-output bytes of the question lines with the answers after "? ", up to the
    last question that has an answer."""
    out = []
    remaining = list(answers)
    for number, line in enumerate(QUESTIONS, start=1):
        asks = number in (3, 4, 5, 6, 8, 9)
        if asks and not remaining:
            break
        out.append(line + "\r\n")
        if asks:
            out.append("? " + remaining.pop(0) + "\r\n")
    return "".join(out)


# A study whose runs all last 5000 observations and that would go on for days.
LONG_STUDY = ["2147483647", "0.5", "0.5", "20000", "0,1e12,0,-1e12", "1"]


def long_study(study, stderr=None):
    """Starts a study whose runs all last 5000 observations and that would go on for days;
    returns the process once two stopping times have come out on the pipe."""
    process = subprocess.Popen(
        [PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
        env=faketime_environment(study.home))
    process.stdin.write("".join(a + "\r\n" for a in LONG_STUDY).encode())
    process.stdin.close()
    seen = b""
    while seen.count(b" 5000 \r\n") < 2:
        chunk = os.read(process.stdout.fileno(), 4096)
        assert chunk, "the study ended early"
        seen += chunk
    return process, seen
