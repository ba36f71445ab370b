"""The programs as they are installed and packaged, and the documentation checked against the
real programs so that the two cannot drift apart."""

import gzip
import os
import re
import subprocess
from pathlib import Path

from conftest import CLOCK

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PAGEBIN_BUILD", ROOT / "build"))
MANUAL = ROOT / "docs" / "pagebin.1"
EXACT_MANUAL = ROOT / "docs" / "pagebin-exact.1"
EXACT = os.environ.get("PAGEBIN_EXACT", str(BUILD / "exact" / "pagebin-exact"))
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


def rendered_manual(name, manpath):
    """The page `name` as `man` shows it at 80 columns from the pages under `manpath`; no
    warning may come with it."""
    rendered = subprocess.run(["man", "--warnings", name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={"PATH": os.environ["PATH"], "MANPATH": str(manpath), "MANWIDTH": "80"})
    assert rendered.returncode == 0, rendered.stderr.decode()
    assert rendered.stderr == b"", rendered.stderr.decode()
    return rendered.stdout.decode()


def test_installed_program_runs_a_study_and_its_manual_pages_render(study, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    program = prefix / "bin" / "pagebin"
    pages = prefix / "share" / "man" / "man1"
    assert gzip.decompress((pages / "pagebin.1.gz").read_bytes()) == MANUAL.read_bytes()
    assert gzip.decompress((pages / "pagebin-exact.1.gz").read_bytes()) == EXACT_MANUAL.read_bytes()
    completed = subprocess.run([str(program)], input=b"2\r\n1\r\n1\r\n1\r\n0,0.5,0,-1\r\n1\r\n",
                               stdout=subprocess.PIPE, env={"HOME": str(study.home)}, timeout=60)
    assert completed.returncode == 0
    assert completed.stdout.endswith(b" 1 \r\n 1 \r\n  PFA=0.0000  CED=   0.00\r\n")
    assert study.results.read_bytes() == b" 1 \r\n 1 \r\n"
    # Justified lines put their extra blanks where the line count before them says.
    assert "conditional expected delay" in " ".join(rendered_manual("pagebin", prefix / "share" / "man").split())
    assert "--max-memory MIB" in rendered_manual("pagebin-exact", prefix / "share" / "man")


def test_exact_manual_page_describes_the_options_of_the_help():
    help_text = subprocess.run([EXACT, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
    in_help = re.findall(r"^  (--[a-z-]+)", help_text, re.M)
    page = EXACT_MANUAL.read_text()
    options = page[page.index(".SH OPTIONS\n"):page.index("\n.SH ", page.index(".SH OPTIONS\n") + 1)]
    # Each option is the bold tag of a .TP paragraph there.
    tags = re.findall(r"^\.TP\n\.BI? (\\-\\-[a-z-]+)", options, re.M)
    assert len(in_help) > 8
    assert [tag.replace("\\-", "-") for tag in tags] == in_help


def test_debian_package_passes_lintian(tmp_path):
    subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp_path)], check=True,
                   stdout=subprocess.DEVNULL)
    package, = tmp_path.glob("*.deb")
    checked = subprocess.run(["lintian", str(package)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    findings = [line for line in checked.stdout.decode().splitlines() if line.startswith(("E: ", "W: "))]
    assert checked.returncode == 0 and findings == [], checked.stdout.decode() + checked.stderr.decode()

    unpacked = tmp_path / "unpacked"
    subprocess.run(["dpkg-deb", "--extract", str(package), str(unpacked)], check=True)
    files = sorted(str(path.relative_to(unpacked)) for path in unpacked.rglob("*") if path.is_file())
    assert files == ["usr/bin/pagebin", "usr/bin/pagebin-exact", "usr/share/doc/pagebin/changelog.gz",
                     "usr/share/doc/pagebin/copyright", "usr/share/man/man1/pagebin-exact.1.gz",
                     "usr/share/man/man1/pagebin.1.gz"]
    # lintian reads the changelog but does not compare its newest entry with the package.
    fields = subprocess.run(["dpkg-deb", "--field", str(package), "Version", "Maintainer"], stdout=subprocess.PIPE,
                            check=True).stdout.decode()
    version = re.search(r"^Version: (.*)$", fields, re.M).group(1)
    maintainer = re.search(r"^Maintainer: (.*)$", fields, re.M).group(1)
    changelog = gzip.decompress((unpacked / "usr/share/doc/pagebin/changelog.gz").read_bytes()).decode()
    assert changelog.startswith(f"pagebin ({version}) "), changelog
    newest_signature = re.search(r"^ -- (.*?)  ", changelog, re.M).group(1)
    assert newest_signature == maintainer
