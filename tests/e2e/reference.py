"""A deliberately plain second computation of a study: the generator one step at a time, the
sums in exact rational arithmetic rounded the way the program's hardware rounds them, and the
report fields rounded with decimal arithmetic. Slow, and independent of the program's code.
Also where each run of a study started, found from the stopping times by jumps of the generator,
and so the cycle that the runs fall into."""

import struct
from decimal import Decimal, ROUND_HALF_UP
from fractions import Fraction

MASK = (1 << 24) - 1
MULTIPLIER = 0xFD43FD
INCREMENT = 0xC39EC3
INITIAL_STATE = 0x050000


def step(state):
    return (state * MULTIPLIER + INCREMENT) & MASK


def seeded_state(hours, minutes, seconds, hundredths):
    n = ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths
    single = struct.unpack("<f", struct.pack("<f", n / 100))[0]
    pattern = struct.unpack("<Q", struct.pack("<d", single))[0]
    w2 = (pattern >> 32) & 0xFFFF
    w3 = (pattern >> 48) & 0xFFFF
    return (INITIAL_STATE & 0xFF) | ((w2 ^ w3) << 8)


def round_significand(x, bits):
    """x rounded to nearest, ties to even, with a significand of `bits` bits."""
    x = Fraction(x)
    if x == 0:
        return x
    sign = -1 if x < 0 else 1
    x = abs(x)
    exponent = x.numerator.bit_length() - x.denominator.bit_length()
    while Fraction(2) ** exponent > x:
        exponent -= 1
    while Fraction(2) ** (exponent + 1) <= x:
        exponent += 1
    unit = Fraction(2) ** (exponent - bits + 1)
    quotient = x / unit
    whole = quotient.numerator // quotient.denominator
    rest = quotient - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    return sign * whole * unit


def extended_then_double(x):
    return float(round_significand(round_significand(x, 64), 53))


def cusum_step(successes, k, total):
    difference = round_significand(Fraction(successes) - Fraction(k), 64)
    return float(round_significand(round_significand(difference + Fraction(total), 64), 53))


def simulate_run(p, state):
    s_plus = 0.0
    s_minus = 0.0
    t = 1
    while True:
        theta = p["theta_before"] if t <= p["tau"] else p["theta_after"]
        threshold = Fraction(theta)
        successes = 0
        for _ in range(max(p["trials"], 0)):
            state = step(state)
            if Fraction(state, 1 << 24) < threshold:
                successes += 1
        s_plus = cusum_step(successes, p["k_plus"], s_plus)
        if s_plus < 0.0:
            s_plus = 0.0
        s_minus = cusum_step(successes, p["k_minus"], s_minus)
        if s_minus > 0.0:
            s_minus = 0.0
        if s_plus > p["h_plus"] or s_minus < p["h_minus"] or t == 5000:
            return t, state
        t += 1


def simulate_study(p, state):
    """Stopping times, false alarms and delay sum of p["runs"] runs from generator state."""
    stops = []
    false_alarms = 0
    delay_sum = 0.0
    for _ in range(max(p["runs"], 0)):
        t, state = simulate_run(p, state)
        stops.append(t)
        if t < p["tau"]:
            false_alarms += 1
        else:
            delay_sum = extended_then_double(Fraction(t - p["tau"]) + Fraction(delay_sum))
    return stops, false_alarms, delay_sum


def field(x, decimals, width):
    """A report field for a value that fits it: 16 significant digits half up, then `decimals`
    decimals half up, right-aligned in `width` characters."""
    exact = Decimal(x)
    if exact == 0:
        rounded = Decimal(0)
    else:
        sixteen = Decimal(1).scaleb(exact.adjusted() - 15)
        rounded = exact.quantize(sixteen, rounding=ROUND_HALF_UP)
    text = format(rounded.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP), f".{decimals}f")
    assert len(text) <= width, "value does not fit its report field"
    return text.rjust(width)


def report_line(runs, false_alarms, delay_sum):
    pfa = extended_then_double(Fraction(false_alarms, runs))
    ced = extended_then_double(Fraction(delay_sum) / (runs - false_alarms))
    return "  PFA=" + field(pfa, 4, 6) + "  CED=" + field(ced, 2, 7)


def integer_text(v):
    return (" " if v >= 0 else "-") + str(abs(v)) + " "


def advance(state, steps):
    """The generator state `steps` draws after `state`: the maps x -> a x + c of 1, 2, 4, ...
    steps composed by repeated squaring."""
    multiplier, increment = 1, 0
    power = (MULTIPLIER, INCREMENT)
    while steps:
        if steps & 1:
            multiplier, increment = (power[0] * multiplier) & MASK, (power[0] * increment + power[1]) & MASK
        power = ((power[0] * power[0]) & MASK, (power[0] * power[1] + power[1]) & MASK)
        steps >>= 1
    return (multiplier * state + increment) & MASK


def run_cycle(stops, trials, state):
    """(first repeated run, first run of its cycle) of a study whose runs stopped at `stops`,
    from its seeded state; None when no run started where an earlier one had. Every observation
    draws `trials` numbers, so each run's start state follows from the stopping times before it."""
    first_run_at = {}
    for run, t in enumerate(stops, start=1):
        if state in first_run_at:
            return run, first_run_at[state]
        first_run_at[state] = run
        state = advance(state, max(trials, 0) * t)
    return None


def repetition_note(first_repeated, first_of_cycle):
    """The note on standard error after a study whose runs repeated."""
    def counted(count, noun):
        return f"{count} {noun}" + ("" if count == 1 else "s")
    cycle = counted(first_repeated - first_of_cycle, "run")
    distinct = counted(first_repeated - 1, "distinct run")
    return (f"pagebin: the random stream repeats. Run {first_repeated} started where run {first_of_cycle}\n"
            f"had started: from there on, the study repeats a cycle of {cycle}, and\n"
            f"its estimates rest on {distinct}. More runs cannot bring them\n"
            "closer to the scheme's true values, which pagebin-exact computes.\n")
