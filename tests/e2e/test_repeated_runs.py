"""Studies whose runs repeat: each run starts where the last ended, so once a run starts where
an earlier one did the study goes round a cycle of runs. At every ending the program says so on
standard error, after everything else; standard output and the results file are those of the
plain computation. The cycle is found again here from the stopping times in the results file."""

import os
import signal
import subprocess
import time

import pytest

import reference
from conftest import CLOCK_READING, PROGRAM, dialogue, faketime_environment
from terminal import CTRL_C, Terminal

SEEDED = reference.seeded_state(*CLOCK_READING)

# The first design of the README's table: the study falls into a cycle of 35739 runs.
FIRST_DESIGN = ["100000", "0.05", "0.06", "1000", "55,40,45,-40", "50"]
# The README's design, in the study of 1000 runs it suggests: no run repeats.
README_DESIGN = ["1000", "0.05", "0.1", "50", "3.5,4,1.5,-4", "50"]
# 16384 = 2^14 trials an observation: every run starts 2^14 k draws after the first, at one of
# 2^10 states, so the runs repeat within a few dozen.
WIDE_TRIALS = 16384


def wide_design(runs, tau):
    return [str(runs), "0.3", "0.5", str(WIDE_TRIALS), "4975,100,4855,-100", str(tau)]


def stops_in(results):
    return [int(text) for text in results.read_bytes().split()]


def run_lines(stops):
    return "".join(reference.integer_text(t) + "\r\n" for t in stops)


def report_after(stops, tau):
    false_alarms = sum(1 for t in stops if t < tau)
    delay_sum = 0.0
    for t in stops:
        if t >= tau:
            delay_sum = reference.extended_then_double(reference.Fraction(t - tau) + reference.Fraction(delay_sum))
    return reference.report_line(len(stops), false_alarms, delay_sum) + "\r\n"


def test_first_design_notes_its_cycle_and_prints_the_plain_study(study):
    completed = study.answer(FIRST_DESIGN)
    assert completed.returncode == 0
    stops = stops_in(study.results)
    assert len(stops) == 100000
    assert completed.stdout.decode() == dialogue(FIRST_DESIGN) + run_lines(stops) + report_after(stops, 50)

    cycle = reference.run_cycle(stops, 1000, SEEDED)
    assert cycle is not None
    first_repeated, first_of_cycle = cycle
    length = first_repeated - first_of_cycle
    assert length == 35739, "the cycle the README's table gives"
    assert completed.stderr.decode() == reference.repetition_note(first_repeated, first_of_cycle)
    assert stops[first_repeated - 1:] == stops[first_of_cycle - 1:len(stops) - length], "the runs repeat"

    p = dict(runs=first_of_cycle + 3, theta_before=0.05, theta_after=0.06, trials=1000, k_plus=55.0,
             h_plus=40.0, k_minus=45.0, h_minus=-40.0, tau=50)
    assert stops[:p["runs"]] == reference.simulate_study(p, SEEDED)[0], "the stream of the plain computation"

    results = study.results.read_bytes()
    merged = subprocess.run([PROGRAM], input="".join(a + "\r\n" for a in FIRST_DESIGN).encode(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=faketime_environment(study.home), timeout=120)
    assert merged.stdout == completed.stdout + completed.stderr, "the note comes after the report line"
    assert study.results.read_bytes() == results


def test_short_study_of_the_readme_prints_no_note(study):
    completed = study.answer(README_DESIGN)
    assert completed.returncode == 0
    stops = stops_in(study.results)
    assert reference.run_cycle(stops, 50, SEEDED) is None
    assert completed.stdout.decode() == dialogue(README_DESIGN) + run_lines(stops) + report_after(stops, 50)
    assert completed.stderr == b""


def test_fatal_report_of_a_repeating_study_is_followed_by_the_note(study):
    answers = wide_design(300, 6000)  # every run a false alarm: the CED is 0 / 0
    completed = study.answer(answers)
    assert completed.returncode == 0
    stops = stops_in(study.results)
    assert completed.stdout.decode() == dialogue(answers) + run_lines(stops) + (
        "\r\nOverflow in line No line number in module PAGEBIN  at address 1A2F:024B\r\n")
    assert completed.stderr.decode() == reference.repetition_note(*reference.run_cycle(stops, WIDE_TRIALS, SEEDED))


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM], ids=lambda n: n.name)
def test_break_after_the_runs_repeated_is_followed_by_the_note(study, number):
    answers = wide_design(2147483647, 20)
    process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=faketime_environment(study.home))
    process.stdin.write("".join(a + "\r\n" for a in answers).encode())
    process.stdin.close()
    seen = b""
    while seen.count(b"\r\n") < len(dialogue(answers).split("\r\n")) + 300:
        chunk = os.read(process.stdout.fileno(), 1 << 16)
        assert chunk, "the study ended early"
        seen += chunk
    os.kill(process.pid, number)
    out = seen + process.stdout.read()
    error = process.stderr.read()
    assert process.wait(timeout=30) == 0

    stops = stops_in(study.results)
    assert out.decode() == dialogue(answers) + run_lines(stops) + "*Break*"
    cycle = reference.run_cycle(stops, WIDE_TRIALS, SEEDED)
    assert cycle is not None and cycle[0] < 300
    assert error.decode() == reference.repetition_note(*cycle)


def test_runs_of_one_draw_repeat_once_the_whole_period_is_drawn(study):
    # One trial an observation and a positive h-: every run stops at once after one draw, so the
    # runs start at consecutive states of the generator and run 2^24 + 1 is the first to start
    # where an earlier one did, the moment the study has drawn all 2^24 numbers.
    answers = ["16777218", "0.5", "0.5", "1", "0,1e9,0,1", "1"]
    completed = subprocess.run([PROGRAM], input="".join(a + "\r\n" for a in answers).encode(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=faketime_environment(study.home), timeout=120)
    assert completed.returncode == 0
    assert study.results.stat().st_size == 16777218 * len(" 1 \r\n")
    study.results.unlink()
    assert completed.stderr.decode() == reference.repetition_note(16777217, 1)


@pytest.fixture
def terminal(tmp_path):
    home = tmp_path / "home"
    (home / "vorel" / "data").mkdir(parents=True)
    term = Terminal(home)
    yield term
    term.close()


def note_rows(cycle):
    return reference.repetition_note(*cycle).splitlines()


def test_at_the_terminal_the_note_follows_the_report_line_and_the_terminal_is_restored(terminal):
    answers = wide_design(300, 20)
    for keys in answers:
        terminal.answer(keys)
    assert terminal.wait_for_exit(timeout=20) == 0

    stops = stops_in(terminal.results)
    cycle = reference.run_cycle(stops, WIDE_TRIALS, SEEDED)
    assert cycle is not None
    expected = [reference.integer_text(t).rstrip() for t in stops[-20:]] + [report_after(stops, 20).rstrip()]
    expected += note_rows(cycle)
    assert terminal.lines() == expected[-24:] + [""]
    assert terminal.cursor() == (25, 1)
    assert terminal.settings_now() == terminal.settings_at_start()


def test_at_the_terminal_the_note_starts_on_the_line_after_a_break_without_the_pause(terminal):
    for keys in wide_design(2147483647, 20):
        terminal.answer(keys)
    terminal.wait_until(lambda: terminal.output().count(b"\r\n") > 400, "300 stopping times", timeout=20)
    terminal.send_signal(signal.SIGTERM)
    assert terminal.wait_for_exit() == 0

    cycle = reference.run_cycle(stops_in(terminal.results), WIDE_TRIALS, SEEDED)
    assert cycle is not None
    rows = ["*Break*"] + note_rows(cycle) + [""]
    assert terminal.lines()[-len(rows):] == rows
    assert terminal.settings_now() == terminal.settings_at_start()


def test_an_ending_signal_ends_a_study_with_a_note_on_a_terminal_stopped_by_xoff(terminal):
    # The note waits for the output before it; the terminal takes none of it.
    for keys in wide_design(2147483647, 20):
        terminal.answer(keys)
    terminal.wait_until(lambda: terminal.output().count(b"\r\n") > 400, "300 stopping times", timeout=20)
    terminal.type(b"\x13")  # XOFF
    terminal.send_signal(signal.SIGTERM)
    signalled = time.monotonic()
    assert terminal.wait_for_exit(timeout=10) == 0
    # Half a second for each of the two, the output and the note, and some room for the ending.
    assert time.monotonic() - signalled < 1.5
    assert reference.run_cycle(stops_in(terminal.results), WIDE_TRIALS, SEEDED) is not None
    assert terminal.results.read_bytes().endswith(b"\r\n")
    assert terminal.settings_now() == terminal.settings_at_start()


def test_at_the_terminal_the_note_follows_the_key_that_ends_the_pause(terminal):
    for keys in wide_design(2147483647, 20):
        terminal.answer(keys)
    terminal.wait_until(lambda: terminal.output().count(b"\r\n") > 400, "300 stopping times", timeout=20)
    terminal.type(CTRL_C)
    terminal.wait_for_text("Hit any key to return to system")
    assert "the random stream" not in terminal.output().decode("latin-1"), "the note came before the pause"
    assert terminal.press_key_until_exit() == 0

    cycle = reference.run_cycle(stops_in(terminal.results), WIDE_TRIALS, SEEDED)
    assert cycle is not None
    rows = ["*Break*", "Hit any key to return to system"] + note_rows(cycle) + [""]
    assert terminal.lines()[-len(rows):] == rows
    assert terminal.settings_now() == terminal.settings_at_start()
