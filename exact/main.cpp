// pagebin-exact: the exact PFA, CED and censored share of the scheme that pagebin simulates.
// This file holds the command's dealings with its surroundings (the arguments, the standard
// streams, the progress line on a terminal); the computation and the texts are in
// exact/stopping_time.h, exact/exact_command.h and exact/exact_report.h.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exact/design_outcome.h"
#include "exact/exact_command.h"
#include "exact/exact_picture.h"
#include "exact/exact_report.h"
#include "exact/stopping_time.h"
#include "host/host.h"
#include "host/text_file.h"
#include "plot/svg_chart.h"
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
    ComputeSettings computing{settings, options.distribution || !options.plotPath.empty(), options.solve,
                              options.target, options.targetValue};
    std::vector<DesignOutcome> outcomes;
    if (designs.designs.size() == 1) {
        ProgressLine line;
        outcomes.push_back(computedOutcome(designs.designs.front(), computing,
                                           [&line](const ChainProgress& where) { showProgress(line, where); }));
        clearProgress(line);
        if (outcomes.front().status != OutcomeStatus::Computed) {
            writeError(failureText(outcomes.front(), settings));
            return 1;
        }
    } else {
        ProgressLine line;
        outcomes = computedSweep(designs.designs, computing, [&line](std::size_t done, std::size_t count) {
            showProgress(line, "design " + std::to_string(done) + " of " + std::to_string(count));
        });
        clearProgress(line);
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
    if (!options.plotPath.empty()) {
        const std::string picture = pictureOf(options, outcomes);
        plot::releaseFontCaches();
        const std::optional<std::string> failure = picture.empty()
                                                       ? std::optional<std::string>("the picture could not be drawn")
                                                       : host::writeTextFile(options.plotPath, picture);
        if (failure) {
            writeError("cannot write " + options.plotPath + ": " + *failure);
            return 1;
        }
    }
    return status;
}

}  // namespace
}  // namespace pagebin::exact

int main(int argc, char** argv) {
    pagebin::host::setFloatingPointEnvironment();
    return pagebin::exact::runCommand({argv + 1, argv + argc});
}
