"""The results file on a real file system: each failure the machine can produce ends with its
report, exit code 0, and the file holding what was written before."""

import fcntl
import os
import shutil
import signal
import socket
import subprocess
import tempfile

import pytest

from conftest import PROGRAM, dialogue, faketime_environment, long_study

ANSWERS = ["3", "0.3", "0.5", "10", "3.75,4,2.25,-4", "20"]
MANY_RUNS = ["200", "0.3", "0.5", "10", "3.75,4,2.25,-4", "20"]


def report(text, site):
    return f"\r\n{text} in line No line number in module PAGEBIN  at address 1A2F:{site}\r\n"


def fails_before_any_run(completed, text):
    assert completed.returncode == 0
    assert completed.stdout.decode() == dialogue(ANSWERS) + report(text, "0262")


def test_missing_folder_is_path_not_found(study):
    shutil.rmtree(study.folder)
    fails_before_any_run(study.answer(ANSWERS), "Path not found")
    assert not study.folder.exists(), "the program never creates the folder"


def test_path_through_a_file_is_path_not_found(study):
    shutil.rmtree(study.folder)
    study.folder.write_text("a file where the folder should be")
    fails_before_any_run(study.answer(ANSWERS), "Path not found")


def test_folder_named_like_the_file_is_an_access_error(study):
    study.results.mkdir()
    fails_before_any_run(study.answer(ANSWERS), "Path/File access error")


def test_file_locked_by_another_program_is_permission_denied(study):
    study.results.write_bytes(b" 42 \r\n")
    with open(study.results, "r+b") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        fails_before_any_run(study.answer(ANSWERS), "Permission denied")
    assert study.results.read_bytes() == b" 42 \r\n"


def test_read_only_file_is_an_access_error():
    # Root may write any file, so the program runs as an unprivileged user here.
    home = tempfile.mkdtemp(prefix="pagebin-readonly-")
    try:
        os.chmod(home, 0o755)
        folder = os.path.join(home, "vorel", "data")
        os.makedirs(folder)
        os.chmod(os.path.join(home, "vorel"), 0o755)
        os.chmod(folder, 0o777)
        results = os.path.join(folder, "pagebin.dat")
        with open(results, "wb") as older:
            older.write(b" 17 \r\n")
        os.chmod(results, 0o444)
        environment = faketime_environment(home)
        # The unprivileged user may not reach the build folder (a clone in a home of mode 0700),
        # so it runs a copy of the program kept in the temporary home.
        program = os.path.join(home, "pagebin")
        shutil.copy2(PROGRAM, program)
        os.chmod(program, 0o755)
        command = [program]
        if os.geteuid() == 0:
            # The clock library is loaded by the unprivileged process only, so that its shared
            # memory belongs to that user.
            preload = "LD_PRELOAD=" + environment.pop("LD_PRELOAD")
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", preload] + command
        stdin = "".join(a + "\r\n" for a in ANSWERS).encode()
        completed = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, env=environment, timeout=60)
        fails_before_any_run(completed, "Path/File access error")
        with open(results, "rb") as kept:
            assert kept.read() == b" 17 \r\n"
    finally:
        shutil.rmtree(home)


@pytest.mark.parametrize("answers, site", [(ANSWERS, "028C"), (MANY_RUNS, "0277")],
                         ids=["three runs", "200 runs"])
def test_full_device_is_disk_full(study, answers, site):
    os.symlink("/dev/full", study.results)
    completed = study.answer(answers)
    assert completed.returncode == 0
    out = completed.stdout.decode()
    assert out.startswith(dialogue(answers))
    assert out.endswith(report("Disk full", site))
    runs = out[len(dialogue(answers)):-len(report("Disk full", site))].split("\r\n")
    assert all(line.strip().isdigit() for line in runs if line)
    if site == "0277":
        assert len(runs) < 200, "a failed block write ends the study at once"
    assert os.path.islink(study.results)


def test_writes_into_a_device_without_cutting_it(study):
    os.symlink("/dev/null", study.results)
    completed = study.answer(ANSWERS)
    assert completed.returncode == 0
    assert completed.stdout.decode().endswith("\r\n") and "PFA=" in completed.stdout.decode()


def fifo_without_reader(path):
    os.mkfifo(path)
    return None


def fifo_with_reader(path):
    os.mkfifo(path)
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def bound_socket(path):
    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    holder.bind(str(path))
    holder.listen()
    return holder


@pytest.mark.parametrize("make", [fifo_without_reader, fifo_with_reader, bound_socket],
                         ids=["FIFO without a reader", "FIFO with a reader", "socket"])
def test_fifo_or_socket_at_the_path_is_an_access_error_at_once(study, make):
    holder = make(study.results)
    try:
        fails_before_any_run(study.answer(ANSWERS, timeout=10), "Path/File access error")
        if isinstance(holder, int):
            assert os.read(holder, 100) == b"", "nothing was written into the FIFO"
    finally:
        if isinstance(holder, int):
            os.close(holder)
        elif holder is not None:
            holder.close()


DELETED_NOTE = b"pagebin: c:\\vorel\\data\\pagebin.dat was deleted during the study; the lines written to it are lost\n"


# On one stream with the output, as on a terminal, the note comes after every line the study
# wrote: the screen may run thousands of lines behind the file.
@pytest.mark.parametrize("apart", [True, False], ids=["standard error apart", "one stream"])
def test_file_deleted_during_the_study_is_noted_on_standard_error_at_the_end(study, apart):
    process, seen = long_study(study, stderr=subprocess.PIPE if apart else subprocess.STDOUT)
    shutil.rmtree(study.folder)
    process.send_signal(signal.SIGTERM)
    out = seen + process.stdout.read()
    assert process.wait(timeout=10) == 0
    assert out.endswith(b" 5000 \r\n*Break*" + (b"" if apart else DELETED_NOTE)), out[-300:]
    if apart:
        assert process.stderr.read() == DELETED_NOTE
    assert not study.folder.exists()


@pytest.mark.parametrize("answers", [ANSWERS, MANY_RUNS], ids=["three runs", "200 runs"])
def test_a_longer_older_file_is_replaced_by_the_new_lines(study, answers):
    study.results.write_bytes(b" 99 \r\n" * 20000)
    completed = study.answer(answers)
    runs = completed.stdout.decode()[len(dialogue(answers)):].split("\r\n")[:-2]
    assert len(runs) == int(answers[0])
    assert study.results.read_bytes() == "".join(run.strip().join("  ") + "\r\n" for run in runs).encode()


def test_a_study_with_its_file_in_place_says_nothing_on_standard_error(study):
    completed = study.answer(ANSWERS)
    assert completed.returncode == 0 and completed.stderr == b""
    assert study.results.read_bytes().count(b"\r\n") == 3
