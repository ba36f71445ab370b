// pagebin-exact: the exact PFA, CED and censored share of the scheme that pagebin simulates.
// This file holds the command's dealings with its surroundings (the arguments, the standard
// streams, the progress line on a terminal); the computation and the texts are in
// exact/stopping_time.h and exact/exact_command.h.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "errors/fatal.h"
#include "exact/exact_command.h"
#include "exact/stopping_time.h"
#include "host/host.h"
#include "sim/cusum_step.h"

namespace pagebin::exact {
namespace {

using Clock = std::chrono::steady_clock;

// The progress line appears once a computation has taken this long, and is rewritten at most
// this often.
constexpr auto ProgressDelay = std::chrono::seconds(1);
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

void writeError(const std::string& message) {
    const std::string line = std::string(ExactProgramName) + ": " + message + "\n";
    std::fputs(line.c_str(), stderr);
}

// A one-line progress display on standard error, shown only when that is a terminal.
struct ProgressLine {
    bool terminal = host::standardErrorIsTerminal();
    Clock::time_point start = Clock::now();
    Clock::time_point lastShown = start;
    bool shown = false;
    std::size_t width = 0;
};

void showProgress(ProgressLine& line, const ChainProgress& where) {
    if (!line.terminal) return;
    const Clock::time_point now = Clock::now();
    if (now - line.start < ProgressDelay || (line.shown && now - line.lastShown < ProgressInterval)) return;
    std::string text = "\r";
    text += ExactProgramName;
    text += ": observation " + std::to_string(where.observation) + " of " + std::to_string(MaxRunLength) + ", ";
    text += std::to_string(where.livePairs) + " of " + std::to_string(where.statePairs) + " pairs of sums live";
    if (text.size() < line.width) text.append(line.width - text.size(), ' ');
    line.width = text.size();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    line.shown = true;
    line.lastShown = now;
}

void clearProgress(const ProgressLine& line) {
    if (!line.shown) return;
    std::fputs(("\r" + std::string(line.width, ' ') + "\r").c_str(), stderr);
    std::fflush(stderr);
}

// The whole command: its output, its messages and its exit status.
int runCommand(const std::vector<std::string_view>& arguments) {
    const ParsedCommand command = parseExactCommand(arguments);
    if (command.kind == CommandKind::Help) {
        std::fputs(exactHelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command.kind == CommandKind::UsageError) {
        writeError(command.error);
        writeError("try '" + std::string(ExactProgramName) + " --help'");
        return 2;
    }

    const ChainSettings settings = chainSettings(command.options, host::processorCount(), host::physicalMemoryBytes());
    ProgressLine progress;
    StoppingTimeDistribution distribution;
    try {
        distribution = exactStoppingTime(command.options.parameters, settings,
                                         [&progress](const ChainProgress& where) { showProgress(progress, where); });
    } catch (const FatalCondition&) {
        clearProgress(progress);
        writeError("a sum leaves the range of doubles");
        return 1;
    }
    clearProgress(progress);
    if (distribution.status != ChainStatus::Computed) {
        writeError(memoryLimitText(distribution, settings));
        return 1;
    }
    std::fputs(exactReportText(command.options, distribution).c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        writeError("cannot write the output");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace pagebin::exact

int main(int argc, char** argv) {
    pagebin::host::setFloatingPointEnvironment();
    return pagebin::exact::runCommand({argv + 1, argv + argc});
}
