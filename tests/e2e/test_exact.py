"""pagebin-exact from the command line: the help, the usage errors and their exit status, the
output lines, the refusals; and its exact PFA and CED against the program's own simulation of
several designs, under the frozen clock of the other end-to-end tests."""

import csv
import io
import json
import math
import os
import re
import resource
import subprocess
import time
from decimal import ROUND_HALF_UP, Decimal, getcontext
from fractions import Fraction
from pathlib import Path

import pexpect
import pyte
import pytest

EXACT = os.environ.get("PAGEBIN_EXACT", str(Path(__file__).resolve().parents[2] / "build" / "exact" / "pagebin-exact"))
# A build under the sanitizers: its shadow memory takes address space, and it runs some ten times slower.
SANITIZED = b"__asan_init" in Path(EXACT).read_bytes()

OPTIONS = ["--theta-before", "--theta-after", "--trials", "--k-plus", "--h-plus", "--k-minus", "--h-minus", "--tau"]
TRY_HELP = "pagebin-exact: try 'pagebin-exact --help'\n"
GENERATOR_STATES = 1 << 24
CUT_OFF = 5000

REPORT_LINE = re.compile(
    r"  PFA=(?P<pfa_field>\d\.\d{4})  CED=(?P<ced_field>[ \d]{4}\.\d{2}|undefined)"
    r"  censored=(?P<censored_field>\d\.\d{4})"
    r"   full precision: PFA=(?P<pfa>\S+) CED=(?P<ced>\S+) censored=(?P<censored>\S+)")


def exact(*arguments, timeout=120):
    return subprocess.run([EXACT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def command(theta_before, theta_after, trials, k_plus, h_plus, k_minus, h_minus, tau):
    values = [theta_before, theta_after, trials, k_plus, h_plus, k_minus, h_minus, tau]
    return [part for option, value in zip(OPTIONS, values) for part in (option, str(value))]


def computed(*arguments):
    completed = exact(*arguments)
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stderr == b""
    return completed.stdout.decode()


CHAIN_LINE = re.compile(r"pairs of sums: (?P<made>\d+) made, (?P<live>\d+) live at most; observations stepped: "
                        r"(?P<observations>\d+)(?P<sides>; .*)?")
BOUNDS_LINE = re.compile(r"error bounds: PFA (?P<pfa>\S+) CED (?P<ced>\S+) censored (?P<censored>\S+)")


def report(text):
    lines = text.split("\n")
    match = REPORT_LINE.fullmatch(lines[3])
    assert match, lines[3]
    return match


def chain(text):
    match = CHAIN_LINE.fullmatch(text.split("\n")[2])
    assert match, text
    return match


def bounds(text):
    match = BOUNDS_LINE.fullmatch(text.split("\n")[4])
    assert match, text
    return {name: (float(value) if value != "undefined" else None) for name, value in match.groupdict().items()}


def half_up(value, places):
    """The fraction rounded half up to the given number of decimals."""
    decimal = Decimal(value.numerator) / Decimal(value.denominator)
    return decimal.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def close(text, expected, relative=1e-12, floor=1e-300):
    return abs(float(text) - float(expected)) <= max(relative * abs(float(expected)), floor)


# --- the command line ---------------------------------------------------------------------------

def test_help_names_every_option():
    completed = exact("--help")
    assert completed.returncode == 0
    assert completed.stderr == b""
    text = completed.stdout.decode()
    assert text.startswith("Usage: pagebin-exact ")
    for option in OPTIONS + ["--tolerance", "--threads", "--max-memory", "--distribution", "--help"]:
        assert option in text


GEOMETRIC = command(0.0009765625, 0.001953125, 1, 0.5, 0.25, -1, -1, 10)


@pytest.mark.parametrize("arguments, message", [
    ([], "missing option " + ", ".join(OPTIONS)),
    (GEOMETRIC[:-2], "missing option --tau"),
    (GEOMETRIC[:-1], "--tau: 1 required T missing"),
    (GEOMETRIC + ["--tau", "3"], "--tau: At Most 1 required but received 2"),
    (GEOMETRIC + ["surplus"], "unexpected argument 'surplus'"),
    (GEOMETRIC + ["--runs", "10"], "unknown option '--runs'"),
    (GEOMETRIC[:-1] + ["ten"], "invalid value 'ten' for --tau (not a number)"),
    (GEOMETRIC[:3] + ["1e400"] + GEOMETRIC[4:], "invalid value '1e400' for --theta-after (Overflow)"),
    (GEOMETRIC[:5] + ["2.5%"] + GEOMETRIC[6:], "invalid value '2.5%' for --trials (Type mismatch)"),
    (GEOMETRIC + ["--tolerance", "-1e-9"], "invalid value '-1e-9' for --tolerance (must be 0 or more)"),
    (GEOMETRIC + ["--threads=0"], "invalid value '0' for --threads (must be 1 or more)"),
], ids=["nothing", "missing", "no value", "twice", "surplus", "unknown", "malformed", "overflow",
        "type mismatch", "negative tolerance", "no threads"])
def test_usage_errors_exit_with_status_2(arguments, message):
    completed = exact(*arguments)
    assert completed.returncode == 2
    assert completed.stdout == b""
    assert completed.stderr.decode() == f"pagebin-exact: {message}\n" + TRY_HELP


def effective_line(label, text, theta):
    threshold = min(max(math.ceil(Fraction(theta) * GENERATOR_STATES), 0), GENERATOR_STATES)
    getcontext().prec = 40
    decimal = str(Decimal(threshold) / Decimal(GENERATOR_STATES))
    return f"{label}{text} -> {threshold} / {GENERATOR_STATES} = {decimal}"


def test_output_names_the_probabilities_used_and_the_chain():
    text = computed(*command("0.1", "0.3", 20, 3, 4, 1, -4, 50))
    lines = text.split("\n")
    assert lines[0] == effective_line("theta before: ", "0.1", 0.1)
    assert lines[1] == effective_line("theta after:  ", "0.3", 0.3)
    assert lines[0].endswith("= 0.10000002384185791015625")
    chain(text)
    report(text)
    bounds(text)
    assert re.fullmatch(r"delay T - tau given T >= tau: SD=\S+ \(error bound \S+\); quantiles 50% \d+ 90% \d+ "
                        r"95% \d+ 99% \d+", lines[5]), lines[5]
    for line, n, p in ((lines[6], "0", "P0"), (lines[7], "1", "P1")):
        assert re.fullmatch(rf".* every observation at {p}: ARL{n}=\S+ SDRL{n}=\S+   error bounds: ARL{n} \S+ "
                            rf"SDRL{n} \S+", line), line
    assert lines[8:] == [""]


# One trial per observation, alarm at the first success, the lower sum held at 0: T is the first
# success, with probability p0 up to tau and p1 after it.
P0, P1, TAU = Fraction(1, 1024), Fraction(1, 512), 10


def survival(t):
    before = min(t, TAU)
    return (1 - P0) ** before * (1 - P1) ** (t - before)


def test_geometric_first_success_in_both_forms():
    match = report(computed(*GEOMETRIC))
    pfa = 1 - (1 - P0) ** (TAU - 1)
    ced = (1 - P0) * (1 - (1 - P1) ** (CUT_OFF - TAU)) / P1
    censored = survival(CUT_OFF)
    assert match["pfa_field"] == str(half_up(pfa, 4))
    assert match["ced_field"] == f"{half_up(ced, 2):>7}"
    assert match["censored_field"] == str(half_up(censored, 4))
    assert close(match["pfa"], pfa) and close(match["ced"], ced) and close(match["censored"], censored)


def test_distribution_table_follows_on_request():
    lines = computed(*GEOMETRIC, "--distribution", "--tolerance", "0").split("\n")
    assert lines[8] == "t P(T=t)"
    rows = [line.split(" ") for line in lines[9:-1]]
    assert [int(t) for t, _ in rows] == list(range(1, CUT_OFF + 1))
    for t, probability in rows[:-1]:
        t = int(t)
        assert close(probability, survival(t - 1) * (P0 if t <= TAU else P1), 1e-11), t
    assert close(rows[-1][1], survival(CUT_OFF - 1), 1e-11)


def test_undefined_delay_when_every_run_stops_before_tau():
    match = report(computed(*command(0.5, 0.5, 1, 0.5, 2.5, -1, -1, 6000)))
    assert match["pfa_field"] == "1.0000"
    assert match["ced_field"] == "undefined" and match["ced"] == "undefined"


def test_sum_leaving_the_double_range_exits_with_status_1():
    completed = exact(*command(0.5, 0.5, 0, "-1.7e308", "1.79e308", -1, -1, 1))
    assert completed.returncode == 1
    assert completed.stdout == b""
    assert completed.stderr.decode() == "pagebin-exact: a sum leaves the range of doubles\n"


def test_a_chain_beyond_its_memory_is_refused_with_status_1():
    # Decimal reference values far from any lattice, limits far away: every path of a long run
    # ends in its own pair of sums.
    completed = exact(*command(0.5, 0.5, 1, "0.123456789", 1000, "0.876543211", -1000, 10), "--max-memory", "2")
    assert completed.returncode == 1
    assert completed.stdout == b""
    message = completed.stderr.decode()
    assert re.fullmatch(r"pagebin-exact: the chain outgrew --max-memory 2 \(MiB\) at observation \d+, with \d+ pairs "
                        r"of sums and a live mass of \S+; not computed\. Allow more memory, or raise --tolerance "
                        r"\(now 1\.00e-22\)\n", message), message


def test_a_sweep_s_rows_are_computed_or_not_as_their_designs_alone_whatever_the_threads():
    # Each design of a sweep steps its chain on one thread, with that thread's share of the memory;
    # one that outgrows it is stepped again alone. These chains fit in 40 MiB but not in a
    # fifteenth of it.
    sweep = [*command(0.05, 0.1, 50, 3.6179, 6.645, 1.806, "-6.645,-1", 50), "--max-memory", "40", "--format", "csv"]
    one, many = (exact(*sweep, "--threads", threads) for threads in ("1", "15"))
    assert (one.returncode, one.stderr) == (many.returncode, many.stderr) == (0, b""), many.stderr
    assert one.stdout == many.stdout
    rows = list(csv.DictReader(io.StringIO(many.stdout.decode())))
    for row, h_minus in zip(rows, ("-6.645", "-1"), strict=True):
        alone = computed(*command(0.05, 0.1, 50, 3.6179, 6.645, 1.806, h_minus, 50), "--max-memory", "40",
                         "--format", "csv")
        assert row == next(csv.DictReader(io.StringIO(alone)))
    # Chains that no limit holds say so, each with the whole limit.
    far = command(0.5, 0.5, 1, "0.123456789,0.12345679", 1000, "0.876543211", -1000, 10)
    completed = exact(*far, "--max-memory", "8", "--threads", "2", "--format", "csv")
    assert completed.returncode == 1
    lines = completed.stderr.decode().splitlines()
    assert len(lines) == 2, lines
    for number, line in enumerate(lines, start=1):
        assert re.fullmatch(rf"pagebin-exact: design {number}: the chain outgrew --max-memory 8 \(MiB\) at "
                            r"observation \d+, .*; not computed\. Allow more memory, or raise --tolerance "
                            r"\(now 1\.00e-22\)", line), line
    assert [row["status"] for row in csv.DictReader(io.StringIO(completed.stdout.decode()))] == ["outgrew memory"] * 2
    # No row has a figure: the table's line of bounds gives none.
    table = exact(*far, "--max-memory", "8", "--threads", "2").stdout.decode().splitlines()
    assert table[-1] == "error bounds at most: " + ", ".join(name + " -" for name in table[0].split()[1:]), table


CONTROL_GROUPS = Path("/sys/fs/cgroup")


def own_group(controller, limits):
    """A control group of this test's own in the cgroup v1 hierarchy of `controller`, with
    `limits` written into its files, removed once its processes have ended; the test is skipped
    where no such group can be made (not as root, or control groups of the other version)."""
    group = CONTROL_GROUPS / controller / f"pagebin-exact-test-{os.getpid()}"
    try:
        group.mkdir()
    except OSError as error:
        pytest.skip(f"no {controller} control group can be made here: {error}")
    try:
        for name, value in limits.items():
            (group / name).write_text(value)
        yield group
    finally:
        group.rmdir()


@pytest.fixture
def memory_group():
    """768 MiB of memory."""
    yield from own_group("memory", {"memory.limit_in_bytes": str(768 << 20)})


@pytest.fixture
def small_memory_group():
    """512 MiB of memory."""
    yield from own_group("memory", {"memory.limit_in_bytes": str(512 << 20)})


@pytest.fixture
def processor_group():
    """One processor's time."""
    yield from own_group("cpu", {"cpu.cfs_period_us": "100000", "cpu.cfs_quota_us": "100000"})


def joining(group):
    """What a child process does before it runs the program: enter `group`."""
    return lambda: (group / "cgroup.procs").write_text(str(os.getpid()))


def in_group(group, *arguments):
    """pagebin-exact run inside `group`. The sanitizers' quarantine of freed memory is kept small,
    so that the limit stands for the chain's own memory in those builds too."""
    environment = dict(os.environ)
    environment["ASAN_OPTIONS"] = ":".join(filter(None, [environment.get("ASAN_OPTIONS"), "quarantine_size_mb=16"]))
    return subprocess.run([EXACT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                          env=environment, preexec_fn=joining(group))


def test_in_a_control_group_the_default_memory_limit_is_half_of_the_group_s(memory_group):
    # The chain of far decimal limits doubles its pairs every observation: it would pass any limit,
    # and the system would kill the process at the group's.
    completed = in_group(memory_group, *command(0.5, 0.5, 1, "0.123456789", 1000, "0.876543211", -1000, 10))
    message = completed.stderr.decode()
    assert completed.returncode == 1, (completed.returncode, message)
    assert re.fullmatch(r"pagebin-exact: the chain outgrew --max-memory 384 \(MiB\) at observation \d+, .*; not "
                        r"computed\. .*\n", message), message
    # A design that fits is computed there as anywhere.
    first = command(0.02, 0.04, 50, 1.4, 4.5, 0.6, -6.3, 200)
    assert in_group(memory_group, *first).stdout.decode() == computed(*first)
    # Of 1000 trials with far limits: its stepped chain fits, and the chains of its run lengths,
    # which would take some 1.3 GB side by side, stop within a quarter of the limit each.
    wide = in_group(memory_group, *command(0.02, 0.03, 1000, 24.7, 40, 15.1, -40, 500))
    assert wide.returncode == 0, (wide.returncode, wide.stderr.decode())
    assert re.search(r"^in control from the start, .* ARL0=\S+ SDRL0=\S+ +error bounds: ARL0 \S+ SDRL0 \S+$",
                     wide.stdout.decode(), re.MULTILINE), wide.stdout.decode()


def test_in_a_control_group_a_search_for_a_pfa_stays_within_the_memory_limit(small_memory_group):
    # The chains of far decimal reference values double their pairs every observation, those of
    # the search's probes too: they stop growing within their share of the limit.
    search = ["--theta-before", "0.5", "--theta-after", "0.5", "--trials", "1", "--k-plus", "0.123456789",
              "--k-minus", "0.876543211", "--tau", "100", "--solve", "h", "--target-pfa", "1e-3"]
    completed = in_group(small_memory_group, *search)
    assert (completed.returncode, completed.stdout) == (1, b""), completed.returncode
    assert completed.stderr.decode() == ("pagebin-exact: the chain of pairs grew too large before the target was "
                                         "met; raise --tolerance, or --max-memory up to 4096 (MiB)\n")


def test_under_a_limit_of_its_address_space_the_default_memory_limit_is_half_of_it():
    if SANITIZED:
        pytest.skip("a sanitizer's shadow memory takes more address space than the limit")
    limit = 2 << 30

    def limited(*arguments):
        return subprocess.run([EXACT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

    far = [*command(0.5, 0.5, 1, "0.123456789", 1000, "0.876543211", -1000, 10), "--threads", "2"]
    completed = limited(*far)
    message = completed.stderr.decode()
    assert completed.returncode == 1, (completed.returncode, message)
    assert message.startswith("pagebin-exact: the chain outgrew --max-memory 1024 (MiB) at observation "), message
    # Allowed more than the process may take, it runs out of memory: it says so instead of aborting.
    completed = limited(*far, "--max-memory", "4000")
    assert (completed.returncode, completed.stdout) == (1, b""), completed.returncode
    assert completed.stderr.decode() == ("pagebin-exact: out of memory; allow the process more, or give a smaller "
                                         "--max-memory\n")
    # Many threads do not use the address space up by the arenas of their allocations: a design of
    # some 190 MiB is computed on 15 threads under 1 GiB.
    ordinary = command(0.05, 0.06, 50, "3.6179", "6.645", "1.806", "-6.645", 50)
    completed = subprocess.run([EXACT, *ordinary, "--threads", "15"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=120, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30)))
    assert completed.returncode == 0, completed.stderr.decode()
    # Its stepped chain fits in either; the run lengths may stop at less, with wider bounds.
    assert completed.stdout.decode().splitlines()[:5] == computed(*ordinary).splitlines()[:5]


def test_in_a_control_group_the_default_threads_are_those_of_its_processor_quota(processor_group):
    # The chain of a million pairs takes seconds; on more threads than one it starts them at once.
    process = subprocess.Popen([EXACT, *command(0.2, 0.25, 20, 4.43, 9.3, 3.57, -9.9, 100)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=joining(processor_group))
    try:
        time.sleep(2)
        running = process.poll() is None
        threads = len(os.listdir(f"/proc/{process.pid}/task"))
    finally:
        process.kill()
        process.wait()
    assert running
    assert threads == 1


# On a terminal narrower than the line, the line ends after the last whole word that leaves the
# last column free, where the terminal would wrap it.
@pytest.mark.parametrize("columns, last_stage, chain_stage", [
    (100, "pagebin-exact: the run lengths in control and out of control (ARL0, ARL1)",
     r"pagebin-exact: observation \d+ of 5000, \d+ of \d+ pairs of sums live"),
    (50, "pagebin-exact: the run lengths in control and out", r"pagebin-exact: observation \d+ of 5000, \d+( of( \d+)?)?"),
], ids=["wide", "narrow"])
def test_a_terminal_sees_each_stage_on_one_line_cleared_before_the_report(tmp_path, columns, last_stage, chain_stage):
    """On a terminal, standard error shows what the program is busy with, the chain and then the
    run lengths, which send no news while they are solved; the line is gone when the program
    ends, and the report went whole to standard output."""
    report_file = tmp_path / "report.txt"
    # A wide design: its in-control run length takes seconds to solve.
    arguments = command("0.02", "0.03", 1000, "24.7", "30.3", "15.1", "-30.7", 500)
    child = pexpect.spawn("/bin/sh", ["-c", 'exec "$0" "$@" > "$REPORT"', EXACT, *arguments],
                          env={**os.environ, "REPORT": str(report_file)}, dimensions=(5, columns))
    screen = pyte.Screen(columns, 5)
    stream = pyte.ByteStream(screen)
    shown = []
    wrapped = []
    while True:
        try:
            stream.feed(child.read_nonblocking(4096, timeout=300))
        except pexpect.EOF:
            break
        line = screen.display[0].rstrip()
        if line and (not shown or shown[-1] != line):
            shown.append(line)
        wrapped += [row for row in screen.display[1:] if row.strip()]
    child.wait()
    assert child.exitstatus == 0
    assert wrapped == []
    assert shown and shown[-1] == last_stage, shown
    assert all(re.fullmatch(chain_stage, line) and len(line) < columns for line in shown[:-1]), shown
    assert [line.rstrip() for line in screen.display] == [""] * 5
    assert screen.cursor.x == 0
    text = report_file.read_text()
    assert re.search(r"\nin control from the start, every observation at P0: ARL0=\S+", text), text
    assert text.endswith("\n")


# The designs users type, with decimal K and h (the third with its lower side switched off by a
# far limit): each is computed with its bounds, and the figures are the same for 1, 2 and 8
# threads.
TYPED_DESIGNS = [
    ("0.02", "0.04", 50, "1.4", "4.5", "0.6", "-6.3", 200),
    ("0.02", "0.04", 200, "5.3", "10", "2.5", "-8", 100),
    ("0.1", "0.1", 100, "12.3", "9.65", "1.5", "-1E300", 0),
    ("0.1", "0.2", 10, "1.3", "3.1", "0.7", "-3.3", 20),
]


@pytest.mark.parametrize("design", TYPED_DESIGNS, ids=lambda d: f"n{d[2]}-K{d[3]}")
def test_typed_designs_are_computed_with_their_bounds(design):
    outputs = {threads: computed(*command(*design), "--threads", str(threads)) for threads in (1, 2, 8)}
    assert outputs[1] == outputs[2] == outputs[8]
    # JSON gives the chain's storage too.
    jsons = {threads: computed(*command(*design), "--threads", str(threads), "--format", "json") for threads in (1, 8)}
    assert jsons[1] == jsons[8]
    text = outputs[1]
    steps = chain(text)
    assert 0 < int(steps["live"]) <= int(steps["made"])
    error = bounds(text)
    match = report(text)
    assert error["pfa"] <= 1e-10 and error["censored"] <= 1e-10
    assert error["ced"] <= 1e-10 * max(1.0, float(match["ced"])) * 100
    if design[6] == "-1E300":
        assert steps["sides"] == "; S- cannot alarm, S+ alone"


# --- agreement with the simulation ------------------------------------------------------------

DESIGNS = [
    # theta before, theta after, n, K+, h+, K-, h-, tau, runs
    ("0.25", "0.5", 1, "0.5", "2.5", "0.125", "-1", 10, 4000),
    ("0.2", "0.4", 1, "0.7", "2.1", "0.1", "-1.3", 50, 4000),
    ("0.3", "0.5", 5, "2", "3", "1", "-3", 1, 4000),
    ("0.3", "0.5", 5, "1.9", "3.1", "1.1", "-2.9", 10, 4000),
    ("0.1", "0.2", 20, "2.5", "4", "1.5", "-4", 50, 4000),
    ("0.1", "0.2", 20, "2.7", "4.3", "1.3", "-3.7", 10, 4000),
    ("0.5", "0.6", 100, "52.5", "10", "47.5", "-10", 1, 3000),
    ("0.3", "0.4", 100, "32.5", "12", "27.5", "-12", 10, 3000),
    ("0.3", "0.4", 100, "32.3", "12.1", "27.7", "-12.1", 50, 3000),
]


def design_id(design):
    return f"n{design[2]}-K{design[3]}-tau{design[7]}"


def simulated_stops(study, design):
    theta_before, theta_after, trials, k_plus, h_plus, k_minus, h_minus, tau, runs = design
    answers = [str(runs), theta_before, theta_after, str(trials), f"{k_plus},{h_plus},{k_minus},{h_minus}", str(tau)]
    completed = study.answer(answers, timeout=600)
    assert completed.returncode == 0
    stops = [int(line) for line in study.results.read_bytes().decode("ascii").split("\r\n") if line]
    assert len(stops) == runs
    return stops


@pytest.mark.parametrize("design", DESIGNS, ids=design_id)
def test_simulation_agrees_with_the_exact_values(study, design):
    *scheme, runs = design
    trials, tau = scheme[2], scheme[7]
    text = computed(*command(*scheme), "--distribution")
    match = report(text)
    pfa, ced = float(match["pfa"]), float(match["ced"])
    table = [line.split(" ") for line in text.split("t P(T=t)\n")[1].split("\n")[:-1]]
    mean_stop = sum(int(t) * float(p) for t, p in table)
    # The study must stay within one period of the generator, or its runs would repeat.
    assert runs * trials * mean_stop < GENERATOR_STATES

    stops = simulated_stops(study, design)
    false_alarms = sum(1 for t in stops if t < tau)
    delays = [t - tau for t in stops if t >= tau]
    pfa_error = math.sqrt(pfa * (1 - pfa) / runs)
    assert abs(false_alarms / runs - pfa) <= 4 * pfa_error, (false_alarms / runs, pfa, pfa_error)
    mean_delay = sum(delays) / len(delays)
    variance = sum((d - mean_delay) ** 2 for d in delays) / (len(delays) - 1)
    ced_error = math.sqrt(variance / len(delays))
    assert abs(mean_delay - ced) <= 4 * ced_error, (mean_delay, ced, ced_error)


SWEEP = command("0.1", "0.2:0.4:0.1", 20, "lr", 4, 1, -4, "10,50")


def design_report(theta_after, tau):
    """The full-precision figures of one design, from the text report."""
    text = computed(*command("0.1", theta_after, 20, "lr", 4, 1, -4, tau))
    match = REPORT_LINE.fullmatch(text.split("\n")[4])
    assert match, text
    k_plus = float(text.split("\n")[2].rsplit(": ", 1)[1])
    return k_plus, match


def test_csv_and_json_of_a_sweep_read_back_as_the_text_of_each_design():
    rows = list(csv.DictReader(io.StringIO(computed(*SWEEP, "--format", "csv"))))
    objects = json.loads(computed(*SWEEP, "--format=json"))
    table = computed(*SWEEP).split("\n")
    assert len(rows) == len(objects) == 6
    assert len(table) == 1 + 6 + 2 and table[-1] == "" and table[-2].startswith("error bounds at most: pfa ")
    for row, entry, line, (theta_after, tau) in zip(rows, objects, table[1:], [
            ("0.2", "10"), ("0.2", "50"), ("0.3", "10"), ("0.3", "50"), ("0.4", "10"), ("0.4", "50")]):
        assert (row["theta_after"], row["tau"]) == (theta_after, tau)
        assert entry["design"]["theta_after"] == float(theta_after) and entry["design"]["tau"] == int(tau)
        k_plus, report = design_report(theta_after, tau)
        assert float(row["k_plus"]) == entry["design"]["k_plus"] == k_plus
        assert entry["k_plus_by_likelihood_ratio"] is True
        for name in ("pfa", "ced", "censored"):
            assert float(row[name]) == entry["figures"][name]["value"] == float(report[name]), name
        # Every figure of the row is the one of the design computed alone, on every core.
        alone, = json.loads(computed(*command("0.1", theta_after, 20, "lr", 4, 1, -4, tau), "--format", "json"))
        assert entry["figures"] == alone["figures"]
        for name, figure in alone["figures"].items():
            assert float(row[name]) == figure["value"] and float(row[name + "_bound"]) == figure["bound"], name
        assert row["status"] == entry["status"] == "computed"
        assert entry["probability_after"]["threshold"] == math.ceil(Fraction(float(theta_after)) * GENERATOR_STATES)
        # The text table: the swept values and K+, then each figure to ten digits with its bound.
        cells = line.split()
        assert cells[:3] == [row["theta_after"], row["k_plus"], row["tau"]]
        assert float(cells[3]) == pytest.approx(float(report["pfa"]), rel=1e-9)
        assert float(cells[4]) == pytest.approx(float(report["ced"]), rel=1e-9)


def test_distribution_in_csv_is_t_and_probability():
    rows = list(csv.reader(io.StringIO(computed(*GEOMETRIC, "--distribution", "--format", "csv"))))
    assert rows[0] == ["t", "probability"]
    assert [int(t) for t, _ in rows[1:]] == list(range(1, CUT_OFF + 1))
    text = computed(*GEOMETRIC, "--distribution")
    table = text.split("t P(T=t)\n")[1].splitlines()
    assert [float(p) for _, p in rows[1:]] == [float(line.split()[1]) for line in table]


def test_plot_writes_an_svg_picture_of_the_sweep_or_of_the_distribution(tmp_path):
    sweep = tmp_path / "oc curve.svg"
    computed(*command("0.1", "0.2:0.4:0.05", 20, 3, 4, 1, -4, 50), "--plot", str(sweep), "--plot-figures=ced,pfa")
    single = tmp_path / "distribution.svg"
    computed(*GEOMETRIC, "--plot", str(single))
    for picture in (sweep, single):
        text = picture.read_text()
        assert text.startswith("<?xml") and "<svg" in text
        png = tmp_path / (picture.stem + ".png")
        subprocess.run(["rsvg-convert", str(picture), "-o", str(png)], check=True, timeout=60)
        assert png.read_bytes().startswith(b"\x89PNG")
    # The values of a list in any order draw the same line along the axis.
    pictures = []
    for listed in ("0.2,0.3,0.4", "0.3,0.4,0.2"):
        pictures.append(tmp_path / f"{listed}.svg")
        computed(*command("0.1", listed, 20, 3, 4, 1, -4, 50), "--plot", str(pictures[-1]))
    assert pictures[0].read_bytes() == pictures[1].read_bytes()
    unwritable = exact(*GEOMETRIC, "--plot", str(tmp_path / "missing" / "x.svg"))
    assert unwritable.returncode == 1
    assert unwritable.stderr.decode() == f"pagebin-exact: cannot write {tmp_path / 'missing' / 'x.svg'}: No such file or directory\n"
    refused = exact(*command("0.1", "0.2,0.3", "20,21", 3, 4, 1, -4, 50), "--plot", str(tmp_path / "two.svg"))
    assert refused.returncode == 2 and not (tmp_path / "two.svg").exists()
    unknown = exact(*GEOMETRIC, "--plot", str(tmp_path / "u.svg"), "--plot-figures", "pfa,speed")
    assert unknown.stderr.decode().startswith("pagebin-exact: invalid value 'pfa,speed' for --plot-figures (no figure "
                                              "'speed'; the figures: pfa, ced, censored, ")


def csv_rows(*arguments):
    return list(csv.DictReader(io.StringIO(computed(*arguments, "--format", "csv"))))


def design_options(values):
    return [part for name, value in values.items() for part in ("--" + name, str(value))]


@pytest.mark.parametrize("design, solve, target", [
    ({"k-plus": 1.5, "k-minus": 0.5, "h-minus": -4, "trials": 20}, "h-plus", ("--target-arl0", "100")),
    ({"k-plus": 1.1, "k-minus": 0.5, "h-minus": -4, "trials": 20}, "h-plus", ("--target-arl0", "100")),
    ({"k-plus": 1.5, "h-plus": 4, "k-minus": 0.5, "trials": 20}, "h-minus", ("--target-pfa", "0.2")),
    ({"k-plus": 0.75, "k-minus": 0.25, "trials": 5}, "h", ("--target-pfa", "0.1")),
    # The other side alone, h- far off, runs too long to solve for: the search still finds h+.
    ({"k-plus": 3.5, "k-minus": 1.5, "h-minus": -60, "trials": 50}, "h-plus", ("--target-arl0", "50")),
    # The coarse chains place the step that meets 1e6 near 5e13, where the ARL0 is too large to
    # solve: the search comes back down to 17.5, in 7 s, which the sanitizers make minutes.
    pytest.param({"k-plus": 3.5, "k-minus": 1.5, "h-minus": -40, "trials": 50}, "h-plus", ("--target-arl0", "1e6"),
                 marks=pytest.mark.skipif(SANITIZED, reason="some minutes under the sanitizers")),
], ids=["dyadic ARL0", "decimal ARL0", "dyadic PFA, lower limit", "dyadic PFA, both limits", "a far other side",
        "a far step of the coarse chains"])
def test_a_solved_limit_meets_its_target_and_the_step_below_does_not(design, solve, target):
    values = {"theta-before": 0.05, "theta-after": 0.1, "tau": 20, **design}
    solved, = csv_rows(*design_options(values), "--solve", solve, *target)
    figure = "arl0" if target[0] == "--target-arl0" else "pfa"
    wanted = float(target[1])
    meets = (lambda x: x >= wanted) if figure == "arl0" else (lambda x: x <= wanted)
    assert meets(float(solved["target_figure"]))
    # The search computes its figures on chains of its own: the same values within their bounds.
    within = float(solved["target_figure_bound"]) + float(solved[figure + "_bound"])
    assert abs(float(solved[figure]) - float(solved["target_figure"])) <= within
    # The steps are given as values of the solved limit: for h-, below 0, the step next to it nearer 0.
    sign = -1 if solve == "h-minus" else 1
    assert float(solved["h_plus" if sign > 0 else "h_minus"]) == float(solved["step_from"])
    assert sign * float(solved["lower_step_from"]) < sign * float(solved["step_from"]) < sign * float(solved["step_below"])
    if solve == "h-minus":
        line = computed(*design_options(values), "--solve", solve, *target).splitlines()[2]
        assert line.startswith(f"h- for PFA <= 0.2: {solved['step_from']}; every limit from {solved['step_from']} above "
                               f"{solved['step_below']} gives PFA = "), line
        assert f"; the step above, from {solved['lower_step_from']} above {solved['step_from']} gives" in line, line
    # The design typed with the limit found, and with the limit where the step below begins.
    for limit, should_meet in ((solved["step_from"], True), (solved["lower_step_from"], False)):
        limits = {}
        if solve != "h-minus":
            limits["h-plus"] = limit
        if solve != "h-plus":
            limits["h-minus"] = limit if solve == "h-minus" else "-" + limit
        typed, = csv_rows(*design_options({**values, **limits}))
        assert meets(float(typed[figure])) == should_meet, (limit, typed[figure])
    within = float(solved["lower_step_figure_bound"]) + float(typed[figure + "_bound"])
    assert abs(float(solved["lower_step_figure"]) - float(typed[figure])) <= within


def test_a_sweep_s_rows_whose_target_no_limit_meets_leave_the_limit_out():
    sweep = ["--theta-before", "0.05", "--theta-after", "0.1,0.2", "--trials", "20", "--k-plus", "1.5", "--k-minus",
             "0.5", "--h-minus", "-4", "--tau", "50", "--solve", "h-plus", "--target-pfa", "0"]
    as_csv = exact(*sweep, "--format", "csv")
    assert as_csv.returncode == 1
    rows = list(csv.DictReader(io.StringIO(as_csv.stdout.decode())))
    assert [(row["h_plus"], row["h_minus"], row["status"], row["reason"]) for row in rows] == \
        [("", "-4", "target not met", "pfa target not above 0")] * 2
    # The probabilities drawn with are known all the same.
    assert [float(row["p_before"]) for row in rows] == [838861 / GENERATOR_STATES] * 2
    assert [float(row["p_after"]) for row in rows] == [1677722 / GENERATOR_STATES, 3355444 / GENERATOR_STATES]
    as_json = exact(*sweep, "--format", "json")
    assert as_json.returncode == 1
    for design in json.loads(as_json.stdout):
        assert design["design"]["h_plus"] is None and design["design"]["h_minus"] == -4
        assert (design["status"], design["reason"]) == ("target not met", "pfa target not above 0")
        assert design["probability_before"] == {"threshold": 838861, "value": 838861 / GENERATOR_STATES}
    as_text = exact(*sweep)
    assert as_text.returncode == 1
    assert [line.split()[:2] for line in as_text.stdout.decode().splitlines()[1:3]] == [["0.1", "-"], ["0.2", "-"]]


def test_a_single_design_that_fails_still_gives_its_row_in_csv_and_json():
    design = [*command(0.05, 0.1, 50, 3.5, 4, 1.5, -4, 50), "--max-memory", "0.01"]
    as_csv = exact(*design, "--format", "csv")
    assert as_csv.returncode == 1
    assert as_csv.stderr.decode().startswith("pagebin-exact: the chain outgrew --max-memory 0.01 (MiB) at observation ")
    row, = csv.DictReader(io.StringIO(as_csv.stdout.decode()))
    assert (row["h_plus"], row["status"], row["pfa"]) == ("4", "outgrew memory", "")
    as_json = exact(*design, "--format", "json")
    assert as_json.returncode == 1
    only, = json.loads(as_json.stdout)
    assert only["status"] == "outgrew memory" and only["figures"]["pfa"] == {"value": None, "bound": None}
    # Text says so on standard error alone, and a table of P(T = t) would hold only its start.
    for kind in ([], ["--format", "csv", "--distribution"]):
        completed = exact(*design, *kind)
        assert (completed.returncode, completed.stdout) == (1, b""), kind


@pytest.mark.parametrize("arguments", [
    ["--help"],
    command(0.05, 0.1, 20, 1.5, 4, 0.5, -4, 50),
    # Some 20 kB: the stream's buffer fills, and a write fails before the last flush.
    [*command(0.05, 0.1, 20, 1.5, 4, 0.5, -4, "1:100:1"), "--format", "csv"],
], ids=["help", "a design", "a long sweep"])
def test_output_to_a_full_device_is_a_failure(arguments):
    with open("/dev/full", "wb") as full:
        completed = subprocess.run([EXACT, *arguments], stdout=full, stderr=subprocess.PIPE, timeout=120)
    assert (completed.returncode, completed.stderr) == (1, b"pagebin-exact: cannot write the output\n")


def test_a_run_length_whose_chain_stopped_growing_without_a_bound_above_gives_its_lower_end():
    # K+ = 0 and K- = N: every observation moves both sums, to limits far off; within 256 MiB the
    # run-length chains stop growing before their runs are bounded.
    design = [*command(0.05, 0.1, 50, 0, "1e4", 50, "-1e6", 50), "--max-memory", "256"]
    lines = computed(*design).splitlines()
    row, = csv_rows(*design)
    for line, figure in ((lines[-2], "arl0"), (lines[-1], "arl1")):
        assert line.endswith(f"{figure.upper()} >= {row[figure]} (its chain stopped growing before the run length "
                             "had a bound above)"), line
        assert row[figure + "_bound"] == "inf"


def test_a_target_no_limit_meets_exits_with_status_1():
    design = command(0.05, 0.1, 20, 1.5, 0, 0.5, -4, 50)
    without = design[:8] + design[10:]
    for target, message in ((("--target-pfa", "0"), "no limit gives a PFA of 0: ask for a PFA above 0"),
                            (("--target-arl0", "1e9"), "no finite limit meets the target: the most ARL0 any limit "
                                                       "gives is "),
                            (("--target-pfa", "1e-4"), "no finite limit meets the target: the least PFA any limit "
                                                       "gives is ")):
        completed = exact(*without, "--solve", "h-plus", *target)
        assert completed.returncode == 1
        assert completed.stdout == b""
        assert completed.stderr.decode().startswith("pagebin-exact: " + message), completed.stderr.decode()
