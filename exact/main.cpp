// pagebin-exact: the exact PFA, CED and censored share of the scheme that pagebin simulates.
// This file holds the command's dealings with its surroundings (the arguments, the standard
// streams, the progress line on a terminal); the computation and the texts are in
// exact/stopping_time.h, exact/exact_command.h and exact/exact_report.h.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/fatal.h"
#include "exact/exact_command.h"
#include "exact/exact_report.h"
#include "exact/stopping_time.h"
#include "exact/worker_pool.h"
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

void showProgress(ProgressLine& line, const std::string& where) {
    if (!line.terminal) return;
    const Clock::time_point now = Clock::now();
    if (now - line.start < ProgressDelay || (line.shown && now - line.lastShown < ProgressInterval)) return;
    std::string text = "\r";
    text += ExactProgramName;
    text += ": ";
    text += where;
    if (text.size() < line.width) text.append(line.width - text.size(), ' ');
    line.width = text.size();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    line.shown = true;
    line.lastShown = now;
}

void showProgress(ProgressLine& line, const ChainProgress& where) {
    showProgress(line, "observation " + std::to_string(where.observation) + " of " + std::to_string(MaxRunLength) +
                           ", " + std::to_string(where.livePairs) + " of " + std::to_string(where.statePairs) +
                           " pairs of sums live");
}

void clearProgress(const ProgressLine& line) {
    if (!line.shown) return;
    std::fputs(("\r" + std::string(line.width, ' ') + "\r").c_str(), stderr);
    std::fflush(stderr);
}

// The design computed; its distribution kept only when it is to be printed.
DesignOutcome computedOutcome(const Design& design, const ChainSettings& settings, bool keepDistribution,
                              const ProgressReport& progress) {
    DesignOutcome outcome;
    outcome.design = design;
    try {
        outcome.distribution = exactStoppingTime(design.parameters, settings, progress);
    } catch (const FatalCondition&) {
        outcome.status = OutcomeStatus::SumOutOfRange;
        return outcome;
    }
    if (outcome.distribution.status != ChainStatus::Computed) {
        outcome.status = OutcomeStatus::OutgrewMemory;
        return outcome;
    }
    outcome.characteristics = operatingCharacteristics(outcome.distribution, design.parameters.tau);
    if (!keepDistribution) outcome.distribution.stopProbability = {};
    return outcome;
}

// Every design of a sweep, several at a time, each chain on one thread: the figures are the
// same as on any number, and the rows keep their order.
std::vector<DesignOutcome> computedSweep(const std::vector<Design>& designs, const ChainSettings& settings) {
    std::vector<DesignOutcome> outcomes(designs.size());
    ChainSettings single = settings;
    single.threads = 1;
    single.maxMemoryBytes = settings.maxMemoryBytes / std::max(settings.threads, 1);
    WorkerPool workers(settings.threads);
    std::mutex shown;
    std::size_t done = 0;
    ProgressLine line;
    workers.run(designs.size(), [&](std::size_t i) {
        outcomes[i] = computedOutcome(designs[i], single, false, {});
        const std::lock_guard<std::mutex> guard(shown);
        ++done;
        showProgress(line, "design " + std::to_string(done) + " of " + std::to_string(designs.size()));
    });
    clearProgress(line);
    return outcomes;
}

std::string failureText(const DesignOutcome& outcome, const ChainSettings& settings) {
    return outcome.status == OutcomeStatus::SumOutOfRange ? "a sum leaves the range of doubles"
                                                          : memoryLimitText(outcome.distribution, settings);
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
    const ExactOptions& options = command.options;
    const DesignList designs = designsOf(options);
    if (!designs.error.empty()) {
        writeError(designs.error);
        return 2;
    }

    const ChainSettings settings = chainSettings(options, host::processorCount(), host::physicalMemoryBytes());
    std::vector<DesignOutcome> outcomes;
    if (designs.designs.size() == 1) {
        ProgressLine line;
        outcomes.push_back(computedOutcome(designs.designs.front(), settings, options.distribution,
                                           [&line](const ChainProgress& where) { showProgress(line, where); }));
        clearProgress(line);
        if (outcomes.front().status != OutcomeStatus::Computed) {
            writeError(failureText(outcomes.front(), settings));
            return 1;
        }
    } else {
        outcomes = computedSweep(designs.designs, settings);
    }
    int status = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].status == OutcomeStatus::Computed) continue;
        writeError("design " + std::to_string(i + 1) + ": " + failureText(outcomes[i], settings));
        status = 1;
    }
    std::fputs(reportText(options, outcomes).c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        writeError("cannot write the output");
        return 1;
    }
    return status;
}

}  // namespace
}  // namespace pagebin::exact

int main(int argc, char** argv) {
    pagebin::host::setFloatingPointEnvironment();
    return pagebin::exact::runCommand({argv + 1, argv + argc});
}
