// The command line of pagebin-exact and the text it prints: its options, whose values use the
// dialogue's number syntax, the help, and the report of a computed stopping-time distribution.
// Nothing here reads or writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exact/stopping_time.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

inline constexpr std::string_view ExactProgramName = "pagebin-exact";

struct ExactOptions {
    SimulationParameters parameters;  // every field but runs
    bool distribution = false;        // print the table t, P(T = t) as well
    double tolerance = DefaultTolerance;
    int threads = 0;            // 0: every core
    double maxMemoryMiB = 0.0;  // 0: the default share of the machine's memory
};

// The settings of the chain for these options on a machine with so many cores and so much
// memory: every core, and half the memory, unless the options say otherwise.
ChainSettings chainSettings(const ExactOptions& options, int cores, std::int64_t memoryBytes);

enum class CommandKind { Compute, Help, UsageError };

struct ParsedCommand {
    CommandKind kind = CommandKind::Compute;
    ExactOptions options;  // complete when Compute
    std::string error;     // when UsageError: what is wrong, one line, without the program name
};

// The arguments after the program name. "--help" anywhere asks for the help; otherwise every
// value option must be given once, as "--name value" or "--name=value".
ParsedCommand parseExactCommand(const std::vector<std::string_view>& arguments);

std::string exactHelpText();

// The effective success probabilities, the size of the chain, the line with PFA, CED and the
// censored share in the report's fields and in full precision, and the distribution table when
// it was asked for. Every line ends with "\n".
std::string exactReportText(const ExactOptions& options, const StoppingTimeDistribution& distribution);

// Why a chain that outgrew its memory was not computed, how far it got and what to change; one
// line.
std::string memoryLimitText(const StoppingTimeDistribution& distribution, const ChainSettings& settings);

}  // namespace pagebin::exact
