/*
 * Turns computed outcomes into the text, CSV or JSON that is printed, and failed ones into a
 * message. reportText picks the format; plain text then splits into a table for a sweep and a
 * longer account for a single design. The table, CSV and JSON take their figures from figuresOf,
 * whose order is that of Figures, so that headings and values stay in step by position alone.
 * Numbers go through a few small formatters, chosen by whether the reader needs the exact double,
 * a fixed number of digits or only the size of a bound.
 */
#include "exact/exact_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "exact/figure_names.h"
#include "exact/success_distribution.h"
#include "numbers/number_text.h"
#include "random/uniform.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {

namespace {

// std::to_chars ignores the locale, so the decimal point is a point everywhere, and it writes no
// terminator, hence the string built up to result.ptr. The longest text asked for here is a
// probability with 24 decimals, 26 characters, well within the 48.
std::string charsText(double x, std::chars_format format, int precision) {
    std::array<char, 48> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, format, precision);
    return std::string(buffer.data(), result.ptr);
}

// A bound written with three significant digits.
std::string boundText(double x) { return charsText(x, std::chars_format::scientific, 2); }

// Seventeen significant digits.
std::string fullPrecisionText(double x) { return charsText(x, std::chars_format::general, 17); }

// threshold / 2^24 written out exactly: it has at most 24 decimals.
std::string exactProbabilityText(std::uint32_t threshold) {
    std::string text = charsText(successProbability(threshold), std::chars_format::fixed, 24);
    // Drops trailing zeros but keeps one digit after the point. A threshold of 12582912 is written
    // with 24 decimals and cut to 0.75; for 0 the last character that is not a zero is the point
    // itself, and the max with the place after it leaves 0.0.
    text.erase(std::max(text.find_last_not_of('0'), text.find('.') + 1) + 1);
    return text;
}

// Shows theta as given, then the whole threshold that stands for it in the draws, then the
// probability this threshold really gives, which can differ slightly from theta.
std::string thetaLine(std::string_view label, double theta, std::uint32_t threshold) {
    return std::string(label) + roundTripText(theta) + " -> " + std::to_string(threshold) + " / " +
           std::to_string(RandomPeriod) + " = " + exactProbabilityText(threshold) + "\n";
}

// Adds a line only for a K that follows from a change to detect, because such a value was not
// typed by the user. K+ is tied to thetaAfter, K- to its own kMinusDetect. With both K given as
// numbers the text is empty.
std::string referenceLines(const Design& design) {
    const SimulationParameters& p = design.parameters;
    std::string text;
    if (design.kPlusByRatio) {
        text += "K+ by likelihood ratio for " + roundTripText(p.thetaBefore) + " -> " + roundTripText(p.thetaAfter) +
                ": " + roundTripText(p.kPlus) + "\n";
    }
    if (design.kMinusByRatio) {
        text += "K- by likelihood ratio for " + roundTripText(p.thetaBefore) + " -> " +
                roundTripText(design.kMinusDetect) + ": " + roundTripText(p.kMinus) + "\n";
    }
    return text;
}

// Writes each figure twice, first rounded by formatField for reading and then with seventeen
// digits, enough to recover the double. An undefined CED is written as a word in both places, so
// that its stored value is never taken for a result.
std::string characteristicsLine(const OperatingCharacteristics& c) {
    std::string line = "  PFA=" + formatField(c.pfa.value, PfaField);
    line += c.cedDefined ? "  CED=" + formatField(c.ced.value, CedField) : std::string("  CED=undefined");
    line += "  censored=" + formatField(c.censored.value, PfaField);
    line += "   full precision: PFA=" + fullPrecisionText(c.pfa.value);
    line += " CED=" + (c.cedDefined ? fullPrecisionText(c.ced.value) : std::string("undefined"));
    line += " censored=" + fullPrecisionText(c.censored.value) + "\n";
    return line;
}

// Keeps the order PFA, CED, censored of the line before it, so that each bound can be matched to
// its figure; the CED has a bound only when it is defined.
std::string boundsLine(const OperatingCharacteristics& c) {
    std::string line = "error bounds: PFA " + boundText(c.pfa.error());
    line += " CED " + (c.cedDefined ? boundText(c.ced.error()) : std::string("undefined"));
    line += " censored " + boundText(c.censored.error()) + "\n";
    return line;
}

std::string chainLine(const StoppingTimeDistribution& d) {
    std::string line = "pairs of sums: " + std::to_string(d.statePairs) + " made, " + std::to_string(d.maxLivePairs) +
                       " live at most; observations stepped: " + std::to_string(d.observations);
    // When the two flags differ, exactly one side is inert and the text names it and the side left
    // to alarm. When they agree, only the case of both inert is worth a remark; with both sides
    // active nothing is added.
    if (d.upperSideInert != d.lowerSideInert) {
        line += d.upperSideInert ? "; S+ cannot alarm, S- alone" : "; S- cannot alarm, S+ alone";
    } else if (d.upperSideInert) {
        line += "; neither sum can alarm";
    }
    return line + "\n";
}

std::string delayLine(const DelayFigures& delay) {
    // Returns before the standard deviation and the quantiles are read, as they mean nothing when
    // the delay is undefined.
    if (!delay.defined) return "delay T - tau given T >= tau: undefined\n";
    std::string line = "delay T - tau given T >= tau: SD=" + fullPrecisionText(delay.standardDeviation.value) +
                       " (error bound " + boundText(delay.standardDeviation.error()) + "); quantiles";
    for (const DelayQuantile& q : delay.quantiles) {
        line += " " + roundTripText(q.level * 100) + "% " + std::to_string(q.delay);
        // A quantile has a range only when low and high differ; otherwise the single delay is
        // certain within the bounds. A level of 0.5 with delay 12, low 11 and high 14 reads "50%
        // 12 (11 to 14)".
        if (q.low != q.high) line += " (" + std::to_string(q.low) + " to " + std::to_string(q.high) + ")";
    }
    return line + "\n";
}

// ARLn=... SDRLn=..., with their bounds, or what is known of them.
std::string runLengthLine(std::string_view heading, std::string_view suffix, const RunLength& r) {
    std::string line = std::string(heading) + ": ";
    const std::string arl = "ARL" + std::string(suffix);
    const std::string sdrl = "SDRL" + std::string(suffix);
    switch (r.status) {
        case RunLengthStatus::Computed:
            // A computed status can still come with an infinite error, which means that only the
            // lower end is known. It is then written as a lower bound without the SDRL, in the
            // same form as the two cases below, rather than as a value with an infinite bound.
            if (!std::isfinite(r.arl.error())) {
                line += arl + " >= " + fullPrecisionText(r.arl.low) +
                        " (its chain stopped growing before the run length had a bound above)";
                break;
            }
            line += arl + "=" + fullPrecisionText(r.arl.value) + " " + sdrl + "=" + fullPrecisionText(r.sdrl.value) +
                    "   error bounds: " + arl + " " + boundText(r.arl.error()) + " " + sdrl + " " +
                    boundText(r.sdrl.error());
            break;
        case RunLengthStatus::NeverAlarms: line += arl + "=infinite (neither sum can alarm)"; break;
        case RunLengthStatus::BeyondReach:
            line += arl + " >= " + fullPrecisionText(r.arl.low) + " (every alarm is that far off)";
            break;
        case RunLengthStatus::Unresolved:
            line += arl + " >= " + fullPrecisionText(r.arl.low) + " (too large to solve for exactly)";
            break;
    }
    return line + "\n";
}

// With both limits solved there is one distance for the two, so the name states their relation and
// the number after it is h+. The empty result is for options without --solve, for which no
// solution line is written.
std::string limitName(const ExactOptions& options) {
    switch (options.solve) {
        case SolvedLimit::Upper: return "h+";
        case SolvedLimit::Lower: return "h-";
        case SolvedLimit::Both: return "h+ = -h-";
        case SolvedLimit::None: break;
    }
    return {};
}

std::string targetText(const ExactOptions& options) {
    return options.target == SolveTarget::InControlRunLength ? "ARL0 >= " + roundTripText(options.targetValue)
                                                             : "PFA <= " + roundTripText(options.targetValue);
}

// A limit of the search, a distance from 0, as the value of the solved limit: h- lies below 0
// (and is +0 at 0).
double limitValue(const ExactOptions& options, double distance) {
    // Subtracting from 0.0 instead of negating matters at distance 0: 0.0 - 0.0 is +0, while -0.0
    // would be printed as "-0". With both limits solved the positive distance is returned, which
    // is h+.
    return options.solve == SolvedLimit::Lower ? 0.0 - distance : distance;
}

// The limits of a step: from its first value up to the next step, or for h- down to it.
std::string stepText(const ExactOptions& options, const LimitStep& step) {
    const bool lower = options.solve == SolvedLimit::Lower;
    const std::string figure = options.target == SolveTarget::InControlRunLength ? "ARL0" : "PFA";
    std::string text = "from " + roundTripText(limitValue(options, step.low));
    if (std::isfinite(step.high)) {
        text += (lower ? " above " : " below ") + roundTripText(limitValue(options, step.high));
    } else {
        text += lower ? " down" : " on";
    }
    return text + " gives " + figure + " = " + fullPrecisionText(step.figure.value) + " (error bound " +
           boundText(step.figure.error()) + ")";
}

// The solved limit: the smallest that meets the target (for h-, the nearest to 0), the limits
// that give the same chart, and the step next to it, which misses.
std::string solutionLine(const ExactOptions& options, const LimitSolution& solution) {
    std::string line = limitName(options) + " for " + targetText(options) + ": " +
                       roundTripText(limitValue(options, solution.distance)) + "; every limit " +
                       stepText(options, solution.chosen);
    // The neighbouring step lies nearer to 0. For h- that is the larger number, hence "above",
    // although the search itself counts it as the lower step. Without such a step the chosen
    // limits already start at 0.
    const std::string next = options.solve == SolvedLimit::Lower ? "; the step above, " : "; the step below, ";
    line += solution.hasLowerStep ? next + stepText(options, solution.lowerStep)
                                  : std::string("; the limit 0 meets the target");
    return line + "\n";
}

// Takes the outcome as computed: it prints the figures without looking at the status, so a failed
// design belongs in failureText instead. The thresholds come from the distribution here, unlike in
// the CSV and JSON, which also have to describe designs whose chain was not stepped.
std::string singleDesignText(const ExactOptions& options, const DesignOutcome& outcome) {
    const SimulationParameters& p = outcome.design.parameters;
    const StoppingTimeDistribution& d = outcome.distribution;
    std::string text = thetaLine("theta before: ", p.thetaBefore, d.thresholdBefore);
    text += thetaLine("theta after:  ", p.thetaAfter, d.thresholdAfter);
    text += referenceLines(outcome.design);
    if (outcome.solution) text += solutionLine(options, *outcome.solution);
    text += chainLine(d);
    text += characteristicsLine(outcome.characteristics);
    text += boundsLine(outcome.characteristics);
    text += delayLine(outcome.delay);
    text += runLengthLine("in control from the start, every observation at P0", "0", outcome.runLengths.inControl);
    text +=
        runLengthLine("out of control from the start, every observation at P1", "1", outcome.runLengths.outOfControl);
    if (options.distribution) {
        text += "t P(T=t)\n";
        // Entry t - 1 holds P(T = t), as a run stops at observation 1 at the earliest;
        // stopProbability must therefore hold MaxRunLength entries.
        for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
            text +=
                std::to_string(t) + " " + fullPrecisionText(d.stopProbability[static_cast<std::size_t>(t - 1)]) + "\n";
        }
    }
    return text;
}

// Whether design option `which` of the outcome has no value: a limit to solve for that the search
// did not find.
bool hasNoValue(const ExactOptions& options, const DesignOutcome& outcome, std::size_t which) {
    return isSolved(options, which) && outcome.status == OutcomeStatus::TargetNotMet;
}

// The options whose values change from row to row: the swept ones, K by its rule and the solved
// limits.
std::vector<std::size_t> changingOptions(const ExactOptions& options) {
    std::vector<std::size_t> changing;
    for (std::size_t which = 0; which < DesignOptionCount; ++which) {
        const DesignValues& values = options.design[which];
        if (values.values.size() > 1 || values.likelihoodRatio || isSolved(options, which)) changing.push_back(which);
    }
    return changing;
}

// The probability a trial drawn at theta succeeds with: known from the design, whether or not its
// chain was stepped.
double drawnProbability(double theta) { return successProbability(successThreshold(theta)); }

// These names go into CSV fields and JSON strings without quoting or escaping, so they must stay
// free of commas, quotes, backslashes and line breaks. The same holds for the reasons in
// unmetReason.
std::string statusName(OutcomeStatus status) {
    switch (status) {
        case OutcomeStatus::Computed: return "computed";
        case OutcomeStatus::OutgrewMemory: return "outgrew memory";
        case OutcomeStatus::SumOutOfRange: return "sum out of range";
        case OutcomeStatus::TargetNotMet: return "target not met";
    }
    return "computed";
}

// Why a search met no target, in a word or a few, for the CSV and JSON; empty when it did.
std::string unmetReason(const DesignOutcome& outcome) {
    if (outcome.status != OutcomeStatus::TargetNotMet) return {};
    // An outcome with status TargetNotMet must carry its solution, which is read here without a
    // check.
    switch (outcome.solution->outcome) {
        case LimitOutcome::Found: return {};
        case LimitOutcome::InvalidTarget: return "target not a number";
        case LimitOutcome::PfaTargetNotPositive: return "pfa target not above 0";
        case LimitOutcome::BeyondEveryLimit: return "beyond every limit";
        case LimitOutcome::ChainTooLarge: return "chain too large";
        case LimitOutcome::Unresolved: return "arl0 too large to solve";
    }
    return {};
}

// One row per design: the design values that change, then every figure to ten digits; the
// largest bound of each figure over the rows follows the table, "-" for a figure no row has.
std::string sweepTableText(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    const std::vector<std::size_t> changing = changingOptions(options);
    // Row 0 is the heading. All cells are gathered as text first, because a column's width is
    // known only after the last design.
    std::vector<std::vector<std::string>> rows(1);
    for (const std::size_t which : changing) {
        rows[0].emplace_back(designOptionName(static_cast<DesignOption>(which)));
    }
    for (const FigureName& figure : Figures) rows[0].emplace_back(figure.name);
    // An empty entry means that no row had the figure, which differs from a largest bound of 0;
    // the first is printed as "-", the second as a number.
    std::array<std::optional<double>, Figures.size()> largestBound{};
    for (const DesignOutcome& outcome : outcomes) {
        std::vector<std::string>& row = rows.emplace_back();
        const auto values = designValues(outcome.design);
        for (const std::size_t which : changing) {
            row.push_back(hasNoValue(options, outcome, which) ? "-" : roundTripText(values[which]));
        }
        const std::vector<FigureValue> figures = figuresOf(outcome);
        // Index i means the same figure in the row, in the heading and in largestBound, because
        // figuresOf fills its list in the order of Figures.
        for (std::size_t i = 0; i < figures.size(); ++i) {
            if (outcome.status != OutcomeStatus::Computed) {
                row.emplace_back("-");
            } else if (!figures[i].defined) {
                row.emplace_back("undefined");
            } else {
                row.push_back(charsText(figures[i].value, std::chars_format::general, 10));
                // A figure known only from below brings an infinite bound, and one such row makes
                // the bound for its whole column infinite.
                largestBound[i] = std::max(largestBound[i].value_or(0.0), figures[i].bound);
            }
        }
        // The reason for a failed row goes into one more column, which has no heading; computed
        // rows simply end earlier.
        if (outcome.status != OutcomeStatus::Computed) row.push_back(statusName(outcome.status));
    }
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows differ in length because of the status column, so the widths grow to the longest
        // row and are never cut back by a shorter one.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            // Pads on the left, so that columns are aligned at their right edge: "0.1" in a column
            // of width 5 gets two spaces before it, besides the two that separate columns.
            line += std::string(widths[i] - row[i].size(), ' ') + row[i];
        }
        text += line + "\n";
    }
    text += "error bounds at most:";
    for (std::size_t i = 0; i < Figures.size(); ++i) {
        text += (i > 0 ? ", " : " ") + std::string(Figures[i].name) + " " +
                (largestBound[i] ? boundText(*largestBound[i]) : std::string("-"));
    }
    return text + "\n";
}

// Indexed by DesignOption, so the order must follow the enumeration. The CSV heading and the JSON
// keys share these names; changing one breaks programs that read either output.
constexpr std::array<std::string_view, DesignOptionCount> FieldNames{"theta_before", "theta_after", "trials",  "k_plus",
                                                                     "h_plus",       "k_minus",     "h_minus", "tau"};

std::string csvText(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    // The distribution replaces the table of figures, since its rows are observations and not
    // designs. Only the first outcome is written, so the list must not be empty.
    if (options.distribution) {
        std::string text = "t,probability\n";
        const StoppingTimeDistribution& d = outcomes.front().distribution;
        for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
            text += std::to_string(t) + "," + roundTripText(d.stopProbability[static_cast<std::size_t>(t - 1)]) + "\n";
        }
        return text;
    }
    std::string text;
    for (const std::string_view name : FieldNames) text += std::string(name) + ",";
    text += "p_before,p_after";
    for (const FigureName& figure : Figures) {
        text += "," + std::string(figure.name) + "," + std::string(figure.name) + "_bound";
    }
    text += ",pairs_made,live_pairs_at_most,observations,status";
    // These eight columns exist only with --solve. The same condition guards the fields of each
    // row below, and the two must change together or the heading no longer fits the rows.
    if (options.solve != SolvedLimit::None) {
        text +=
            ",step_from,step_below,target_figure,target_figure_bound,lower_step_from,lower_step_figure,"
            "lower_step_figure_bound,reason";
    }
    text += "\n";
    for (const DesignOutcome& outcome : outcomes) {
        std::string row;
        const auto values = designValues(outcome.design);
        for (std::size_t which = 0; which < DesignOptionCount; ++which) {
            // A value that does not exist leaves an empty field, but its comma is still written;
            // otherwise every later column would move one place to the left.
            if (!hasNoValue(options, outcome, which)) row += roundTripText(values[which]);
            row += ",";
        }
        const StoppingTimeDistribution& d = outcome.distribution;
        const SimulationParameters& p = outcome.design.parameters;
        row += roundTripText(drawnProbability(p.thetaBefore)) + "," + roundTripText(drawnProbability(p.thetaAfter));
        const bool computed = outcome.status == OutcomeStatus::Computed;
        for (const FigureValue& figure : figuresOf(outcome)) {
            // Value and bound are left empty together. An infinite bound, by contrast, is written
            // as "inf", which tells a reader that the value is only a lower end.
            const bool known = computed && figure.defined;
            row += ',';
            if (known) row += roundTripText(figure.value);
            row += ',';
            if (known) row += roundTripText(figure.bound);
        }
        // The chain's counts are written for failed designs too, where they show how far the work
        // had come.
        row += "," + std::to_string(d.statePairs) + "," + std::to_string(d.maxLivePairs) + "," +
               std::to_string(d.observations) + "," + statusName(outcome.status);
        if (options.solve != SolvedLimit::None) {
            // The solution's steps are used only when the whole design was computed: a search may
            // succeed and the chain at the found limit still fail, and then these fields stay
            // empty.
            const bool found = computed && outcome.solution;
            const bool lower = found && outcome.solution->hasLowerStep;
            const auto field = [&row](bool known, double x) {
                row += ',';
                if (known) row += roundTripText(x);
            };
            // The conditions inside the arguments are needed although field tests them again:
            // arguments are evaluated before the call, and reading a solution that is absent would
            // be undefined. The 0 is never written.
            field(found, found ? limitValue(options, outcome.solution->chosen.low) : 0);
            // The last step has no end, so this field may hold "inf", or "-inf" for h-.
            field(found, found ? limitValue(options, outcome.solution->chosen.high) : 0);
            field(found, found ? outcome.solution->chosen.figure.value : 0);
            field(found, found ? outcome.solution->chosen.figure.error() : 0);
            field(lower, lower ? limitValue(options, outcome.solution->lowerStep.low) : 0);
            field(lower, lower ? outcome.solution->lowerStep.figure.value : 0);
            field(lower, lower ? outcome.solution->lowerStep.figure.error() : 0);
            row += "," + unmetReason(outcome);
        }
        text += row + "\n";
    }
    return text;
}

// A JSON number; null for what JSON cannot hold.
std::string jsonNumber(double x) { return std::isfinite(x) ? roundTripText(x) : "null"; }

std::string jsonText(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const DesignOutcome& outcome = outcomes[i];
        const StoppingTimeDistribution& d = outcome.distribution;
        const auto values = designValues(outcome.design);
        text += "  {\"design\": {";
        for (std::size_t which = 0; which < DesignOptionCount; ++which) {
            // The separator goes before each entry but the first, so no comma is left at the end,
            // which JSON forbids. The figures and the distribution below are joined in the same
            // way.
            text += (which > 0 ? ", \"" : "\"") + std::string(FieldNames[which]) +
                    "\": " + (hasNoValue(options, outcome, which) ? "null" : jsonNumber(values[which]));
        }
        text += "},\n   \"k_plus_by_likelihood_ratio\": " + std::string(outcome.design.kPlusByRatio ? "true" : "false");
        text += ", \"k_minus_by_likelihood_ratio\": " + std::string(outcome.design.kMinusByRatio ? "true" : "false");
        const SimulationParameters& p = outcome.design.parameters;
        // The thresholds are worked out from theta again instead of being read from the
        // distribution, so that they are right even when the design's chain was never stepped.
        text += ",\n   \"probability_before\": {\"threshold\": " + std::to_string(successThreshold(p.thetaBefore)) +
                ", \"value\": " + jsonNumber(drawnProbability(p.thetaBefore)) + "}";
        text += ", \"probability_after\": {\"threshold\": " + std::to_string(successThreshold(p.thetaAfter)) +
                ", \"value\": " + jsonNumber(drawnProbability(p.thetaAfter)) + "}";
        text += ",\n   \"status\": \"" + statusName(outcome.status) + "\"";
        if (outcome.status == OutcomeStatus::TargetNotMet) text += ", \"reason\": \"" + unmetReason(outcome) + "\"";
        text += ",\n   \"figures\": {";
        const bool computed = outcome.status == OutcomeStatus::Computed;
        bool first = true;
        // Every figure keeps its key in a failed design, with null for value and bound, so that a
        // reader finds the same keys in each object.
        for (const FigureValue& figure : figuresOf(outcome)) {
            const bool known = computed && figure.defined;
            text += (first ? "\"" : ", \"") + std::string(figure.name) +
                    "\": {\"value\": " + (known ? jsonNumber(figure.value) : "null") +
                    ", \"bound\": " + (known ? jsonNumber(figure.bound) : "null") + "}";
            first = false;
        }
        if (outcome.solution && computed) {
            const auto step = [&options](const LimitStep& limits) {
                return "{\"from\": " + jsonNumber(limitValue(options, limits.low)) +
                       ", \"below\": " + jsonNumber(limitValue(options, limits.high)) +
                       ", \"figure\": {\"value\": " + jsonNumber(limits.figure.value) +
                       ", \"bound\": " + jsonNumber(limits.figure.error()) + "}}";
            };
            // The brace at the start closes "figures", and "solved" is left open for the brace
            // that begins the next append. Without a solution that same brace closes "figures"
            // instead, so the two appends must be changed together.
            text += "},\n   \"solved\": {\"step\": " + step(outcome.solution->chosen) + ", \"lower_step\": " +
                    (outcome.solution->hasLowerStep ? step(outcome.solution->lowerStep) : std::string("null"));
        }
        text += "},\n   \"chain\": {\"pairs_made\": " + std::to_string(d.statePairs) +
                ", \"live_pairs_at_most\": " + std::to_string(d.maxLivePairs) +
                ", \"observations\": " + std::to_string(d.observations) +
                ", \"memory_bytes\": " + std::to_string(d.pairStorageBytes) +
                ", \"upper_side_inert\": " + (d.upperSideInert ? "true" : "false") +
                ", \"lower_side_inert\": " + (d.lowerSideInert ? "true" : "false") + "}";
        // Unlike in the CSV, each computed design carries its own distribution. The array starts
        // at t = 1, so its first element is P(T = 1).
        if (options.distribution && computed) {
            text += ",\n   \"distribution\": [";
            for (std::size_t t = 0; t < d.stopProbability.size(); ++t) {
                text += (t > 0 ? ", " : "") + jsonNumber(d.stopProbability[t]);
            }
            text += "]";
        }
        // Closes the design's object, with a comma unless it is the last. An empty list of
        // outcomes still gives a valid empty array.
        text += i + 1 < outcomes.size() ? "},\n" : "}\n";
    }
    return text + "]\n";
}

}  // namespace

// Without a precision, std::to_chars gives the shortest digits that read back as the same double,
// so 0.1 stays "0.1" and nothing is lost when the output is read again. Infinity and NaN fail the
// test for small whole numbers and come out as "inf" and "nan".
std::string roundTripText(double x) {
    // A whole number below 2^53 in its digits, as 100000 rather than 1e+05.
    if (x == std::trunc(x) && std::fabs(x) < 0x1p53) return charsText(x, std::chars_format::fixed, 0);
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
    return std::string(buffer.data(), result.ptr);
}

std::vector<FigureValue> figuresOf(const DesignOutcome& outcome) {
    const OperatingCharacteristics& c = outcome.characteristics;
    const DelayFigures& delay = outcome.delay;
    std::vector<FigureValue> values;
    // The name is found by position: the number of figures added so far is the index into Figures.
    // The calls below must therefore keep that order, and an undefined figure must still be added,
    // or each later one would take the wrong name.
    const auto add = [&values](bool defined, double value, double bound) {
        const FigureName& name = Figures[values.size()];
        values.push_back({name.name, name.label, defined, value, bound});
    };
    add(true, c.pfa.value, c.pfa.error());
    add(c.cedDefined, c.ced.value, c.ced.error());
    add(true, c.censored.value, c.censored.error());
    add(delay.defined, delay.standardDeviation.value, delay.standardDeviation.error());
    for (const DelayQuantile& q : delay.quantiles) {
        // The bound is the larger distance to either end of the range: delay 12 with low 11 and
        // high 14 gives max(1, 2) = 2. There must be as many quantiles here as Figures names,
        // whether or not the delay is defined.
        add(delay.defined, q.delay, std::max(q.delay - q.low, q.high - q.delay));
    }
    // A run length that is only known from below has no bound; one that never ends, none needed.
    const auto runLength = [&add](const RunLength& r, const Bounded& figure) {
        switch (r.status) {
            case RunLengthStatus::Computed:
                // Without a bound above, only the lower end is known, as when unresolved.
                if (std::isfinite(figure.error())) {
                    add(true, figure.value, figure.error());
                } else {
                    add(true, figure.low, std::numeric_limits<double>::infinity());
                }
                return;
            case RunLengthStatus::NeverAlarms: add(true, figure.value, 0.0); return;
            case RunLengthStatus::BeyondReach:
            case RunLengthStatus::Unresolved: add(true, figure.low, std::numeric_limits<double>::infinity()); return;
        }
    };
    runLength(outcome.runLengths.inControl, outcome.runLengths.inControl.arl);
    runLength(outcome.runLengths.inControl, outcome.runLengths.inControl.sdrl);
    runLength(outcome.runLengths.outOfControl, outcome.runLengths.outOfControl.arl);
    runLength(outcome.runLengths.outOfControl, outcome.runLengths.outOfControl.sdrl);
    return values;
}

// Gives an empty text when nothing failed, so the result also tells a caller whether there is a
// message. TargetNotMet leaves the first switch, since its reason lies in the solution, which must
// then be present.
std::string failureText(const ExactOptions& options, const DesignOutcome& outcome, const ChainSettings& settings) {
    switch (outcome.status) {
        case OutcomeStatus::Computed: return {};
        case OutcomeStatus::OutgrewMemory: return memoryLimitText(outcome.distribution, settings);
        case OutcomeStatus::SumOutOfRange: return "a sum leaves the range of doubles";
        case OutcomeStatus::TargetNotMet: break;
    }
    const LimitSolution& solution = *outcome.solution;
    switch (solution.outcome) {
        case LimitOutcome::Found: return {};
        case LimitOutcome::InvalidTarget: return "the target is not a number";
        case LimitOutcome::PfaTargetNotPositive: return "no limit gives a PFA of 0: ask for a PFA above 0";
        case LimitOutcome::BeyondEveryLimit:
            // limitFigure is the best figure that any limit reaches, so the user can see how far
            // the target has to move.
            return "no finite limit meets the target: " +
                   std::string(options.target == SolveTarget::InControlRunLength ? "the most ARL0" : "the least PFA") +
                   " any limit gives is " + roundTripText(solution.limitFigure.value);
        case LimitOutcome::ChainTooLarge:
            // The search's chains take a quarter of the memory, up to 1 GiB.
            return std::string("the chain of pairs grew too large before the target was met; raise --tolerance") +
                   (settings.maxMemoryBytes < (std::int64_t{4096} << 20) ? ", or --max-memory up to 4096 (MiB)" : "");
        case LimitOutcome::Unresolved:
            return "the in-control run length at some limit was too large to solve for; ask for a smaller target";
    }
    return {};
}

// CSV and JSON have one layout for single designs and sweeps, so only plain text has to tell them
// apart. The single form reads the first outcome, which must exist.
std::string reportText(const ExactOptions& options, const std::vector<DesignOutcome>& outcomes) {
    switch (options.format) {
        case OutputFormat::Csv: return csvText(options, outcomes);
        case OutputFormat::Json: return jsonText(options, outcomes);
        case OutputFormat::Text: break;
    }
    return isSweep(options) ? sweepTableText(options, outcomes) : singleDesignText(options, outcomes.front());
}

std::string memoryLimitText(const StoppingTimeDistribution& distribution, const ChainSettings& settings) {
    // In MiB as given: 0.5 rather than 0, to four digits below 1 MiB, where the limit is rounded
    // to whole bytes, and to six above.
    const double mebibytes = static_cast<double>(settings.maxMemoryBytes) / 1048576.0;
    const std::string limit = charsText(mebibytes, std::chars_format::general, mebibytes < 1.0 ? 4 : 6);
    // The counts are those of the chain at the moment it stopped, and the live mass is the
    // probability still undecided then. Together they hint at which remedy fits: little mass left
    // means that a somewhat larger limit or tolerance may be enough.
    return "the chain outgrew --max-memory " + limit + " (MiB) at observation " +
           std::to_string(distribution.observations) + ", with " + std::to_string(distribution.statePairs) +
           " pairs of sums and a live mass of " + boundText(distribution.liveMassAtStop) +
           "; not computed. Allow more memory, or raise --tolerance (now " + boundText(settings.tolerance) + ")";
}

}  // namespace pagebin::exact
