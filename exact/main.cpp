// pagebin-exact: the exact PFA, CED and censored share of the scheme that pagebin simulates.
// This file holds the command's dealings with its surroundings (the arguments, the standard
// streams, the progress line on a terminal); the computation and the texts are in
// exact/stopping_time.h, exact/exact_command.h and exact/exact_report.h.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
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

// The progress line appears once a computation has taken this long, and is redrawn at most this
// often.
constexpr auto ProgressDelay = std::chrono::seconds(1);
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

void writeError(const std::string& message) {
    const std::string line = std::string(ExactProgramName) + ": " + message + "\n";
    std::fputs(line.c_str(), stderr);
}

// A one-line progress display on standard error, shown only when that is a terminal. A thread of
// its own draws the latest text, so that a stage which sends no news for minutes, as a large
// solve does, still shows what it is doing; the line is cleared before anything else is written.
// Without a thread to spare there is no line, and the computation goes on.
class ProgressLine {
public:
    ProgressLine() {
        if (!host::standardErrorIsTerminal()) return;
        try {
            drawer = std::thread([this] { draw(); });
        } catch (const std::system_error&) {
        }
    }
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::string where) {
        const std::lock_guard<std::mutex> guard(mutex);
        text = std::move(where);
    }

    // Stops the drawing and clears the line.
    void finish() {
        if (!drawer.joinable()) return;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        wake.notify_one();
        drawer.join();
    }

private:
    void draw() {
        std::unique_lock<std::mutex> lock(mutex);
        const auto finished = [this] { return done; };
        std::string shown;
        std::size_t width = 0;
        for (std::chrono::milliseconds wait = ProgressDelay; !wake.wait_for(lock, wait, finished);
             wait = ProgressInterval) {
            if (text == shown) continue;
            std::string line = "\r";
            line += ExactProgramName;
            line += ": ";
            line += text;
            // Short of the last column, where a terminal would wrap the line and a carriage
            // return could no longer reach its start: cut after a whole word, so that no number
            // is shown cut. The width is read each time, as the window may be resized.
            const auto columns = static_cast<std::size_t>(host::standardErrorColumns());
            const std::size_t most = columns > 1 ? columns : std::string::npos;
            if (line.size() > most) {
                const std::size_t space = line.rfind(' ', most);
                line.resize(space == std::string::npos ? most : space);
            }
            const std::size_t room = std::min(width, most);
            if (line.size() < room) line.append(room - line.size(), ' ');
            width = line.size();
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
            shown = text;
        }
        if (width == 0) return;
        std::string blank(width, ' ');
        blank.front() = '\r';
        blank += '\r';
        std::fputs(blank.c_str(), stderr);
        std::fflush(stderr);
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::string text;  // what the line is to say; nothing is drawn while it is empty
    bool done = false;
    std::thread drawer;
};

std::string progressText(const ComputeProgress& where) {
    switch (where.stage) {
        case ComputeStage::SolvingLimit: return "choosing the limit for the target";
        case ComputeStage::SteppingChain:
            return "observation " + std::to_string(where.chain.observation) + " of " + std::to_string(MaxRunLength) +
                   ", " + std::to_string(where.chain.livePairs) + " of " + std::to_string(where.chain.statePairs) +
                   " pairs of sums live";
        case ComputeStage::RunLengths: return "the run lengths in control and out of control (ARL0, ARL1)";
    }
    return {};
}

// Whether the text reached standard output: a write that failed while the text filled the
// buffer leaves the stream's error set, though the last flush may succeed.
bool writtenOut(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// The whole command: its output, its messages and its exit status.
int runCommand(const std::vector<std::string_view>& arguments) {
    const ParsedCommand command = parseExactCommand(arguments);
    if (command.kind == CommandKind::Help) {
        if (writtenOut(exactHelpText())) return 0;
        writeError("cannot write the output");
        return 1;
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

    const ChainSettings settings = chainSettings(options, host::processorCount(), host::usableMemoryBytes());
    ComputeSettings computing{settings, options.distribution || !options.plotPath.empty(), options.solve,
                              options.target, options.targetValue};
    std::vector<DesignOutcome> outcomes;
    int status = 0;
    if (designs.designs.size() == 1) {
        ProgressLine line;
        outcomes.push_back(computedOutcome(designs.designs.front(), computing,
                                           [&line](const ComputeProgress& where) { line.show(progressText(where)); }));
        line.finish();
        if (outcomes.front().status != OutcomeStatus::Computed) {
            writeError(failureText(options, outcomes.front(), settings));
            // CSV and JSON still give the design's row, with its status, to a script that reads
            // them; a table of P(T = t) would hold only part of it.
            if (options.format == OutputFormat::Text || (options.format == OutputFormat::Csv && options.distribution)) {
                return 1;
            }
            status = 1;
        }
    } else {
        ProgressLine line;
        line.show("design 0 of " + std::to_string(designs.designs.size()));
        outcomes = computedSweep(designs.designs, computing, [&line](std::size_t done, std::size_t count) {
            line.show("design " + std::to_string(done) + " of " + std::to_string(count));
        });
        line.finish();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].status == OutcomeStatus::Computed) continue;
            writeError("design " + std::to_string(i + 1) + ": " + failureText(options, outcomes[i], settings));
            status = 1;
        }
    }
    if (!writtenOut(reportText(options, outcomes))) {
        writeError("cannot write the output");
        return 1;
    }
    if (!options.plotPath.empty() && (isSweep(options) || status == 0)) {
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
    pagebin::host::fitAllocatorToAddressLimit();
    try {
        return pagebin::exact::runCommand({argv + 1, argv + argc});
    } catch (const std::bad_alloc&) {
        // Without a string, which might not be made either.
        std::fputs("pagebin-exact: out of memory; allow the process more, or give a smaller --max-memory\n", stderr);
        return 1;
    }
}
