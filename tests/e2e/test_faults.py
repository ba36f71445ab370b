"""Faults from outside: a full file system, a reader that goes away, hostile bytes on standard
input, and the terminal closed under the program. Each ends with exit code 0 and every written
line kept."""

import os
import pty
import random
import re
import resource
import select
import subprocess
import time

import pytest

from conftest import PROGRAM, dialogue, faketime_environment

STUDY = ["2", "1", "1", "1", "0,0.5,0,-1", "1"]
END = " 1 \r\n 1 \r\n  PFA=0.0000  CED=   0.00\r\n"
# Short runs, so that thousands of stopping times come out quickly.
MANY_RUNS = ["3000", "0.3", "0.5", "10", "3.75,4,2.25,-4", "20"]


def report(text, site):
    return f"\r\n{text} in line No line number in module PAGEBIN  at address 1A2F:{site}\r\n"


def stdin_of(answers):
    return "".join(a + "\r\n" for a in answers).encode()


@pytest.fixture
def tiny_file_system(study):
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", str(study.folder)],
                             stderr=subprocess.PIPE)
    if mounted.returncode != 0:
        pytest.skip("tmpfs cannot be mounted here: " + mounted.stderr.decode())
    yield study
    subprocess.run(["umount", str(study.folder)], check=True)


def test_full_file_system_keeps_every_block_written(tiny_file_system):
    study = tiny_file_system
    completed = study.answer(MANY_RUNS)
    assert completed.returncode == 0
    out = completed.stdout.decode()
    assert out.startswith(dialogue(MANY_RUNS))
    assert out.endswith(report("Disk full", "0277"))
    shown = out[len(dialogue(MANY_RUNS)):-len(report("Disk full", "0277"))].encode()
    kept = study.results.read_bytes()
    assert 0 < len(kept) < len(shown)
    assert len(kept) % 512 == 0
    assert shown.startswith(kept), "the file holds the first stopping times, unchanged"


def limited_run(study, limit, size):
    """The study of MANY_RUNS with a limit of the process (resource.RLIMIT_...) at (size, its hard one)."""
    hard = resource.getrlimit(limit)[1]
    return subprocess.run([PROGRAM], input=stdin_of(MANY_RUNS), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=faketime_environment(study.home), timeout=120,
                          preexec_fn=lambda: resource.setrlimit(limit, (size, hard)))


def test_a_file_size_limit_is_a_full_disk(study):
    completed = limited_run(study, resource.RLIMIT_FSIZE, 8192)
    assert completed.returncode == 0
    out = completed.stdout.decode()
    assert out.endswith(report("Disk full", "0277"))
    shown = out[len(dialogue(MANY_RUNS)):-len(report("Disk full", "0277"))].encode()
    kept = study.results.read_bytes()
    assert len(kept) == 8192 and shown.startswith(kept)


def test_reader_closing_the_pipe_does_not_stop_the_study(study):
    process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, env=faketime_environment(study.home))
    process.stdin.write(stdin_of(MANY_RUNS))
    process.stdin.close()
    os.read(process.stdout.fileno(), 10)
    process.stdout.close()
    assert process.wait(timeout=120) == 0
    lines = study.results.read_bytes().split(b"\r\n")
    assert len(lines) == 3000 + 1 and lines[-1] == b""


def test_input_ending_inside_an_answer(study):
    completed = study.run(b"5\r\n0.3\r\n0.")
    assert completed.returncode == 0
    assert completed.stdout.decode() == (
        dialogue(["5", "0.3"]) + "Insert the teta after the change\r\n? "
        + report("Input past end of file", "0301"))
    assert not study.results.exists()


def test_nul_bytes_store_nothing(study):
    completed = study.run(b"\x002\x00\r\n" + stdin_of(STUDY[1:]))
    assert completed.returncode == 0
    assert completed.stdout.decode() == dialogue(STUDY) + END


@pytest.mark.parametrize("seed", range(8))
def test_random_bytes_are_refused_or_run_out(study, seed):
    # Without a carriage return the bytes are one line that never ends, unless a Ctrl+C byte
    # breaks it off first.
    noise = bytes(b for b in random.Random(seed).randbytes(20000) if b != 13)
    if seed % 2:
        noise = noise.replace(b"\x03", b"")
    completed = study.run(noise, timeout=60)
    assert completed.returncode == 0
    out = completed.stdout.decode("latin-1")
    if b"\x03" in noise:
        assert out.endswith("? *Break*")
    else:
        assert out.endswith(report("Input past end of file", "0301"))


def run_in_closing_terminal(study, answers, close_when):
    """Starts the program on a new pseudo-terminal, types the answers, waits until close_when
    holds for the bytes shown and closes the terminal's master side. Returns the exit status
    and the bytes shown."""
    pid, master = pty.fork()
    if pid == 0:
        os.execve(PROGRAM, [PROGRAM], faketime_environment(study.home))
    screen = b""
    pending = list(answers)
    deadline = time.monotonic() + 60
    while not close_when(screen):
        assert time.monotonic() < deadline, screen.decode("latin-1")
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            screen += os.read(master, 65536)
        # A prompt is waiting for keys once the cursor has been shown after it.
        typed = len(answers) - len(pending)
        if pending and screen.count(b"? ") > typed and screen.endswith(b"\x1b[?25h"):
            os.write(master, pending.pop(0).encode() + b"\r")
    os.close(master)
    _, status = os.waitpid(pid, 0)
    return status, screen


def test_terminal_closed_at_a_prompt(study):
    study.results.write_bytes(b" 57 \r\n")
    second_prompt_waiting = lambda shown: shown.count(b"? ") == 2 and shown.endswith(b"\x1b[?25h")
    status, _ = run_in_closing_terminal(study, ["10"], second_prompt_waiting)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert study.results.read_bytes() == b" 57 \r\n"


def test_terminal_closed_during_the_runs(study):
    answers = ["2147483647", "0.5", "0.5", "1000", "0,1e12,0,-1e12", "1"]
    status, screen = run_in_closing_terminal(study, answers, lambda shown: shown.count(b" 5000 ") >= 2)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    kept = study.results.read_bytes()
    assert kept and kept == b" 5000 \r\n" * (len(kept) // 8)
    assert len(kept) // 8 >= screen.count(b" 5000 ")


def run_with_closed(study, stream, answers):
    """Runs the program with one standard stream closed ('<&-' or '>&-'), as a shell script would
    start it. Without the clock library, which would take the closed descriptor itself."""
    return subprocess.run(["/bin/sh", "-c", f'exec "$0" {stream}', PROGRAM], input=stdin_of(answers),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(study.home)}, timeout=60)


def test_closed_standard_output_keeps_the_screen_out_of_the_results_file(study):
    completed = run_with_closed(study, ">&-", MANY_RUNS)
    assert completed.returncode == 0
    assert completed.stdout == b"" and completed.stderr == b""
    kept = study.results.read_bytes()
    assert re.fullmatch(rb"(?: \d+ \r\n){3000}", kept), kept[:300]


def test_closed_standard_input_is_an_input_ending_at_once(study):
    study.results.write_bytes(b" 57 \r\n")
    completed = run_with_closed(study, "<&-", STUDY)
    assert completed.returncode == 0
    assert completed.stdout.decode() == dialogue([]) + " How many runs?\r\n? " + report("Input past end of file", "0301")
    assert study.results.read_bytes() == b" 57 \r\n"
