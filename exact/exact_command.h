// The command line of pagebin-exact: its options, whose values use the dialogue's number syntax
// and may be lists or ranges, the help, and the designs that a command asks for. Nothing here
// reads or writes anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exact/stopping_time.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

inline constexpr std::string_view ExactProgramName = "pagebin-exact";

// The design options, in the order of their combinations: the last one changes fastest.
enum class DesignOption { ThetaBefore, ThetaAfter, Trials, KPlus, HPlus, KMinus, HMinus, Tau };
inline constexpr std::size_t DesignOptionCount = 8;

// The most --threads takes: each call of a pool wakes every thread, so that far more threads than
// processors spend the time waking each other (a design of half a second took 11 s on 1024).
inline constexpr int MostThreads = 1024;

// The option's name without its dashes, as in the output: "theta-before".
std::string_view designOptionName(DesignOption option);

// The values of one design option. A reference value may instead follow from the change to
// detect: K+ "lr" from P0 to P1, K- "lr:P" from P0 to each P.
struct DesignValues {
    std::vector<double> values;
    bool likelihoodRatio = false;
};

enum class OutputFormat { Text, Csv, Json };

// A limit chosen for a target instead of given: --solve h-plus, h-minus or h (h- = -h+).
enum class SolvedLimit { None, Upper, Lower, Both };
enum class SolveTarget { InControlRunLength, FalseAlarmProbability };

struct ExactOptions {
    std::array<DesignValues, DesignOptionCount> design;
    bool distribution = false;  // the table t, P(T = t) as well
    OutputFormat format = OutputFormat::Text;
    std::string plotPath;                  // empty: no picture
    std::vector<std::string> plotFigures;  // names as in CSV, drawn against the swept value
    SolvedLimit solve = SolvedLimit::None;
    SolveTarget target = SolveTarget::InControlRunLength;
    double targetValue = 0.0;
    double tolerance = DefaultTolerance;
    int threads = 0;            // 0: every core
    double maxMemoryMiB = 0.0;  // 0: the default share of the machine's memory
};

// The settings of the chain for these options for a process that may run on so many cores and use
// so much memory: every core (up to MostThreads), and half the memory, unless the options say
// otherwise.
ChainSettings chainSettings(const ExactOptions& options, int cores, std::int64_t memoryBytes);

enum class CommandKind { Compute, Help, UsageError };

struct ParsedCommand {
    CommandKind kind = CommandKind::Compute;
    ExactOptions options;  // complete when Compute
    std::string error;     // when UsageError: what is wrong, one line, without the program name
};

// The arguments after the program name. "--help" anywhere asks for the help; every design
// option but a solved limit must be given once, as "--name value" or "--name=value".
ParsedCommand parseExactCommand(const std::vector<std::string_view>& arguments);

std::string exactHelpText();

// One combination of the design values, K by its rule.
struct Design {
    SimulationParameters parameters;  // runs left at 0; a solved limit at 0 until solved
    bool kPlusByRatio = false;
    bool kMinusByRatio = false;
    double kMinusDetect = 0.0;  // the P of "lr:P"
};

// The design values of a combination, in option order.
std::array<double, DesignOptionCount> designValues(const Design& design);

// Whether any design option holds more than one value.
bool isSweep(const ExactOptions& options);

// Whether design option `which` is a limit that --solve chooses.
bool isSolved(const ExactOptions& options, std::size_t which);

// Every combination, in order; or why a reference value cannot follow from its change.
struct DesignList {
    std::vector<Design> designs;
    std::string error;
};
DesignList designsOf(const ExactOptions& options);

}  // namespace pagebin::exact
