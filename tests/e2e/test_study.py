"""Whole studies, both standard streams redirected: the dialogue, every stopping time on
standard output and in the results file, the report, and the fatal endings of the estimates."""

import reference
from conftest import CLOCK_READING, dialogue

SEEDED = reference.seeded_state(*CLOCK_READING)
OVERFLOW_CED = "\r\nOverflow in line No line number in module PAGEBIN  at address 1A2F:024B\r\n"
OVERFLOW_PFA = "\r\nOverflow in line No line number in module PAGEBIN  at address 1A2F:0236\r\n"


def parameters(runs, theta_before, theta_after, trials, k_plus, h_plus, k_minus, h_minus, tau):
    return dict(runs=runs, theta_before=theta_before, theta_after=theta_after, trials=trials,
                k_plus=k_plus, h_plus=h_plus, k_minus=k_minus, h_minus=h_minus, tau=tau)


def answers_for(p, texts=None):
    texts = texts or {}
    def text(name):
        return texts.get(name, repr(p[name]) if isinstance(p[name], float) else str(p[name]))
    limits = ",".join(text(n) for n in ("k_plus", "h_plus", "k_minus", "h_minus"))
    return [text("runs"), text("theta_before"), text("theta_after"), text("trials"), limits, text("tau")]


def expected_run_lines(stops):
    return "".join(reference.integer_text(t) + "\r\n" for t in stops)


def check_study(study, p, texts=None):
    answers = answers_for(p, texts)
    completed = study.answer(answers)
    assert completed.returncode == 0
    stops, false_alarms, delay_sum = reference.simulate_study(p, SEEDED)
    lines = expected_run_lines(stops)
    assert study.results.read_bytes() == lines.encode()
    return completed.stdout.decode("latin-1"), dialogue(answers) + lines, stops, false_alarms, delay_sum


def test_ordinary_study_both_sides_alarm(study):
    p = parameters(40, 0.3, 0.5, 10, 3.75, 4.0, 2.25, -4.0, 20)
    out, expected, stops, false_alarms, delay_sum = check_study(study, p)
    assert 0 < false_alarms < len(stops), "the case should mix false alarms and detections"
    assert out == expected + reference.report_line(p["runs"], false_alarms, delay_sum) + "\r\n"


def test_decimal_reference_values_round_in_the_sums(study):
    # 0.1 and 0.3 read as their nearest doubles; x - 0.3 and x - 0.1 round at every step.
    p = parameters(30, 0.1, 0.3, 3, 0.3, 0.9, 0.1, -0.7, 10)
    texts = {"theta_before": "0.1", "theta_after": "0.3", "k_plus": "0.3", "k_minus": "0.1"}
    out, expected, stops, false_alarms, delay_sum = check_study(study, p, texts)
    assert out == expected + reference.report_line(p["runs"], false_alarms, delay_sum) + "\r\n"


def test_every_run_a_false_alarm_ends_with_overflow(study):
    p = parameters(12, 0.3, 0.5, 10, 3.75, 4.0, 2.25, -4.0, 6000)
    out, expected, stops, false_alarms, _ = check_study(study, p)
    assert false_alarms == len(stops) == 12
    assert out == expected + OVERFLOW_CED


def test_no_run_leaves_an_empty_file_and_overflows(study):
    study.results.write_bytes(b"an older, longer results file\r\n" * 40)
    p = parameters(0, 0.3, 0.5, 10, 3.75, 4.0, 2.25, -4.0, 20)
    out, expected, _, _, _ = check_study(study, p)
    assert out == expected + OVERFLOW_PFA
    assert study.results.read_bytes() == b""


def test_empty_answer_for_runs_is_zero(study):
    answers = ["", "0.5", "0.5", "1", "1,1,1,-1", "1"]
    completed = study.answer(answers)
    assert completed.stdout.decode() == dialogue(answers) + OVERFLOW_PFA
    assert study.results.read_bytes() == b""


def test_negative_run_count_reports_zeros(study):
    p = parameters(-5, 0.3, 0.5, 10, 3.75, 4.0, 2.25, -4.0, 20)
    out, expected, _, _, _ = check_study(study, p)
    assert out == expected + "  PFA=0.0000  CED=   0.00\r\n"


def test_negative_tau_only_detections(study):
    p = parameters(15, 0.3, 0.5, 4, 1.75, 3.0, 0.75, -3.0, -3)
    out, expected, stops, false_alarms, delay_sum = check_study(study, p)
    assert false_alarms == 0
    assert out == expected + reference.report_line(p["runs"], false_alarms, delay_sum) + "\r\n"


def test_no_trials_every_run_stops_at_the_same_time(study):
    p = parameters(6, 0.3, 0.5, 0, -0.5, 2.0, 0.0, -1.0, 2)
    out, expected, stops, false_alarms, delay_sum = check_study(study, p)
    assert stops == [5] * 6
    assert out == expected + "  PFA=0.0000  CED=   3.00\r\n"
