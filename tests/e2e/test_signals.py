"""The ending signals (TERM, HUP, QUIT) and the break (INT) wherever the program is: an endless
answer, a write that blocks, the pause after a break or a report, a stop and a continue, and
random moments across the whole life of the program. Every process ends soon after its signal,
with exit code 0, every line it showed in the results file, and the terminal as it was."""

import os
import random
import re
import resource
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pexpect
import pytest

import reference
from conftest import CLOCK_READING, PROGRAM, QUESTIONS, dialogue, faketime_environment
from terminal import CTRL_C, Terminal
from test_terminal import dialogue_rows, plain_answers, stop_rows
from test_terminal import study as study_parameters

SEEDED = reference.seeded_state(*CLOCK_READING)
PAUSE = "Hit any key to return to system"
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]
EVERY_SIGNAL = [signal.SIGINT] + ENDING_SIGNALS
# How long a process may take from its signal to its end.
ENDING_DEADLINE = 1.0
FIRST_PROMPT = "".join(line + "\r\n" for line in QUESTIONS[:3]) + "? "
# Every run lasts to the cut-off (see test_terminal.py); short runs fill a pipe at once.
LONG_STUDY = ["2147483647", "0.5", "0.5", "10000", "0,1e12,0,-1e12", "10"]
SHORT_RUNS = ["2147483647", "0.3", "0.5", "10", "3.75,4,2.25,-4", "20"]
EARLIER_RESULTS = b" 57 \r\n"


def stdin_of(answers):
    return "".join(a + "\r\n" for a in answers).encode()


def shown_stops(out, answers):
    """The stopping-time lines of a redirected output, after the dialogue."""
    text = out.decode("latin-1")
    assert text.startswith(dialogue(answers))
    body = text[len(dialogue(answers)):]
    return body[:body.rfind("\r\n") + 2] if "\r\n" in body else ""


def wait_ended(process, signalled_at):
    """The exit status of a process that must end within ENDING_DEADLINE of its signal."""
    status = process.wait(timeout=10)
    took = time.monotonic() - signalled_at
    assert took < ENDING_DEADLINE, f"ended {took:.2f} s after its signal"
    return status


def start_redirected(study, stdin=subprocess.PIPE, stdout=subprocess.PIPE):
    return subprocess.Popen([PROGRAM], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                            env=faketime_environment(study.home))


def wait_until_still(path):
    """Waits until the file has stopped growing: the program is held in a write."""
    last = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        time.sleep(0.3)
        size = path.stat().st_size if path.exists() else 0
        if size and size == last:
            return
        last = size
    raise TimeoutError(f"{path} kept growing")


def stop_lines(shown):
    """The complete stopping-time lines among the bytes shown, each with its CR LF (a terminal
    shows LF as CR LF)."""
    return [line + b"\r\n" for line in re.findall(rb"(?<=\n)( -?\d+ )\r\r?\n", shown)]


# --- an answer that never ends -------------------------------------------------------------------

@pytest.fixture
def endless_lines():
    """A pipe that carries "1" LF lines for ever; LF alone does not end an answer."""
    writer = subprocess.Popen(["yes", "1"], stdout=subprocess.PIPE)
    yield writer.stdout
    writer.kill()
    writer.wait()
    writer.stdout.close()


@pytest.mark.parametrize("number", EVERY_SIGNAL, ids=lambda n: n.name)
@pytest.mark.parametrize("source", ["/dev/zero", "LF-only lines"])
def test_any_signal_ends_an_endless_answer(study, endless_lines, source, number):
    study.results.write_bytes(EARLIER_RESULTS)
    with open("/dev/zero", "rb") as zeros:
        process = start_redirected(study, stdin=zeros if source == "/dev/zero" else endless_lines)
    time.sleep(0.2)  # reading the answer by now, at full speed
    os.kill(process.pid, number)
    signalled = time.monotonic()
    assert wait_ended(process, signalled) == 0
    out = process.stdout.read()
    assert out.decode("latin-1") == FIRST_PROMPT + "*Break*"
    assert process.stderr.read() == b""
    assert study.results.read_bytes() == EARLIER_RESULTS


def test_the_soft_limit_of_processor_time_ends_a_study_as_an_ending_signal_does(study):
    # Runs of 10000 trials each to the cut-off: a second of processor time comes within hundreds.
    hard = resource.getrlimit(resource.RLIMIT_CPU)[1]
    completed = subprocess.run([PROGRAM], input=stdin_of(LONG_STUDY), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=faketime_environment(study.home), timeout=60,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CPU, (1, hard)))
    assert completed.returncode == 0
    shown = shown_stops(completed.stdout, LONG_STUDY)
    assert completed.stdout.decode().endswith("*Break*") and shown
    assert study.results.read_bytes() == shown.encode()


# --- a write that blocks -------------------------------------------------------------------------

@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM], ids=lambda n: n.name)
def test_signal_ends_a_study_whose_output_nobody_reads(study, number):
    process = start_redirected(study)
    process.stdin.write(stdin_of(SHORT_RUNS))
    process.stdin.close()
    wait_until_still(study.results)  # the pipe is full
    os.kill(process.pid, number)
    signalled = time.monotonic()
    assert wait_ended(process, signalled) == 0
    out = process.stdout.read()
    kept = study.results.read_bytes()
    shown = shown_stops(out, SHORT_RUNS).encode()
    assert len(shown) > 0 and kept.startswith(shown), "the file holds every line shown"
    # The study stops at the full pipe: ahead of what was shown are at most the lines that fill
    # the output buffer (16 KiB, at more than 4 bytes a line).
    assert kept.endswith(b"\r\n") and kept.count(b"\r\n") < shown.count(b"\r\n") + 4096
    # What could not be written within the ending's time is dropped, "*Break*" among it.
    assert (out.decode("latin-1") + "*Break*").startswith(out.decode("latin-1"))
    assert not out.endswith(b"*Break*")


def launch_terminal(tmp_path, started, **kwargs):
    home = tmp_path / "home"
    (home / "vorel" / "data").mkdir(parents=True, exist_ok=True)
    term = Terminal(home, **kwargs)
    started.append(term)
    return term


@pytest.fixture
def launch(tmp_path):
    started = []
    yield lambda **kwargs: launch_terminal(tmp_path, started, **kwargs)
    for term in started:
        term.close()


def test_ending_signal_ends_a_study_on_a_terminal_stopped_by_xoff(launch):
    term = launch()
    for keys in SHORT_RUNS:
        term.answer(keys)
    term.wait_until(lambda: term.output().count(b"\r\n") > 60, "the first stopping times", timeout=20)
    term.type(b"\x13")  # XOFF: the terminal takes no more output
    wait_until_still(term.results)
    shown = term.output()
    term.send_signal(signal.SIGTERM)
    signalled = time.monotonic()
    assert term.wait_for_exit() == 0
    assert time.monotonic() - signalled < ENDING_DEADLINE + 0.1  # wait_for_exit looks every 20 ms
    assert term.settings_now() == term.settings_at_start()
    kept = term.results.read_bytes()
    shown_lines = stop_lines(shown.split(b"change point, tau", 1)[1])
    assert shown_lines and kept.startswith(b"".join(shown_lines)), "the file holds every line shown"
    assert kept.endswith(b"\r\n")


# --- the pause -----------------------------------------------------------------------------------

def break_at_a_prompt(term):
    term.answer("12", enter=False)
    term.wait_until(lambda: term.lines()[3] == "? 12", "the typed answer")
    term.send_signal(signal.SIGINT)
    return QUESTIONS[:3] + ["? 12*Break*", PAUSE]


def fatal_report(term):
    p = study_parameters(3, 6000)
    for keys in plain_answers(p):
        term.answer(keys)
    stops, _, _ = reference.simulate_study(p, SEEDED)
    rows = dialogue_rows([[a] for a in plain_answers(p)]) + stop_rows(stops)
    return rows + ["", "Overflow in line No line number in module PAGEBIN  at address 1A2F:024B", "", PAUSE]


@pytest.mark.parametrize("number", ENDING_SIGNALS, ids=lambda n: n.name)
@pytest.mark.parametrize("before_pause", [break_at_a_prompt, fatal_report], ids=["break", "fatal report"])
def test_ending_signal_ends_the_pause_at_once(launch, before_pause, number):
    term = launch()
    term.results.write_bytes(EARLIER_RESULTS)
    expected = before_pause(term)
    term.wait_for_text(PAUSE)
    assert term.still_running_after(0.4), "the pause did not wait"
    term.send_signal(signal.SIGINT)
    assert term.still_running_after(0.3), "the break key ended the pause"
    term.send_signal(number)
    signalled = time.monotonic()
    assert term.wait_for_exit() == 0
    assert time.monotonic() - signalled < ENDING_DEADLINE
    assert term.lines() == expected + [""] * (25 - len(expected))
    assert term.cursor() == (len(expected) + 1, 1)
    assert term.settings_now() == term.settings_at_start()
    if before_pause is break_at_a_prompt:
        assert term.results.read_bytes() == EARLIER_RESULTS
    else:
        stops = [row for row in expected if row.strip().isdigit()]
        assert term.results.read_bytes() == "".join(s + " \r\n" for s in stops).encode()


# --- memory running out, and an exception nobody expects ---------------------------------------

MEMORY_EXHAUSTION = os.environ.get(
    "MEMORY_EXHAUSTION", str(Path(__file__).resolve().parents[2] / "build" / "tests" / "libmemory_exhaustion.so"))
# pagebin links the C++ runtime in, and with it the operator new that the library would replace:
# these tests run the same program linked with the shared runtime.
SHARED_RUNTIME_PROGRAM = os.environ.get(
    "PAGEBIN_SHARED_RUNTIME", str(Path(__file__).resolve().parents[2] / "build" / "tests" / "pagebin_shared_runtime"))


@pytest.fixture
def memory_exhaustion(tmp_path):
    """The library, copied to a path without blanks: LD_PRELOAD splits its list at blanks."""
    copy = tmp_path / "libmemory_exhaustion.so"
    shutil.copy(MEMORY_EXHAUSTION, copy)
    return str(copy)


def type_an_answer_without_memory(term, failure):
    """Types 5 at the first prompt, takes the program's memory away (see memory_exhaustion.cpp)
    and presses Enter: the answer's conversion is the first to need memory."""
    term.results.write_bytes(EARLIER_RESULTS)
    term.answer("5", enter=False)
    term.wait_until(lambda: term.lines()[3] == "? 5", "the typed answer")
    term.send_signal(failure)
    time.sleep(0.2)
    term.type(b"\r")


def test_memory_running_out_is_reported_and_waits_for_a_key(launch, memory_exhaustion):
    term = launch(preload=memory_exhaustion, program=SHARED_RUNTIME_PROGRAM)
    type_an_answer_without_memory(term, signal.SIGUSR1)
    term.wait_for_text(PAUSE)
    expected = QUESTIONS[:3] + ["? 5", "", "Out of memory in line No line number in module PAGEBIN  at address 1A2F:0316",
                                "", PAUSE]
    assert term.lines() == expected + [""] * (25 - len(expected))
    assert term.press_key_until_exit() == 0
    assert term.cursor() == (len(expected) + 1, 1)
    assert term.settings_now() == term.settings_at_start()
    assert term.results.read_bytes() == EARLIER_RESULTS


def test_an_exception_nobody_expects_still_gives_the_terminal_back(launch, memory_exhaustion):
    term = launch(preload=memory_exhaustion, program=SHARED_RUNTIME_PROGRAM)
    type_an_answer_without_memory(term, signal.SIGUSR2)
    term.wait_for_exit(ended_by=signal.SIGABRT)
    assert term.lines()[3] == "? 5"
    assert term.settings_now() == term.settings_at_start()
    assert term.results.read_bytes() == EARLIER_RESULTS


# --- a stop and a continue -----------------------------------------------------------------------

def process_state(pid):
    with open(f"/proc/{pid}/stat") as status:
        return status.read().rsplit(")", 1)[1].split()[0]


def write_as_the_shell(term, text):
    """Writes on the terminal the way the shell does while the program is stopped."""
    descriptor = os.open(term.device(), os.O_WRONLY | os.O_NOCTTY)
    try:
        os.write(descriptor, text)
    finally:
        os.close(descriptor)


@pytest.mark.parametrize("stop", [signal.SIGSTOP, signal.SIGTSTP], ids=lambda n: n.name)
def test_the_prompt_and_the_text_are_shown_again_after_a_stop(launch, stop):
    p = study_parameters(10, 20)
    answers = plain_answers(p)
    shell_lines = ["[1]+  Stopped                 pagebin", "$ fg", "pagebin"]
    term = launch()
    term.answer("1", enter=False)
    term.wait_until(lambda: term.lines()[3] == "? 1", "the typed answer")
    term.send_signal(stop)
    if stop == signal.SIGSTOP:
        term.wait_until(lambda: process_state(term.pid) == "T", "the stop")
    write_as_the_shell(term, "".join("\r\n" + line for line in shell_lines).encode() + b"\r\n")
    term.send_signal(signal.SIGCONT)
    term.wait_until(lambda: term.lines()[7] == "? 1" and term.cursor() == (8, 4), "the prompt shown again")
    term.type("0\r")
    term.prompt_shown_again()
    for keys in answers[1:]:
        term.answer(keys)
    assert term.wait_for_exit() == 0

    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    rows = dialogue_rows([[a] for a in answers])
    screen = rows[:3] + ["? 1"] + shell_lines + rows[3:] + stop_rows(stops) + [reference.report_line(10, false_alarms, delay_sum)]
    assert term.lines() == screen[-24:] + [""]
    assert term.results.read_bytes() == "".join(reference.integer_text(t) + "\r\n" for t in stops).encode()
    assert term.settings_now() == term.settings_at_start()


def test_a_stop_leaves_the_shell_nothing_of_a_line_the_terminal_was_editing(tmp_path):
    # A terminal the program cannot drive edits the answer itself. While the program is stopped
    # the shell reads the terminal, and would take what was typed as the start of its next command.
    (tmp_path / "vorel" / "data").mkdir(parents=True)
    environment = {**faketime_environment(tmp_path), "TERM": "dumb", "PS1": "$ "}
    shell = pexpect.spawn("/bin/bash", ["--norc", "--noprofile", "-i"], env=environment, dimensions=(24, 80),
                          timeout=10)
    try:
        shell.expect_exact("$ ")
        shell.send(f"'{PROGRAM}'\r")
        shell.expect_exact("How many runs?")
        shell.expect_exact("? ")
        shell.send("123")
        shell.expect_exact("123")
        shell.send("\x1a")  # Ctrl+Z
        shell.expect("Stopped")
        shell.expect_exact("$ ")
        shell.send("echo marker\r")
        shell.expect(r"\r\n(\S*)marker\r\n")
        assert shell.match.group(1) == b""
        shell.expect_exact("$ ")
        shell.send("kill -KILL %1\r")
        shell.expect_exact("$ ")
        shell.send("exit\r")
        # The shell may learn of the job's end only after the command.
        if shell.expect([pexpect.EOF, "There are stopped jobs"]) == 1:
            shell.send("exit\r")
            shell.expect(pexpect.EOF)
    finally:
        shell.close(force=True)


# --- signals at random moments across the program's life ----------------------------------------

# About a tenth of a second of runs (in the release build) before the report and the end.
SHORT_STUDY = ["2000", "0.5", "0.5", "10000", "0,1e12,0,-1e12", "10"]


def ended_soon(process, signalled_at):
    """The exit status, or minus the signal that killed the process."""
    status = process.wait(timeout=10)
    took = time.monotonic() - signalled_at
    assert took < ENDING_DEADLINE, f"ended {took:.2f} s after its signal"
    return status


def catches(pid, number):
    """Whether the process has its own handler for the signal (SigCgt of /proc/PID/status)."""
    with open(f"/proc/{pid}/status") as status:
        caught = next(line for line in status if line.startswith("SigCgt:")).split()[1]
    return bool(int(caught, 16) >> (number - 1) & 1)


def wait_until_started(process):
    """Waits until the program has taken over its signals (or has already ended)."""
    deadline = time.monotonic() + 10
    while process.poll() is None and not catches(process.pid, signal.SIGTERM):
        assert time.monotonic() < deadline, "the program never took over its signals"
        time.sleep(0.001)


def redirected_life(study, number, delay, answers, keep_input_open, output_file=None):
    """A redirected run: the answers written, the signal `delay` seconds after the program has
    taken over its signals, the output read to its end meanwhile, or written to `output_file`.
    Returns the exit status and the output."""
    chunks = []
    if output_file is None:
        process = start_redirected(study)
        reader = threading.Thread(
            target=lambda: chunks.extend(iter(lambda: os.read(process.stdout.fileno(), 65536), b"")))
    else:
        with open(output_file, "wb") as output:
            process = start_redirected(study, stdout=output)
        reader = threading.Thread(target=lambda: None)
    reader.start()
    process.stdin.write(stdin_of(answers))
    process.stdin.flush()
    if not keep_input_open:
        process.stdin.close()
    wait_until_started(process)
    time.sleep(delay)
    if process.poll() is None:  # else too late: the process has ended already
        os.kill(process.pid, number)
    signalled = time.monotonic()
    status = ended_soon(process, signalled)
    reader.join(5)
    if keep_input_open:
        process.stdin.close()
    assert process.stderr.read() == b""
    return status, b"".join(chunks) if output_file is None else output_file.read_bytes()


def check_redirected_ending(study, status, out, answers):
    text = out.decode("latin-1")
    if status == 0 and text.endswith("*Break*"):
        shown = text[:-len("*Break*")]
    else:
        # Too late to break in: the study had ended, or ends as it would have.
        assert status == 0 and text.startswith(dialogue(answers)) and "  PFA=" in text, text[-200:]
        shown = text
    lines = "".join(line.decode() for line in stop_lines(b"\n" + shown.split(QUESTIONS[-1], 1)[-1].encode()))
    if study.results.read_bytes() != EARLIER_RESULTS:
        assert study.results.read_bytes().decode() == lines, "the file holds the lines shown"
    else:
        assert lines == "", "the file was not opened, so no line was shown"


def startup_on_a_terminal(launch, number, delay, study):
    term = launch()
    term.results.write_bytes(EARLIER_RESULTS)
    term.settings_at_start()  # the launcher has run; the program is starting
    time.sleep(delay)
    taken_over = catches(term.pid, number)
    term.send_signal(number)
    signalled = time.monotonic()
    deadline = signalled + ENDING_DEADLINE
    while term.running() and time.monotonic() < deadline:
        if PAUSE in "".join(term.lines()):
            break  # the break, before the first prompt: its pause waits for a key
        time.sleep(0.02)
    if term.running() and number == signal.SIGINT:
        assert term.press_key_until_exit() == 0
    else:
        assert not term.running(), "still running a second after its signal"
        term._reader.join(2)
        if not taken_over and term._child.signalstatus is not None:
            # The signal came before the program could take it over (the shell still ran, or the
            # loader): nothing shown, nothing changed.
            assert term._child.signalstatus == number and term.output() == b""
        else:
            assert term._child.exitstatus == 0 and "*Break*" in "".join(term.lines())
    assert term.settings_now() == term.settings_at_start()
    assert term.results.read_bytes() == EARLIER_RESULTS


def dialogue_redirected(launch, number, delay, study):
    status, out = redirected_life(study, number, delay, SHORT_STUDY[:2], keep_input_open=True)
    assert status == 0
    # Broken off at the first, second or third prompt, as far as the answers had been read.
    at_prompts = [FIRST_PROMPT, dialogue(SHORT_STUDY[:1]) + QUESTIONS[3] + "\r\n? ",
                  dialogue(SHORT_STUDY[:2]) + QUESTIONS[4] + "\r\n? "]
    assert out.decode() in [shown + "*Break*" for shown in at_prompts]
    assert study.results.read_bytes() == EARLIER_RESULTS


def runs_redirected(launch, number, delay, study):
    status, out = redirected_life(study, number, delay, LONG_STUDY, keep_input_open=False)
    assert status == 0 and out.endswith(b"*Break*")
    check_redirected_ending(study, status, out, LONG_STUDY)


# Standard output a file, whose writes never wait: the break is still taken between them.
def runs_into_a_file(launch, number, delay, study):
    output = Path(study.home) / "output.txt"
    status, out = redirected_life(study, number, delay, LONG_STUDY, keep_input_open=False, output_file=output)
    assert status == 0 and out.endswith(b"*Break*")
    check_redirected_ending(study, status, out, LONG_STUDY)


def ending_redirected(launch, number, delay, study):
    status, out = redirected_life(study, number, delay, SHORT_STUDY, keep_input_open=False)
    check_redirected_ending(study, status, out, SHORT_STUDY)


def runs_on_a_terminal(launch, number, delay, study):
    term = launch()
    for keys in LONG_STUDY:
        term.answer(keys)
    term.wait_until(lambda: term.output().count(b" 5000 ") >= 1, "the first stopping time", timeout=20)
    time.sleep(delay)
    term.send_signal(number)
    signalled = time.monotonic()
    if number == signal.SIGINT:
        term.wait_for_text(PAUSE, timeout=ENDING_DEADLINE)
        assert term.press_key_until_exit() == 0
    else:
        assert term.wait_for_exit() == 0
        assert time.monotonic() - signalled < ENDING_DEADLINE + 0.1
    assert term.settings_now() == term.settings_at_start()
    assert term.results.read_bytes() == b" 5000 \r\n" * term.output().count(b" 5000 ")


def pause_on_a_terminal(launch, number, delay, study):
    term = launch()
    term.results.write_bytes(EARLIER_RESULTS)
    term.answer("12", enter=False)
    term.wait_until(lambda: term.lines()[3] == "? 12", "the typed answer")
    term.send_signal(signal.SIGINT)
    term.wait_for_text(PAUSE)
    time.sleep(delay)
    term.send_signal(number if number != signal.SIGINT else signal.SIGTERM)
    signalled = time.monotonic()
    assert term.wait_for_exit() == 0
    assert time.monotonic() - signalled < ENDING_DEADLINE + 0.1
    assert term.settings_now() == term.settings_at_start()
    assert term.results.read_bytes() == EARLIER_RESULTS


# Each moment with the longest delay of its signal after its start.
MOMENTS = [(startup_on_a_terminal, 0.004), (dialogue_redirected, 0.05), (runs_redirected, 0.3),
           (runs_into_a_file, 0.3), (ending_redirected, 0.15), (runs_on_a_terminal, 0.3), (pause_on_a_terminal, 0.5)]


@pytest.mark.parametrize("trial", range(42))
def test_a_signal_at_a_random_moment_ends_the_program_soon_and_cleanly(launch, study, trial):
    moment, longest = MOMENTS[trial % len(MOMENTS)]
    number = EVERY_SIGNAL[(trial // len(MOMENTS)) % len(EVERY_SIGNAL)]
    delay = random.Random(trial).uniform(0, longest)
    study.results.write_bytes(EARLIER_RESULTS)
    moment(launch, number, delay, study)


@pytest.mark.parametrize("number", ENDING_SIGNALS, ids=lambda n: n.name)
def test_ending_signal_ends_the_terminal_line_but_not_the_redirected_output(launch, tmp_path, number):
    captured = tmp_path / "captured.txt"
    term = launch(standard_output=captured)
    term.results.write_bytes(EARLIER_RESULTS)
    term.answer("12", enter=False)
    term.wait_until(lambda: term.lines()[0] == "12", "the echo on the terminal")
    term.send_signal(number)
    signalled = time.monotonic()
    assert term.wait_for_exit() == 0
    assert time.monotonic() - signalled < ENDING_DEADLINE
    assert captured.read_bytes() == FIRST_PROMPT.encode() + b"*Break*"
    assert term.lines()[:2] == ["12", ""] and term.cursor() == (2, 1)
    assert term.results.read_bytes() == EARLIER_RESULTS
    assert term.settings_now() == term.settings_at_start()
