#include "exact/exact_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "exact/success_distribution.h"
#include "numbers/answer_conversion.h"
#include "numbers/number_text.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {

namespace {

struct ValueOption {
    std::string_view name;
    TargetKind kind;
    double SimulationParameters::*real;
    std::int32_t SimulationParameters::*integer;
};

constexpr std::array<ValueOption, 8> ValueOptions{{
    {"--theta-before", TargetKind::DoubleTarget, &SimulationParameters::thetaBefore, nullptr},
    {"--theta-after", TargetKind::DoubleTarget, &SimulationParameters::thetaAfter, nullptr},
    {"--trials", TargetKind::IntegerTarget, nullptr, &SimulationParameters::trials},
    {"--k-plus", TargetKind::DoubleTarget, &SimulationParameters::kPlus, nullptr},
    {"--h-plus", TargetKind::DoubleTarget, &SimulationParameters::hPlus, nullptr},
    {"--k-minus", TargetKind::DoubleTarget, &SimulationParameters::kMinus, nullptr},
    {"--h-minus", TargetKind::DoubleTarget, &SimulationParameters::hMinus, nullptr},
    {"--tau", TargetKind::IntegerTarget, nullptr, &SimulationParameters::tau},
}};

constexpr std::string_view DistributionOption = "--distribution";
constexpr std::string_view HelpOption = "--help";

ParsedCommand usageError(std::string message) { return {CommandKind::UsageError, {}, std::move(message)}; }

// The value converted as the dialogue converts a one-value answer; empty when accepted, else
// why not.
std::string convertValue(const ValueOption& option, std::string_view text, SimulationParameters& parameters) {
    if (text.find_first_not_of(" \t\n") == std::string_view::npos) {
        return "option " + std::string(option.name) + " needs a value";
    }
    const ConversionResult converted = convertAnswerLine(text, {option.kind});
    const auto invalid = [&](std::string_view reason) {
        return "invalid value '" + std::string(text) + "' for " + std::string(option.name) + " (" +
               std::string(reason) + ")";
    };
    switch (converted.status) {
        case ConversionStatus::Accepted: break;
        case ConversionStatus::RedoFromStart: return invalid("not a number");
        case ConversionStatus::Overflow: return invalid("Overflow");
        case ConversionStatus::TypeMismatch: return invalid("Type mismatch");
    }
    if (option.kind == TargetKind::IntegerTarget) {
        parameters.*option.integer = converted.values.front().integer;
    } else {
        parameters.*option.real = converted.values.front().real;
    }
    return {};
}

// Shortest text that reads back as the same double.
std::string roundTripText(double x) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
    return std::string(buffer.data(), result.ptr);
}

// Seventeen significant digits.
std::string fullPrecisionText(double x) {
    std::array<char, 40> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::general, 17);
    return std::string(buffer.data(), result.ptr);
}

// threshold / 2^24 written out exactly: it has at most 24 decimals.
std::string exactProbabilityText(std::uint32_t threshold) {
    std::array<char, 40> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), successProbability(threshold),
                                      std::chars_format::fixed, 24);
    std::string text(buffer.data(), result.ptr);
    text.erase(std::max(text.find_last_not_of('0'), text.find('.') + 1) + 1);
    return text;
}

std::string thetaLine(std::string_view label, double theta, std::uint32_t threshold) {
    return std::string(label) + roundTripText(theta) + " -> " + std::to_string(threshold) + " / " +
           std::to_string(RandomPeriod) + " = " + exactProbabilityText(threshold) + "\n";
}

std::string characteristicsLine(const OperatingCharacteristics& c) {
    std::string line = "  PFA=" + formatField(c.pfa, PfaField);
    line += c.cedDefined ? "  CED=" + formatField(c.ced, CedField) : std::string("  CED=undefined");
    line += "  censored=" + formatField(c.censored, PfaField);
    line += "   full precision: PFA=" + fullPrecisionText(c.pfa);
    line += " CED=" + (c.cedDefined ? fullPrecisionText(c.ced) : std::string("undefined"));
    line += " censored=" + fullPrecisionText(c.censored) + "\n";
    return line;
}

}  // namespace

ParsedCommand parseExactCommand(const std::vector<std::string_view>& arguments) {
    for (std::string_view argument : arguments) {
        if (argument == HelpOption) return {CommandKind::Help, {}, {}};
    }
    ParsedCommand command;
    std::array<bool, ValueOptions.size()> given{};
    bool distributionGiven = false;
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        const std::string_view argument = arguments[position];
        if (!argument.starts_with("--")) return usageError("unexpected argument '" + std::string(argument) + "'");
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (name == DistributionOption) {
            if (equals != std::string_view::npos) return usageError("option --distribution takes no value");
            if (distributionGiven) return usageError("option --distribution given twice");
            distributionGiven = command.options.distribution = true;
            continue;
        }
        std::size_t which = 0;
        while (which < ValueOptions.size() && ValueOptions[which].name != name) ++which;
        if (which == ValueOptions.size()) return usageError("unknown option '" + std::string(name) + "'");
        const ValueOption& option = ValueOptions[which];
        if (given[which]) return usageError("option " + std::string(option.name) + " given twice");
        given[which] = true;
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (position + 1 < arguments.size()) {
            value = arguments[++position];
        } else {
            return usageError("option " + std::string(option.name) + " needs a value");
        }
        std::string problem = convertValue(option, value, command.options.parameters);
        if (!problem.empty()) return usageError(std::move(problem));
    }
    std::string missing;
    for (std::size_t which = 0; which < ValueOptions.size(); ++which) {
        if (given[which]) continue;
        missing += missing.empty() ? "" : ", ";
        missing += ValueOptions[which].name;
    }
    if (!missing.empty()) return usageError("missing option " + missing);
    return command;
}

std::string exactHelpText() {
    const ChainLimits limits;
    return "Usage: pagebin-exact --theta-before P0 --theta-after P1 --trials N\n"
           "                     --k-plus K --h-plus H --k-minus K --h-minus H --tau T\n"
           "                     [--distribution]\n"
           "\n"
           "Computes exactly the PFA, the CED and the censored share of the two-sided binomial\n"
           "CUSUM scheme that pagebin simulates: the same sums with the same arithmetic, the\n"
           "same stop rule and the same cut-off at 5000 observations.\n"
           "\n"
           "  --theta-before P0  success probability of a trial in observations 1 .. tau\n"
           "  --theta-after P1   success probability of a trial from observation tau + 1 on\n"
           "  --trials N         Bernoulli trials per observation (none when N < 1)\n"
           "  --k-plus K         reference value of the upper sum S+\n"
           "  --h-plus H         limit of S+: alarm when S+ > H\n"
           "  --k-minus K        reference value of the lower sum S-\n"
           "  --h-minus H        limit of S-, given negative: alarm when S- < H\n"
           "  --tau T            change point, the last observation before the change\n"
           "  --distribution     also print the distribution of the stopping time T\n"
           "  --help             print this help and exit\n"
           "\n"
           "A value may also be given as --name=value. Numbers are read as pagebin reads its\n"
           "answers (0.05, 1.5E-3, 2D2, &H1F, 1 000); N and T are rounded to whole numbers,\n"
           "halves to even.\n"
           "\n"
           "A trial succeeds as in the simulation, when a draw k / 2^24 of its generator is\n"
           "below the probability; the probability used is that share of the 2^24 draws, and\n"
           "it is printed. The output line gives PFA = P(T < tau), CED = E[T - tau | T >= tau]\n"
           "and the share of runs that reach observation 5000 without an alarm, first in the\n"
           "fields of pagebin's report and then to 17 significant digits. With --distribution\n"
           "a table \"t P(T=t)\" follows for t = 1 .. 5000 (P(T=5000) includes the censored\n"
           "runs).\n"
           "\n"
           "Exit status: 0 when computed; 1 when the computation is refused (more than\n" +
           std::to_string(limits.maxStatePairs) + " reachable pairs of sums, or more than " +
           std::to_string(limits.maxTransitions) +
           " transitions between\n"
           "them) or a sum leaves the range of doubles; 2 for a missing or malformed option.\n";
}

std::string exactReportText(const ExactOptions& options, const StoppingTimeDistribution& distribution) {
    const SimulationParameters& p = options.parameters;
    std::string text = thetaLine("theta before: ", p.thetaBefore, distribution.thresholdBefore);
    text += thetaLine("theta after:  ", p.thetaAfter, distribution.thresholdAfter);
    text += "state pairs: " + std::to_string(distribution.statePairs) +
            ", transitions: " + std::to_string(distribution.transitions) + "\n";
    text += characteristicsLine(operatingCharacteristics(distribution, p.tau));
    if (options.distribution) {
        text += "t P(T=t)\n";
        for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
            text += std::to_string(t) + " " +
                    fullPrecisionText(distribution.stopProbability[static_cast<std::size_t>(t - 1)]) + "\n";
        }
    }
    return text;
}

std::string limitText(const StoppingTimeDistribution& distribution, const ChainLimits& limits) {
    if (distribution.status == ChainStatus::TooManyTransitions) {
        return "more than " + std::to_string(limits.maxTransitions) +
               " transitions between reachable pairs of sums; not computed";
    }
    return "more than " + std::to_string(limits.maxStatePairs) + " reachable pairs of sums; not computed";
}

}  // namespace pagebin::exact
