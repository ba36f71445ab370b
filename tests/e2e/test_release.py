"""The program as it is installed, and the documentation's example session checked against the
real program so that the two cannot drift apart."""

import os
import re
import subprocess
from pathlib import Path

from conftest import CLOCK

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PAGEBIN_BUILD", ROOT / "build"))
MANUAL = ROOT / "docs" / "pagebin.1"
README = ROOT / "README.md"
EXAMPLE_ANSWERS = ["8", "0.3", "0.5", "10", "3.75,4,2.25,-4", "20"]


def roff_block(name):
    text = MANUAL.read_text()
    block = re.search(rf'\.\\" {name}-begin\n(.*?)\.\\" {name}-end\n', text, re.S).group(1)
    return [line.replace("\\e", "\\").replace("\\-", "-") for line in block.splitlines()]


def markdown_block(name):
    text = README.read_text()
    block = re.search(rf"<!-- {name}-begin -->\n```\n(.*?)```\n<!-- {name}-end -->", text, re.S).group(1)
    return block.splitlines()


def shown(lines):
    return [line.rstrip() for line in lines]


def test_documented_example_is_what_the_program_does(study):
    completed = study.answer(EXAMPLE_ANSWERS, clock=CLOCK)
    screen = shown(completed.stdout.decode().split("\r\n")[:-1])
    results = shown(study.results.read_bytes().decode().split("\r\n")[:-1])
    assert roff_block("example-screen") == screen
    assert roff_block("example-file") == results
    assert markdown_block("example-screen") == screen
    assert markdown_block("example-file") == results


def test_installed_program_runs_a_study_and_its_manual_renders(study, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    program = prefix / "bin" / "pagebin"
    manual = prefix / "share" / "man" / "man1" / "pagebin.1"
    assert manual.read_bytes() == MANUAL.read_bytes()
    completed = subprocess.run([str(program)], input=b"2\r\n1\r\n1\r\n1\r\n0,0.5,0,-1\r\n1\r\n",
                               stdout=subprocess.PIPE, env={"HOME": str(study.home)}, timeout=60)
    assert completed.returncode == 0
    assert completed.stdout.endswith(b" 1 \r\n 1 \r\n  PFA=0.0000  CED=   0.00\r\n")
    assert study.results.read_bytes() == b" 1 \r\n 1 \r\n"
    rendered = subprocess.run(["man", "--warnings", "-l", str(manual)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env={"PATH": os.environ["PATH"], "MANWIDTH": "80"})
    assert rendered.returncode == 0
    assert rendered.stderr == b"", rendered.stderr.decode()
    # Justified lines put their extra blanks where the line count before them says.
    assert b"conditional expected delay" in b" ".join(rendered.stdout.split())
