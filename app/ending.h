// The endings: the fatal report, "*Break*", the pause for an interactive user, and giving back
// what start-up took over. The decisions are plain functions of what the ending knows.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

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

[[noreturn]] void endAfterFatal(const FatalCondition& condition);
[[noreturn]] void endAfterBreak(const BreakCondition& condition);
[[noreturn]] void endProgram();

}  // namespace pagebin
