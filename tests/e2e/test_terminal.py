"""The program at a real terminal: answers typed and edited, the break key (SIGINT) and Ctrl+C at
a prompt and during the runs, the other ending signals, the pause after a fatal report, the
silent normal end, standard output redirected while the keyboard stays the terminal; after
every ending the terminal's settings are as they were."""

import re
import signal
import time

import pytest

import reference
from conftest import CLOCK_READING, QUESTIONS
from terminal import BACKSPACE, CTRL_C, LEFT, Terminal

SEEDED = reference.seeded_state(*CLOCK_READING)
ANSWERED_QUESTIONS = (3, 4, 5, 6, 8, 9)
PAUSE = "Hit any key to return to system"
OVERFLOW_CED = "Overflow in line No line number in module PAGEBIN  at address 1A2F:024B"
EARLIER_RESULTS = b" 57 \r\n 5000 \r\n"

# With K+ = 0 and K- = 0 the upper sum only grows by the successes (at most 5000 x 10000, far
# below h+ = 1e12) and the lower sum never falls below 0 (so never below h- = -1e12): every run
# lasts to the cut-off, 5000. The runs are fast, so the study scrolls the screen until it is
# stopped; what was shown is counted in the bytes written to the terminal.
LONG_STUDY = ["2147483647", "0.5", "0.5", "10000", "0,1e12,0,-1e12", "10"]


def study(runs, tau):
    return dict(runs=runs, theta_before=0.3, theta_after=0.5, trials=10,
                k_plus=3.75, h_plus=4.0, k_minus=2.25, h_minus=-4.0, tau=tau)


def plain_answers(p):
    return [str(p["runs"]), "0.3", "0.5", "10", "3.75,4,2.25,-4", str(p["tau"])]


def dialogue_rows(typed):
    """The lines of the dialogue; typed[i] lists the lines entered for answer i, every one but
    the last refused."""
    rows = []
    answers = iter(typed)
    for number, question in enumerate(QUESTIONS, start=1):
        rows.append(question)
        if number in ANSWERED_QUESTIONS:
            *refused, accepted = next(answers)
            for line in refused:
                rows += ["? " + line, "", "Redo from start"]
            rows.append("? " + accepted)
    return rows


def stop_rows(stops):
    return [reference.integer_text(t).rstrip() for t in stops]


def result_bytes(stops):
    return "".join(reference.integer_text(t) + "\r\n" for t in stops).encode()


def blank_rows(count):
    return [""] * count


def long_study_stops_written(term):
    """The stopping times the program has written to the terminal so far."""
    return term.output().count(b" 5000 ")


@pytest.fixture
def launch(tmp_path):
    started = []
    home = tmp_path / "home"
    (home / "vorel" / "data").mkdir(parents=True)

    def launch_program(**kwargs):
        term = Terminal(home, **kwargs)
        started.append(term)
        return term

    yield launch_program
    for term in started:
        term.close()


def answer_all(term, answers):
    for keys in answers:
        term.answer(keys)


def test_typed_answers_with_a_refusal_and_an_edit_run_the_study(launch):
    term = launch()
    term.answer("12,3")
    term.wait_until(lambda: term.lines()[3:6] == ["? 12,3", "", "Redo from start"] and term.cursor() == (7, 3),
                    "the refusal and a fresh prompt")
    assert term.lines()[6] == "?"
    term.answer("x", enter=False)
    term.wait_until(lambda: term.lines()[6] == "? x" and term.cursor() == (7, 4), "the typed x")
    term.type(BACKSPACE)
    term.wait_until(lambda: term.lines()[6] == "?" and term.cursor() == (7, 3), "the x rubbed out")
    term.type("4\r")
    p = study(4, 20)
    answer_all(term, plain_answers(p)[1:])
    assert term.wait_for_exit() == 0

    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    assert 0 < false_alarms < len(stops)
    typed = [["12,3", "4"]] + [[a] for a in plain_answers(p)[1:]]
    screen = dialogue_rows(typed) + stop_rows(stops) + [reference.report_line(4, false_alarms, delay_sum)]
    assert term.lines() == screen + blank_rows(25 - len(screen))
    assert term.results.read_bytes() == result_bytes(stops)


def break_by_signal(term):
    term.send_signal(signal.SIGINT)


def break_by_ctrl_c(term):
    term.type(CTRL_C)


@pytest.mark.parametrize("typed, moves, cursor_before, make_break, broken_row", [
    ("12", b"", (4, 5), break_by_signal, "? 12*Break*"),
    ("123", LEFT + LEFT, (4, 4), break_by_ctrl_c, "? 123*Break*"),
], ids=["SIGINT from another process", "Ctrl+C with the cursor moved back"])
def test_break_at_a_prompt_waits_for_a_key_and_leaves_the_results_file(
        launch, typed, moves, cursor_before, make_break, broken_row):
    term = launch()
    term.results.write_bytes(EARLIER_RESULTS)
    term.answer(typed, enter=False)
    term.wait_until(lambda: term.lines()[3] == "? " + typed, "the typed answer")
    term.type(moves)
    term.wait_until(lambda: term.cursor() == cursor_before, f"the cursor at {cursor_before}")
    make_break(term)
    term.wait_for_text(PAUSE)
    expected = QUESTIONS[:3] + [broken_row, PAUSE]
    assert term.lines() == expected + blank_rows(25 - len(expected))
    assert term.still_running_after(0.6), "the program did not wait for a key"

    assert term.press_key_until_exit() == 0
    assert term.cursor() == (6, 1)
    assert term.lines() == expected + blank_rows(25 - len(expected))
    assert term.results.read_bytes() == EARLIER_RESULTS
    assert term.settings_now() == term.settings_at_start()


def test_ctrl_c_during_the_runs_breaks_after_the_last_stopping_time(launch):
    term = launch()
    answer_all(term, LONG_STUDY)
    term.wait_until(lambda: long_study_stops_written(term) >= 2, "two stopping times", timeout=20)
    term.type(CTRL_C)
    pause_row = term.wait_for_text(PAUSE)
    lines = term.lines()
    stops = long_study_stops_written(term)
    assert lines[pause_row - 3:] == [" 5000", "*Break*", PAUSE] + blank_rows(25 - pause_row)
    assert term.still_running_after(0.6), "the program did not wait for a key"

    assert term.press_key_until_exit() == 0
    row, column = term.cursor()  # the line end after the key may have scrolled the screen
    assert column == 1 and term.lines()[row - 2] == PAUSE
    assert term.results.read_bytes() == b" 5000 \r\n" * stops
    assert term.settings_now() == term.settings_at_start()


def test_fatal_report_waits_for_a_key(launch):
    p = study(3, 6000)
    term = launch()
    answer_all(term, plain_answers(p))
    pause_row = term.wait_for_text(PAUSE)
    stops, false_alarms, _ = reference.simulate_study(p, SEEDED)
    assert false_alarms == len(stops)
    expected = dialogue_rows([[a] for a in plain_answers(p)]) + stop_rows(stops) + ["", OVERFLOW_CED, "", PAUSE]
    assert term.lines() == expected + blank_rows(25 - len(expected))
    assert term.still_running_after(0.6), "the program did not wait for a key"
    term.send_signal(signal.SIGINT)
    assert term.still_running_after(0.3), "the break key ended the wait"

    assert term.press_key_until_exit() == 0
    assert term.cursor() == (pause_row + 1, 1)
    assert term.lines() == expected + blank_rows(25 - len(expected))
    assert term.results.read_bytes() == result_bytes(stops)
    assert term.settings_now() == term.settings_at_start()


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT], ids=lambda n: n.name)
def test_ending_signal_during_the_runs_ends_without_waiting(launch, number):
    term = launch()
    answer_all(term, LONG_STUDY)
    term.wait_until(lambda: long_study_stops_written(term) >= 1, "a stopping time", timeout=20)
    term.send_signal(number)
    assert term.wait_for_exit() == 0

    # The line of "*Break*" is ended, so that the shell's prompt starts on a line of its own.
    lines = term.lines()
    row_after = term.cursor()[0]
    assert lines[row_after - 3:] == [" 5000", "*Break*"] + blank_rows(26 - row_after)
    assert term.cursor() == (row_after, 1)
    assert term.results.read_bytes() == b" 5000 \r\n" * long_study_stops_written(term)
    assert term.settings_now() == term.settings_at_start()


def test_normal_end_writes_nothing_after_the_report_and_does_not_wait(launch):
    p = study(3, 1)
    term = launch()
    answer_all(term, plain_answers(p))
    assert term.wait_for_exit() == 0

    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    report = reference.report_line(3, false_alarms, delay_sum)
    expected = dialogue_rows([[a] for a in plain_answers(p)]) + stop_rows(stops) + [report]
    assert term.lines() == expected + blank_rows(25 - len(expected))
    assert term.cursor() == (len(expected) + 1, 1)
    after_report = term.output().split(report.encode(), 1)[1]
    assert re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\r", b"", after_report) == b"\n"
    assert term.results.read_bytes() == result_bytes(stops)
    assert term.settings_now() == term.settings_at_start()


def test_redirected_output_gets_the_dialogue_and_the_screen_the_echo(launch, tmp_path):
    p = study(3, 20)
    captured = tmp_path / "captured.txt"
    term = launch(standard_output=captured)
    term.answer("12,3")
    term.answer("x", enter=False)
    term.wait_until(lambda: term.lines()[1] == "x", "the echo of x")
    assert captured.read_bytes().endswith(b"Redo from start\r\n? "), "the line goes out only at Enter"
    term.type(BACKSPACE + b"3\r")
    answer_all(term, plain_answers(p)[1:])
    assert term.wait_for_exit() == 0

    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    typed = [["12,3", "3"]] + [[a] for a in plain_answers(p)[1:]]
    lines = dialogue_rows(typed) + [reference.integer_text(t) for t in stops]
    lines.append(reference.report_line(3, false_alarms, delay_sum))
    assert captured.read_bytes() == "".join(line + "\r\n" for line in lines).encode()
    echoes = ["12,3", "3"] + plain_answers(p)[1:]
    assert term.lines() == echoes + blank_rows(25 - len(echoes))
    assert term.results.read_bytes() == result_bytes(stops)
    assert term.settings_now() == term.settings_at_start()


@pytest.mark.parametrize("delay", [0.0, 0.3], ids=["at once", "after the first prompt"])
def test_garbled_cursor_report_is_no_typed_key(launch, delay):
    p = study(3, 20)
    term = launch(cursor_report=b"\x1b[9999999999;-5R", report_delay=delay)
    term.wait_for_prompt()
    time.sleep(delay)
    term.type("3\r")
    answer_all(term, plain_answers(p)[1:])
    assert term.wait_for_exit() == 0

    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    screen = dialogue_rows([[a] for a in plain_answers(p)]) + stop_rows(stops)
    screen.append(reference.report_line(3, false_alarms, delay_sum))
    assert term.lines() == screen + blank_rows(25 - len(screen))
    assert term.results.read_bytes() == result_bytes(stops)
    assert term.settings_now() == term.settings_at_start()


def test_a_long_paste_rings_one_bell_for_its_refused_keys(launch):
    term = launch()
    term.results.write_bytes(EARLIER_RESULTS)
    term.wait_for_prompt()
    term.type(b"7" * 300_000)
    # The paste is taken in once the terminal shows no more output for a while.
    shown = None
    while shown != term.output():
        shown = term.output()
        time.sleep(0.5)
    term.type(CTRL_C)
    term.wait_for_text(PAUSE)
    assert term.press_key_until_exit() == 0
    # The paste may come in a few bursts, as the terminal passes it on; never a bell a key.
    bells = term.output().count(b"\a")
    assert 1 <= bells <= 5, bells
    assert term.lines()[3] == "? " + "7" * 78 and term.lines()[6].endswith("*Break*")
    assert term.lines()[7] == PAUSE
    assert term.results.read_bytes() == EARLIER_RESULTS
    assert term.settings_now() == term.settings_at_start()


@pytest.mark.parametrize("term_name", [None, "", "dumb"], ids=["TERM unset", "TERM empty", "TERM=dumb"])
def test_a_terminal_without_cursor_addressing_gets_no_escape_sequence(launch, term_name):
    p = study(3, 20)
    term = launch(term_name=term_name)
    term.answer("12,3")  # the terminal itself echoes what is typed, Enter too
    term.answer("3")
    answer_all(term, plain_answers(p)[1:])
    assert term.wait_for_exit() == 0

    assert b"\x1b" not in term.output()
    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    typed = [["12,3", "3"]] + [[a] for a in plain_answers(p)[1:]]
    screen = dialogue_rows(typed) + stop_rows(stops) + [reference.report_line(3, false_alarms, delay_sum)]
    assert term.lines() == screen + blank_rows(25 - len(screen))
    assert term.results.read_bytes() == result_bytes(stops)
    assert term.settings_now() == term.settings_at_start()


def test_break_at_a_terminal_without_cursor_addressing(launch):
    term = launch(term_name="dumb")
    term.results.write_bytes(EARLIER_RESULTS)
    term.answer("12", enter=False)
    term.wait_until(lambda: term.lines()[3] == "? 12", "the echo of the terminal")
    term.type(CTRL_C)  # the terminal's own interrupt character: SIGINT
    term.wait_for_text(PAUSE)
    assert term.press_key_until_exit() == 0
    assert b"\x1b" not in term.output()
    assert term.lines()[3].startswith("? 12") and term.lines()[3].endswith("*Break*")
    assert term.lines()[4] == PAUSE
    assert term.results.read_bytes() == EARLIER_RESULTS
    assert term.settings_now() == term.settings_at_start()
