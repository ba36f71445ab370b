// The endings: the fatal report, "*Break*", the pause for an interactive user, and giving back
// what start-up took over. The decisions are plain functions of what the ending knows.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/run_cycle.h"
#include "errors/fatal.h"

namespace pagebin {

// Why the program is ending; none of it at the normal end.
struct EndingCause {
    std::optional<FatalCondition> fatal;  // the error whose report is shown
    bool broken = false;                  // the break key or an ending signal
    bool pauseAllowed = true;             // false after an ending signal: nobody may be there
};

// Whether the ending waits for a key: after a fatal report or a break that allows it, and only
// when both standard streams are the terminal.
bool pausesForKey(const EndingCause& cause, bool inputRedirected, bool outputRedirected);

// Whether a failure to close the results file during the ending is reported: not when the
// report already shown came from that file, which would then be reported twice.
bool reportsCloseFailure(const EndingCause& cause);

// The report line of a fatal error, without its two line ends:
// "<text> in line No line number in module PAGEBIN  at address XXXX:XXXX". Held in place, so
// that "Out of memory" can be reported without memory.
struct FatalReport {
    std::array<char, 96> characters{};
    std::size_t length = 0;
    std::string_view text() const { return {characters.data(), length}; }
};
FatalReport fatalReportText(ErrorNumber number, FaultSite site);

// The note on standard error after a study whose runs repeated, each line ended by LF: the first
// repeated run and the run it repeats, the cycle's length in runs, the distinct runs the
// estimates rest on, and that pagebin-exact, not more runs, gives the scheme's true values.
std::string repetitionNoteText(RunCycle cycle);

// Whether the note starts with a line end of its own: when standard error is a terminal and the
// screen's cursor stands after text on its line, as after a "*Break*" without the pause.
bool noteStartsWithLineEnd(bool standardErrorIsTerminal, int screenColumn);

// Every ending closes the results file, shows the pause where it is due, writes the note when
// the study's runs repeated, and gives back what start-up took over.
[[noreturn]] void endAfterFatal(const FatalCondition& condition);
[[noreturn]] void endAfterBreak(const BreakCondition& condition);
[[noreturn]] void endProgram();

}  // namespace pagebin
