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

// Options that set how the chain is computed; each has a default.
struct SettingOption {
    std::string_view name;
    TargetKind kind;
    std::string_view refusal;  // why a value out of range is refused
};

constexpr std::array<SettingOption, 3> SettingOptions{{
    {"--tolerance", TargetKind::DoubleTarget, "must be 0 or more"},
    {"--threads", TargetKind::IntegerTarget, "must be 1 or more"},
    {"--max-memory", TargetKind::DoubleTarget, "must be more than 0"},
}};

constexpr std::string_view DistributionOption = "--distribution";
constexpr std::string_view HelpOption = "--help";

ParsedCommand usageError(std::string message) { return {CommandKind::UsageError, {}, std::move(message)}; }

std::string invalidValue(std::string_view name, std::string_view text, std::string_view reason) {
    return "invalid value '" + std::string(text) + "' for " + std::string(name) + " (" + std::string(reason) + ")";
}

// The value converted as the dialogue converts a one-value answer; empty when accepted, else
// why not.
std::string convertValue(std::string_view name, TargetKind kind, std::string_view text, AnswerValue& value) {
    if (text.find_first_not_of(" \t\n") == std::string_view::npos) {
        return "option " + std::string(name) + " needs a value";
    }
    const ConversionResult converted = convertAnswerLine(text, {kind});
    switch (converted.status) {
        case ConversionStatus::Accepted: break;
        case ConversionStatus::RedoFromStart: return invalidValue(name, text, "not a number");
        case ConversionStatus::Overflow: return invalidValue(name, text, "Overflow");
        case ConversionStatus::TypeMismatch: return invalidValue(name, text, "Type mismatch");
    }
    value = converted.values.front();
    return {};
}

std::string setParameter(const ValueOption& option, std::string_view text, SimulationParameters& parameters) {
    AnswerValue value;
    std::string problem = convertValue(option.name, option.kind, text, value);
    if (!problem.empty()) return problem;
    if (option.kind == TargetKind::IntegerTarget) {
        parameters.*option.integer = value.integer;
    } else {
        parameters.*option.real = value.real;
    }
    return {};
}

std::string setSetting(std::size_t which, std::string_view text, ExactOptions& options) {
    const SettingOption& option = SettingOptions[which];
    AnswerValue value;
    std::string problem = convertValue(option.name, option.kind, text, value);
    if (!problem.empty()) return problem;
    bool inRange = false;
    switch (which) {
        case 0:
            inRange = value.real >= 0.0;
            options.tolerance = value.real;
            break;
        case 1:
            inRange = value.integer >= 1;
            options.threads = value.integer;
            break;
        default:
            inRange = value.real > 0.0;
            options.maxMemoryMiB = value.real;
            break;
    }
    return inRange ? std::string() : invalidValue(option.name, text, option.refusal);
}

// A bound written with three significant digits.
std::string boundText(double x) {
    std::array<char, 32> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::scientific, 2);
    return std::string(buffer.data(), result.ptr);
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
    std::string line = "  PFA=" + formatField(c.pfa.value, PfaField);
    line += c.cedDefined ? "  CED=" + formatField(c.ced.value, CedField) : std::string("  CED=undefined");
    line += "  censored=" + formatField(c.censored.value, PfaField);
    line += "   full precision: PFA=" + fullPrecisionText(c.pfa.value);
    line += " CED=" + (c.cedDefined ? fullPrecisionText(c.ced.value) : std::string("undefined"));
    line += " censored=" + fullPrecisionText(c.censored.value) + "\n";
    return line;
}

std::string boundsLine(const OperatingCharacteristics& c) {
    std::string line = "error bounds: PFA " + boundText(c.pfa.error());
    line += " CED " + (c.cedDefined ? boundText(c.ced.error()) : std::string("undefined"));
    line += " censored " + boundText(c.censored.error()) + "\n";
    return line;
}

std::string chainLine(const StoppingTimeDistribution& d) {
    std::string line = "pairs of sums: " + std::to_string(d.statePairs) + " made, " + std::to_string(d.maxLivePairs) +
                       " live at most; observations stepped: " + std::to_string(d.observations);
    if (d.upperSideInert != d.lowerSideInert) {
        line += d.upperSideInert ? "; S+ cannot alarm, S- alone" : "; S- cannot alarm, S+ alone";
    } else if (d.upperSideInert) {
        line += "; neither sum can alarm";
    }
    return line + "\n";
}

}  // namespace

ParsedCommand parseExactCommand(const std::vector<std::string_view>& arguments) {
    for (std::string_view argument : arguments) {
        if (argument == HelpOption) return {CommandKind::Help, {}, {}};
    }
    ParsedCommand command;
    std::array<bool, ValueOptions.size()> given{};
    std::array<bool, SettingOptions.size()> settingGiven{};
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
        std::size_t setting = 0;
        while (setting < SettingOptions.size() && SettingOptions[setting].name != name) ++setting;
        if (which == ValueOptions.size() && setting == SettingOptions.size()) {
            return usageError("unknown option '" + std::string(name) + "'");
        }
        bool& seen = which < ValueOptions.size() ? given[which] : settingGiven[setting];
        if (seen) return usageError("option " + std::string(name) + " given twice");
        seen = true;
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (position + 1 < arguments.size()) {
            value = arguments[++position];
        } else {
            return usageError("option " + std::string(name) + " needs a value");
        }
        std::string problem = which < ValueOptions.size()
                                  ? setParameter(ValueOptions[which], value, command.options.parameters)
                                  : setSetting(setting, value, command.options);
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
    return "Usage: pagebin-exact --theta-before P0 --theta-after P1 --trials N\n"
           "                     --k-plus K --h-plus H --k-minus K --h-minus H --tau T\n"
           "                     [--tolerance E] [--threads N] [--max-memory MIB] [--distribution]\n"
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
           "  --tolerance E      leave out every transition that carries less than E of the\n"
           "                     runs, and stop once less than E is still without an alarm\n"
           "                     (default 1e-22; 0 keeps every one a double can hold)\n"
           "  --threads N        threads to step the chain with (default: every core); the\n"
           "                     figures are the same for every N\n"
           "  --max-memory MIB   the most memory the chain may take, in MiB (default: half\n"
           "                     of the machine's)\n"
           "  --distribution     also print the distribution of the stopping time T\n"
           "  --help             print this help and exit\n"
           "\n"
           "A value may also be given as --name=value. Numbers are read as pagebin reads its\n"
           "answers (0.05, 1.5E-3, 2D2, &H1F, 1 000); N and T are rounded to whole numbers,\n"
           "halves to even.\n"
           "\n"
           "A trial succeeds as in the simulation, when a draw k / 2^24 of its generator is\n"
           "below the probability; the probability used is that share of the 2^24 draws, and\n"
           "it is printed. The chain of the pairs of sums (S+, S-) is stepped one observation\n"
           "at a time; a sum that cannot alarm within 5000 observations is left out of it.\n"
           "The output gives the pairs made and the most that held mass at once, then PFA =\n"
           "P(T < tau), CED = E[T - tau | T >= tau] and the share of runs that reach\n"
           "observation 5000 without an alarm, first in the fields of pagebin's report and\n"
           "then to 17 significant digits, and last a bound on the error of each: the true\n"
           "value lies within that distance, whatever the mass left out did and however the\n"
           "arithmetic rounded. With --distribution a table \"t P(T=t)\" follows for\n"
           "t = 1 .. 5000 (P(T=5000) includes the censored runs; each entry lacks at most the\n"
           "mass left out).\n"
           "\n"
           "Exit status: 0 when computed; 1 when the chain outgrows --max-memory or a sum\n"
           "leaves the range of doubles; 2 for a missing or malformed option.\n";
}

std::string exactReportText(const ExactOptions& options, const StoppingTimeDistribution& distribution) {
    const SimulationParameters& p = options.parameters;
    std::string text = thetaLine("theta before: ", p.thetaBefore, distribution.thresholdBefore);
    text += thetaLine("theta after:  ", p.thetaAfter, distribution.thresholdAfter);
    text += chainLine(distribution);
    const OperatingCharacteristics characteristics = operatingCharacteristics(distribution, p.tau);
    text += characteristicsLine(characteristics);
    text += boundsLine(characteristics);
    if (options.distribution) {
        text += "t P(T=t)\n";
        for (std::int32_t t = 1; t <= MaxRunLength; ++t) {
            text += std::to_string(t) + " " +
                    fullPrecisionText(distribution.stopProbability[static_cast<std::size_t>(t - 1)]) + "\n";
        }
    }
    return text;
}

ChainSettings chainSettings(const ExactOptions& options, int cores, std::int64_t memoryBytes) {
    ChainSettings settings;
    settings.tolerance = options.tolerance;
    settings.threads = options.threads > 0 ? options.threads : std::max(cores, 1);
    settings.maxMemoryBytes = options.maxMemoryMiB > 0.0
                                  ? static_cast<std::int64_t>(std::min(options.maxMemoryMiB * 1048576.0, 0x1p62))
                                  : memoryBytes / 2;
    return settings;
}

std::string memoryLimitText(const StoppingTimeDistribution& distribution, const ChainSettings& settings) {
    return "the chain outgrew --max-memory " + std::to_string(settings.maxMemoryBytes / 1048576) +
           " (MiB) at observation " + std::to_string(distribution.observations) + ", with " +
           std::to_string(distribution.statePairs) + " pairs of sums and a live mass of " +
           boundText(distribution.liveMassAtStop) + "; not computed. Allow more memory, or raise --tolerance (now " +
           boundText(settings.tolerance) + ")";
}

}  // namespace pagebin::exact
