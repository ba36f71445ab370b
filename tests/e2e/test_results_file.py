"""The results file on a real file system: each failure the machine can produce ends with its
report, exit code 0, and the file holding what was written before."""

import fcntl
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import PROGRAM, dialogue, faketime_environment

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
