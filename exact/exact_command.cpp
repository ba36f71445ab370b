/*
 * Turns the arguments of the command line into checked options, and those options into the list of
 * designs to compute and the settings of their chains. parseExactCommand lets the CLI11 parser
 * collect the options as plain text, then reads that text with its own readers, so number syntax
 * and messages about values are decided here; the first problem found ends the parse as a usage
 * error. The table of design options, the texts, the values and the sweep's counters share one
 * index, the position of the option. Likelihood-ratio reference values are worked out only in
 * designsOf, because they depend on the probabilities and trials of the row. designsOf relies on
 * the parse having bounded the number of combinations.
 */
#include "exact/exact_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "exact/figure_names.h"
#include "exact/reference_value.h"
#include "exact/value_list.h"
#include "numbers/answer_conversion.h"

namespace pagebin::exact {

namespace {

// What the parser and the messages need to know of one design option. The name is held without its
// dashes, and the kind tells readValueList which sort of number to read.
struct DesignOptionText {
    std::string_view name;
    std::string_view valueName;
    TargetKind kind;
    std::string_view description;
};

// The order must be that of the DesignOption enumerators, since entries are looked up by the
// enumerator's number. It also fixes how a sweep runs, with tau, the last entry, changing fastest,
// and it must agree with the array that designValues returns.
constexpr std::array<DesignOptionText, DesignOptionCount> DesignOptions{{
    {"theta-before", "P0", TargetKind::DoubleTarget, "success probability of a trial in observations 1 .. tau"},
    {"theta-after", "P1", TargetKind::DoubleTarget, "success probability of a trial from observation tau + 1 on"},
    {"trials", "N", TargetKind::IntegerTarget, "Bernoulli trials per observation (none when N < 1)"},
    {"k-plus", "K", TargetKind::DoubleTarget,
     "reference value of the upper sum S+; lr: the likelihood-ratio value for a change from P0 to P1"},
    {"h-plus", "H", TargetKind::DoubleTarget, "limit of S+: alarm when S+ > H"},
    {"k-minus", "K", TargetKind::DoubleTarget,
     "reference value of the lower sum S-; lr:P: the likelihood-ratio value for a change from P0 down to P"},
    {"h-minus", "H", TargetKind::DoubleTarget, "limit of S-, given negative: alarm when S- < H"},
    {"tau", "T", TargetKind::IntegerTarget, "change point, the last observation before the change"},
}};

std::string optionName(std::string_view name) { return "--" + std::string(name); }

// Gives for instance: invalid value '0' for --threads (must be 1 or more). The name comes without
// dashes, as in the table.
std::string invalidValue(std::string_view name, std::string_view text, std::string_view reason) {
    return "invalid value '" + std::string(text) + "' for " + optionName(name) + " (" + std::string(reason) + ")";
}

ParsedCommand usageError(std::string message) { return {CommandKind::UsageError, {}, std::move(message)}; }

// One number in the dialogue's syntax, or why not.
std::optional<AnswerValue> oneValue(std::string_view text, TargetKind kind, std::string& problem) {
    // A single number goes through the same reader as the lists of design values, so both accept
    // the same syntax. The caller's problem text is written only when nothing is returned.
    const ValueList list = readValueList(text, kind);
    if (!list.error.empty()) {
        problem = list.error;
        return std::nullopt;
    }
    // A list or range reads without error but gives several values, and a setting has room for
    // one.
    if (list.values.size() != 1) {
        problem = "one number only";
        return std::nullopt;
    }
    AnswerValue value;
    value.real = list.values.front();
    value.integer = static_cast<std::int32_t>(list.values.front());
    return value;
}

// The texts of the settings as typed. An empty text leaves the matching field of ExactOptions at
// its default, so the fields need no separate mark for being given.
struct SettingText {
    std::string tolerance;
    std::string threads;
    std::string maxMemory;
    std::string targetArl0;
    std::string targetPfa;
};

// The settings and the target, each checked against its range.
std::string readSettings(const SettingText& text, ExactOptions& options) {
    // Returns an empty string when everything is in order, otherwise the message for the user.
    // options.solve must already be set, as the last two checks compare it with the target.
    std::string problem;
    if (!text.tolerance.empty()) {
        const auto value = oneValue(text.tolerance, TargetKind::DoubleTarget, problem);
        if (!value) return invalidValue("tolerance", text.tolerance, problem);
        // Written as a negated comparison so that a NaN, for which every comparison is false, is
        // refused as well. The range checks below on real values take the same form.
        if (!(value->real >= 0.0)) return invalidValue("tolerance", text.tolerance, "must be 0 or more");
        options.tolerance = value->real;
    }
    if (!text.threads.empty()) {
        const auto value = oneValue(text.threads, TargetKind::IntegerTarget, problem);
        if (!value) return invalidValue("threads", text.threads, problem);
        if (value->integer < 1) return invalidValue("threads", text.threads, "must be 1 or more");
        if (value->integer > MostThreads) {
            return invalidValue("threads", text.threads, "at most " + std::to_string(MostThreads));
        }
        options.threads = value->integer;
    }
    if (!text.maxMemory.empty()) {
        const auto value = oneValue(text.maxMemory, TargetKind::DoubleTarget, problem);
        if (!value) return invalidValue("max-memory", text.maxMemory, problem);
        // Zero has to be refused here: chainSettings takes a maxMemoryMiB that is not above 0 to
        // mean that no limit was given.
        if (!(value->real > 0.0)) return invalidValue("max-memory", text.maxMemory, "must be more than 0");
        options.maxMemoryMiB = value->real;
    }
    // Both targets are stored in the same two fields, so the second would silently replace the
    // first.
    if (!text.targetArl0.empty() && !text.targetPfa.empty()) return "give --target-arl0 or --target-pfa, not both";
    if (!text.targetArl0.empty()) {
        const auto value = oneValue(text.targetArl0, TargetKind::DoubleTarget, problem);
        if (!value) return invalidValue("target-arl0", text.targetArl0, problem);
        if (!(value->real >= 1.0)) return invalidValue("target-arl0", text.targetArl0, "must be 1 or more");
        options.target = SolveTarget::InControlRunLength;
        options.targetValue = value->real;
    }
    if (!text.targetPfa.empty()) {
        const auto value = oneValue(text.targetPfa, TargetKind::DoubleTarget, problem);
        if (!value) return invalidValue("target-pfa", text.targetPfa, problem);
        // 0 is accepted and 1 is not.
        if (!(value->real >= 0.0 && value->real < 1.0)) {
            return invalidValue("target-pfa", text.targetPfa, "must be from 0 to below 1");
        }
        options.target = SolveTarget::FalseAlarmProbability;
        options.targetValue = value->real;
    }
    // A limit to solve for and a target make sense only together: the first check catches --solve
    // without a target, the second a target without --solve.
    const bool targetGiven = !text.targetArl0.empty() || !text.targetPfa.empty();
    if (options.solve != SolvedLimit::None && !targetGiven) return "--solve needs --target-arl0 or --target-pfa";
    if (options.solve == SolvedLimit::None && targetGiven) return "a target needs --solve h-plus, h-minus or h";
    return {};
}

// The values of a design option; K may follow its rule.
std::string readDesignValues(std::size_t which, const std::string& text, DesignValues& values) {
    // Fills the values of the option at this index and returns an empty string, or returns the
    // message. For a K given by the likelihood-ratio rule only the rule is noted; the number
    // itself is computed per row in designsOf.
    const DesignOptionText& option = DesignOptions[which];
    std::string_view list = text;
    // The upper sum takes the probability to detect from P1, so a plain lr leaves the value list
    // empty. A text such as lr:0.1 is refused instead of having its probability ignored.
    if (which == static_cast<std::size_t>(DesignOption::KPlus) && text.starts_with("lr")) {
        if (text != "lr") return invalidValue(option.name, text, "lr follows P1; lr:P is for --k-minus");
        values.likelihoodRatio = true;
        return {};
    }
    if (which == static_cast<std::size_t>(DesignOption::KMinus) && text.starts_with("lr")) {
        if (!text.starts_with("lr:")) return invalidValue(option.name, text, "lr:P names the probability to detect");
        values.likelihoodRatio = true;
        // What follows the three characters of the prefix is read as an ordinary list, so
        // lr:0.02,0.03 sweeps two values. They are probabilities to detect, not reference values,
        // until designsOf replaces them.
        list.remove_prefix(3);
    }
    const ValueList read = readValueList(list, option.kind);
    // The message quotes the whole text, prefix included, as the user typed it.
    if (!read.error.empty()) return invalidValue(option.name, text, read.error);
    values.values = read.values;
    return {};
}

// The number of rows the design values give: three values of P1 and four of tau make 3 * 4 = 12.
// An option without values, such as a limit to be solved for or a K+ by lr, counts as one.
std::size_t combinations(const ExactOptions& options) {
    std::size_t count = 1;
    for (const DesignValues& values : options.design) {
        const std::size_t n =
            values.likelihoodRatio && values.values.empty() ? 1 : std::max<std::size_t>(values.values.size(), 1);
        // Once the product has passed the maximum it is left as it is, which keeps further factors
        // from overflowing it. With a maximum of 100000, lists of 100, 100 and 100 values give
        // 1000000 and later lists no longer matter. A result above the maximum therefore means too
        // many, not the exact number.
        count = count > MostCombinations ? count : count * n;
    }
    return count;
}

// The figures in this text are written out by hand and do not follow the constants of the code. A
// change to MostCombinations, for one, needs the same change here.
const char* const HelpFooter =
    "Numbers are read as pagebin reads its answers (0.05, 1.5E-3, 2D2, &H1F, 1 000); N and T are\n"
    "rounded to whole numbers, halves to even. A design value may be a list (0.05,0.06,0.08) or a\n"
    "range first:last:step (0.05:0.2:0.01, the last included); the output then has one row per\n"
    "combination, the last option changing fastest (at most 100000 combinations).\n"
    "\n"
    "A trial succeeds as in the simulation, when a draw k / 2^24 of its generator is below the\n"
    "probability; the probability used is that share of the 2^24 draws, and it is printed. The\n"
    "figures are those of the scheme for independent draws. A pagebin study draws from one\n"
    "stream of 2^24 states and repeats its runs after a while, so its estimates can differ from\n"
    "these values by 0.001 in PFA or more, however many runs it has.\n"
    "The chain of the pairs of sums (S+, S-) is stepped one observation at a time; a sum that\n"
    "cannot alarm within 5000 observations is left out of it. The output gives the pairs made and\n"
    "the most that held mass at once, then PFA = P(T < tau), CED = E[T - tau | T >= tau] and the\n"
    "share of runs that reach observation 5000 without an alarm, first in the fields of pagebin's\n"
    "report and then to 17 significant digits, and last a bound on the error of each: the true\n"
    "value lies within that distance, whatever the mass left out did and however the arithmetic\n"
    "rounded. The lines after these give the spread and the quantiles of the delay, and ARL and\n"
    "SDRL without the cut-off, every observation at P0 and at P1, from the equations of a chain of\n"
    "at most 262144 pairs and 4194304 transitions (fewer when a quarter of --max-memory is below\n"
    "1024 MiB: as many as fit in it); their bounds count the runs that leave it.\n"
    "With --distribution a table \"t P(T=t)\" follows for t = 1 .. 5000 (P(T=5000) includes the\n"
    "censored runs; each entry lacks at most the mass left out).\n"
    "\n"
    "Exit status: 0 when computed; 1 when a chain outgrows --max-memory, a sum leaves the range of\n"
    "doubles, a target cannot be met or a file cannot be written; 2 for a missing or malformed\n"
    "option.\n";

const char* const Usage =
    "Usage: pagebin-exact --theta-before P0 --theta-after P1 --trials N\n"
    "                     --k-plus K --h-plus H --k-minus K --h-minus H --tau T [OPTIONS]\n"
    "       pagebin-exact --solve h-plus|h-minus|h --target-arl0 A|--target-pfa P ...\n"
    "\n"
    "Computes exactly the PFA, the CED and the censored share of the two-sided binomial\n"
    "CUSUM scheme that pagebin simulates: the same sums with the same arithmetic, the\n"
    "same stop rule and the same cut-off at 5000 observations.\n";

// Descriptions wrapped to the help's width, each option with the name of its value only.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(ColumnWidth); }

    // Left empty because the usage text already holds the introduction.
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App*, std::string) const override { return Usage; }
    // A flag takes no value and has type size 0, so nothing is printed after its name.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_size() == 0 ? std::string() : " " + option->get_type_name();
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(option->get_description());
    }

private:
    static constexpr std::size_t ColumnWidth = 22;
    static constexpr std::size_t LineWidth = 88;

    // Fills lines greedily, word by word. The column counts only the description's own characters,
    // so the width of the names' column is added when comparing: at column 60 a word of 5 letters
    // still fits, 22 + 60 + 1 + 5 = 88, and one of 6 starts a new line. A word too long for a line
    // is not split. The break is a bare newline without indentation.
    static std::string wrapped(const std::string& text) {
        std::string out;
        std::size_t column = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            // At the last word find gives npos, which the minimum turns into the end of the text;
            // start then passes the size and the loop ends.
            const std::size_t end = std::min(text.find(' ', start), text.size());
            const std::size_t length = end - start;
            if (column > 0 && ColumnWidth + column + 1 + length > LineWidth) {
                out += '\n';
                column = 0;
            } else if (column > 0) {
                out += ' ';
                ++column;
            }
            out.append(text, start, length);
            column += length;
            start = end + 1;
        }
        return out;
    }
};

// The parser and the texts its options are read into.
struct CommandLine {
    CLI::App app{"", std::string(ExactProgramName)};
    std::array<std::string, DesignOptionCount> design;
    std::string solve;
    SettingText settings;
    std::string format = "text";
    std::string plot;
    // Split and checked against the known figures even when no picture is asked for, so this
    // default must stay one of their names.
    std::string plotFigures = "ced";
    bool distribution = false;

    // The options are bound to the members by reference, so the object must stay where it is for
    // as long as the parser is used. Design values and settings are bound as strings, which leaves
    // their conversion to the readers above.
    CommandLine() {
        // Unknown arguments are collected instead of raising an error, so that parseExactCommand
        // can word its own message about them.
        app.allow_extras();
        app.formatter(std::make_shared<HelpFormatter>());
        app.footer(HelpFooter);
        for (std::size_t which = 0; which < DesignOptionCount; ++which) {
            const DesignOptionText& option = DesignOptions[which];
            app.add_option(optionName(option.name), design[which], std::string(option.description))
                ->type_name(std::string(option.valueName))
                ->group("Design (each a number, a list or a range)");
        }
        app.add_option("--solve", solve, "choose h-plus, h-minus or h (both, h- = -h+) for a target instead")
            ->type_name("LIMIT")
            ->group("Limits for a target");
        app.add_option("--target-arl0", settings.targetArl0,
                       "the smallest limit whose in-control run length (every observation at P0) is at least A")
            ->type_name("A")
            ->group("Limits for a target");
        app.add_option("--target-pfa", settings.targetPfa, "the smallest limit whose PFA at tau is at most P")
            ->type_name("P")
            ->group("Limits for a target");
        app.add_option("--format", format, "text (default), csv or json")->type_name("FORMAT")->group("Output");
        app.add_flag("--distribution", distribution, "also give the distribution of the stopping time T")
            ->group("Output");
        app.add_option("--plot", plot,
                       "draw an SVG picture: the figures against the one swept value, or P(T = t) of one design")
            ->type_name("FILE.svg")
            ->group("Output");
        app.add_option("--plot-figures", plotFigures,
                       "the figures a sweep's picture draws, by their CSV names (default ced): pfa, ced, censored, ...")
            ->type_name("LIST")
            ->group("Output");
        app.add_option("--tolerance", settings.tolerance,
                       "leave out every transition that carries less than E of the runs, and stop once less than "
                       "E is still without an alarm (default 1e-22; 0 keeps every one a double can hold)")
            ->type_name("E")
            ->group("Computation");
        app.add_option("--threads", settings.threads,
                       "threads to compute with (default: every core, or as many as the control group's "
                       "processor quota gives; at most 1024); the figures are the same for every N")
            ->type_name("N")
            ->group("Computation");
        app.add_option("--max-memory", settings.maxMemory,
                       "the most memory the chains may take, in MiB (default: half of what the process "
                       "may use: the machine's memory, or its control group's or address-space limit when "
                       "lower)")
            ->type_name("MIB")
            ->group("Computation");
        // Replaces the parser's default help flag, which also has the short form -h; here -h ends
        // up among the unexpected arguments.
        app.set_help_flag("--help", "print this help and exit")->group("Other");
    }
};

// No value means an unknown name, which differs from SolvedLimit::None, the result when --solve
// was left out.
std::optional<SolvedLimit> solvedLimit(std::string_view text) {
    if (text.empty()) return SolvedLimit::None;
    if (text == "h-plus") return SolvedLimit::Upper;
    if (text == "h-minus") return SolvedLimit::Lower;
    if (text == "h") return SolvedLimit::Both;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormat(std::string_view text) {
    if (text == "text") return OutputFormat::Text;
    if (text == "csv") return OutputFormat::Csv;
    if (text == "json") return OutputFormat::Json;
    return std::nullopt;
}

}  // namespace

// The view points into the constant table and stays valid for the whole run of the program.
std::string_view designOptionName(DesignOption option) { return DesignOptions[static_cast<std::size_t>(option)].name; }

// The checks go from the parser's own errors to unknown arguments, the choices, the plot, the
// design values, the settings and last the limits on combinations. The solved limit has to be
// stored early, because isSolved and readSettings depend on it.
ParsedCommand parseExactCommand(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    // The parser takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        line.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so it has to be caught first or a request for help
        // would be reported as a usage error.
        return {CommandKind::Help, {}, {}};
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }
    const std::vector<std::string> extras = line.app.remaining();
    if (!extras.empty()) {
        // Only the first stray argument is reported. An option loses its value in the message:
        // --foo=3 is named as --foo.
        const std::string& extra = extras.front();
        return usageError(extra.starts_with("--") ? "unknown option '" + extra.substr(0, extra.find('=')) + "'"
                                                  : "unexpected argument '" + extra + "'");
    }
    ParsedCommand command;
    ExactOptions& options = command.options;
    const std::optional<SolvedLimit> solve = solvedLimit(line.solve);
    if (!solve) return usageError(invalidValue("solve", line.solve, "h-plus, h-minus or h"));
    options.solve = *solve;
    const std::optional<OutputFormat> format = outputFormat(line.format);
    if (!format) return usageError(invalidValue("format", line.format, "text, csv or json"));
    options.format = *format;
    options.distribution = line.distribution;
    // The count tells an option left out from one given with an empty text, which the string alone
    // cannot show.
    const bool plotGiven = line.app.get_option("--plot")->count() > 0;
    if (plotGiven && line.plot.empty()) return usageError("--plot needs the name of a file");
    if (!plotGiven && line.app.get_option("--plot-figures")->count() > 0) {
        return usageError("--plot-figures needs --plot");
    }
    options.plotPath = line.plot;
    // Splits at the commas. The comparison includes the size itself so that a trailing comma is
    // noticed: "ced," gives "ced" and an empty name, which then goes through the check below like
    // the others.
    for (std::size_t start = 0; start <= line.plotFigures.size();) {
        const std::size_t end = std::min(line.plotFigures.find(',', start), line.plotFigures.size());
        options.plotFigures.push_back(line.plotFigures.substr(start, end - start));
        start = end + 1;
    }
    for (auto name = options.plotFigures.begin(); name != options.plotFigures.end(); ++name) {
        const auto named = [&name](const FigureName& figure) { return figure.name == *name; };
        if (std::none_of(Figures.begin(), Figures.end(), named)) {
            std::string known;
            // The message lists the known names, so the user need not look them up.
            for (const FigureName& figure : Figures) known += (known.empty() ? "" : ", ") + std::string(figure.name);
            return usageError(
                invalidValue("plot-figures", line.plotFigures, "no figure '" + *name + "'; the figures: " + known));
        }
        // Searches only the names before this one; a result other than the current position means
        // the name came up earlier, as the second ced in ced,pfa,ced.
        if (std::find(options.plotFigures.begin(), name, *name) != name) {
            return usageError(invalidValue("plot-figures", line.plotFigures, "'" + *name + "' twice"));
        }
    }
    // Missing options are gathered so that one message names them together. A malformed value or a
    // superfluous limit returns from within the loop and so is reported ahead of them.
    std::string missing;
    for (std::size_t which = 0; which < DesignOptionCount; ++which) {
        const bool given = line.app.get_option(optionName(DesignOptions[which].name))->count() > 0;
        // A solved limit keeps an empty value list, which counts as one combination and gives 0 in
        // designsOf.
        if (isSolved(options, which)) {
            if (given)
                return usageError(optionName(DesignOptions[which].name) + " is what --solve finds; leave it out");
            continue;
        }
        if (!given) {
            missing += missing.empty() ? "" : ", ";
            missing += optionName(DesignOptions[which].name);
            continue;
        }
        std::string problem = readDesignValues(which, line.design[which], options.design[which]);
        if (!problem.empty()) return usageError(std::move(problem));
    }
    if (!missing.empty()) return usageError("missing option " + missing);
    std::string problem = readSettings(line.settings, options);
    if (!problem.empty()) return usageError(std::move(problem));
    // This must pass before designsOf is called, which builds a design for every combination and
    // checks no bound itself.
    if (combinations(options) > MostCombinations) {
        return usageError("more than " + std::to_string(MostCombinations) + " combinations of the design values");
    }
    // computedSweep does not keep the distributions of its rows, so there would be no table to
    // print.
    if (isSweep(options) && options.distribution) return usageError("--distribution needs a single design");
    std::size_t swept = 0;
    // Counts the options with more than one value, since a picture has one axis for the swept
    // value. Two values of P1 and three of tau count as 2 and are refused; lr:P with several
    // probabilities counts as one.
    for (const DesignValues& values : options.design) swept += values.values.size() > 1 ? 1 : 0;
    if (!options.plotPath.empty() && swept > 1) {
        return usageError("--plot draws a single design or a sweep over one option");
    }
    return command;
}

// Builds the same command line as the parse does, so the help describes exactly the options that
// are accepted.
std::string exactHelpText() { return CommandLine().app.help(); }

// The values in the order of DesignOptions, so that an index into one fits the other. Trials and
// tau are 32-bit integers and convert to double without loss.
std::array<double, DesignOptionCount> designValues(const Design& design) {
    const SimulationParameters& p = design.parameters;
    return {p.thetaBefore, p.thetaAfter, static_cast<double>(p.trials), p.kPlus, p.hPlus,
            p.kMinus,      p.hMinus,     static_cast<double>(p.tau)};
}

// Tells whether --solve finds the option at this index, which can hold only for the two limits.
// For SolvedLimit::Both it holds for both of them.
bool isSolved(const ExactOptions& options, std::size_t which) {
    const bool upper = which == static_cast<std::size_t>(DesignOption::HPlus);
    const bool lower = which == static_cast<std::size_t>(DesignOption::HMinus);
    return (upper && (options.solve == SolvedLimit::Upper || options.solve == SolvedLimit::Both)) ||
           (lower && (options.solve == SolvedLimit::Lower || options.solve == SolvedLimit::Both));
}

// A list of a single value does not make a sweep; two combinations are needed.
bool isSweep(const ExactOptions& options) { return combinations(options) > 1; }

// Builds one design per combination, counting through the value lists like an odometer with a
// position for each option. If a likelihood-ratio value cannot be formed for some row, the designs
// made so far are dropped and only the error is returned.
DesignList designsOf(const ExactOptions& options) {
    DesignList list;
    std::array<std::size_t, DesignOptionCount> index{};
    const auto valueAt = [&](DesignOption option) {
        const auto which = static_cast<std::size_t>(option);
        const std::vector<double>& values = options.design[which].values;
        // An option without values, a K+ by lr or a limit to be solved for, gives 0 for now.
        return values.empty() ? 0.0 : values[index[which]];
    };
    for (;;) {
        Design design;
        SimulationParameters& p = design.parameters;
        p.thetaBefore = valueAt(DesignOption::ThetaBefore);
        p.thetaAfter = valueAt(DesignOption::ThetaAfter);
        p.trials = static_cast<std::int32_t>(valueAt(DesignOption::Trials));
        p.kPlus = valueAt(DesignOption::KPlus);
        p.hPlus = valueAt(DesignOption::HPlus);
        p.kMinus = valueAt(DesignOption::KMinus);
        p.hMinus = valueAt(DesignOption::HMinus);
        p.tau = static_cast<std::int32_t>(valueAt(DesignOption::Tau));
        // K+ detects an increase, K- a decrease.
        const auto byRatio = [&](double to, bool upper, double& k) {
            const std::string_view name = upper ? "--k-plus" : "--k-minus";
            // True when the probability lies on the wrong side of P0: with P0 = 0.05, lr:0.08 for
            // K- names an increase and is refused. Equal probabilities pass on to
            // likelihoodRatioReference, whose problem codes have a message of their own for that
            // case.
            if ((to > p.thetaBefore) != upper && to != p.thetaBefore) {
                list.error = upper ? "--k-plus lr needs P1 above P0" : "--k-minus lr:P needs P below P0";
                return false;
            }
            const ReferenceValue reference = likelihoodRatioReference(p.thetaBefore, to, p.trials);
            switch (reference.problem) {
                case ReferenceProblem::None: k = reference.value; return true;
                case ReferenceProblem::SameProbability:
                    list.error = std::string(name) + " lr needs a probability to detect other than P0";
                    return false;
                case ReferenceProblem::ProbabilityOutsideOpenUnitInterval:
                    list.error = std::string(name) + " lr needs probabilities between 0 and 1, both excluded";
                    return false;
            }
            // Reached only if the problem matches none of the cases; the switch has no default.
            return false;
        };
        if (options.design[static_cast<std::size_t>(DesignOption::KPlus)].likelihoodRatio) {
            design.kPlusByRatio = true;
            // Uses this row's P0, P1 and trials, so a sweep over one of them gives each row its
            // own K+.
            if (!byRatio(p.thetaAfter, true, p.kPlus)) return {{}, list.error};
        }
        if (options.design[static_cast<std::size_t>(DesignOption::KMinus)].likelihoodRatio) {
            design.kMinusByRatio = true;
            // Until now kMinus holds the probability after lr:, and the next call overwrites it
            // with the reference value, so the probability is saved first. The call takes its
            // probability by value, which is why the same field can be both source and result.
            design.kMinusDetect = p.kMinus;
            if (!byRatio(p.kMinus, false, p.kMinus)) return {{}, list.error};
        }
        list.designs.push_back(design);
        // The next combination, the last option first.
        std::size_t which = DesignOptionCount;
        // With two values of P1 and three of tau, tau runs through its three values, returns to
        // the first and carries to P1. An option with one value or none carries at once. A carry
        // out of the first option means that the combinations are used up.
        while (which > 0) {
            --which;
            const std::size_t size = std::max<std::size_t>(options.design[which].values.size(), 1);
            if (++index[which] < size) break;
            index[which] = 0;
            if (which == 0) return list;
        }
    }
}

// Fills in what the user left open from the machine's figures: cores for the threads, memoryBytes
// for the limit.
ChainSettings chainSettings(const ExactOptions& options, int cores, std::int64_t memoryBytes) {
    ChainSettings settings;
    settings.tolerance = options.tolerance;
    // A number given by the user was checked in readSettings and is used as it is; the number of
    // cores is not checked, so it is held between 1 and the maximum.
    settings.threads = options.threads > 0 ? options.threads : std::clamp(cores, 1, MostThreads);
    // The cores are passed on separately, as the user may ask for more or fewer threads than there
    // are cores.
    settings.processors = std::max(cores, 1);
    // 512 MiB become 512 * 1048576 = 536870912 bytes. The cap at 2^62 comes before the rounding,
    // because a larger double might not fit a 64-bit integer. Without a given limit half of
    // memoryBytes is used.
    settings.maxMemoryBytes =
        options.maxMemoryMiB > 0.0 ? std::llround(std::min(options.maxMemoryMiB * 1048576.0, 0x1p62)) : memoryBytes / 2;
    return settings;
}

}  // namespace pagebin::exact
