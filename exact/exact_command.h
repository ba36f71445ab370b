// The command line of pagebin-exact and the text it prints: its options, whose values use the
// dialogue's number syntax, the help, and the report of a computed stopping-time distribution.
// Nothing here reads or writes anything.
#pragma once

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
};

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

// Why a chain over one of the limits was not computed, one line.
std::string limitText(const StoppingTimeDistribution& distribution, const ChainLimits& limits);

}  // namespace pagebin::exact
