"""Every way a study ends with redirected streams: the exact bytes of the fatal reports, the
break and the ending signals as the last bytes, and the silent normal end."""

import os
import signal
import subprocess

import reference
from conftest import CLOCK_READING, PROGRAM, dialogue, faketime_environment, long_study


def report(text, site):
    return f"\r\n{text} in line No line number in module PAGEBIN  at address 1A2F:{site}\r\n"


def test_change_point_at_the_smallest_integer_overflows_after_the_first_run(study):
    answers = ["5", "0.3", "0.5", "10", "3.75,4,2.25,-4", "-2147483648"]
    completed = study.answer(answers)
    p = dict(runs=1, theta_before=0.3, theta_after=0.5, trials=10, k_plus=3.75, h_plus=4.0,
             k_minus=2.25, h_minus=-4.0, tau=-2147483648)
    first = reference.simulate_run(p, reference.seeded_state(*CLOCK_READING))[0]
    line = reference.integer_text(first) + "\r\n"
    assert completed.returncode == 0
    assert completed.stdout.decode() == dialogue(answers) + line + report("Overflow", "0203")
    assert study.results.read_bytes() == line.encode()


def test_largest_trial_count_overflows_after_the_first_observation(study):
    answers = ["3", "0.3", "0.5", "2147483647", "0,1e300,0,-1e300", "20"]
    completed = study.answer(answers, timeout=300)
    assert completed.returncode == 0
    assert completed.stdout.decode() == dialogue(answers) + report("Overflow", "0114")
    assert study.results.read_bytes() == b""


def test_input_ending_inside_the_dialogue(study):
    study.results.write_bytes(b" 99 \r\n")
    completed = study.run(b"10\r\n0.1\r\n")
    assert completed.returncode == 0
    assert completed.stdout.decode() == (
        dialogue(["10", "0.1"]) + "Insert the teta after the change\r\n? "
        + report("Input past end of file", "0301"))
    assert study.results.read_bytes() == b" 99 \r\n", "a file of an earlier study stays untouched"


def test_line_feed_alone_does_not_end_an_answer(study):
    completed = study.run(b"10\n0.1\n")
    assert completed.stdout.decode() == (
        " This program estimates the PFA and the CED of Page's two-sided\r\n"
        " scheme, for a binomial distribution.\r\n How many runs?\r\n? "
        + report("Input past end of file", "0301"))


def test_normal_end_writes_nothing_after_the_report(study):
    completed = study.answer(["2", "1", "1", "1", "0,0.5,0,-1", "1"])
    assert completed.returncode == 0
    assert completed.stdout.decode().endswith("? 1\r\n 1 \r\n 1 \r\n  PFA=0.0000  CED=   0.00\r\n")
    assert completed.stderr == b""


def test_signals_end_a_study_with_every_written_line_kept(study):
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        process, seen = long_study(study)
        os.kill(process.pid, number)
        rest = process.stdout.read()
        assert process.wait(timeout=30) == 0
        out = (seen + rest).decode()
        assert out.endswith(" 5000 \r\n*Break*"), f"signal {number}"
        shown = out.count(" 5000 \r\n")
        assert study.results.read_bytes() == b" 5000 \r\n" * shown, f"signal {number}"
