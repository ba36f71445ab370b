// The endings: the fatal report, "*Break*", the pause for an interactive user, and giving back
// what start-up took over.
#pragma once

#include <string>

#include "lifecycle/fatal.h"

namespace pagebin {

// The report line of a fatal error, without its two line ends:
// "<text> in line No line number in module PAGEBIN  at address XXXX:XXXX".
std::string fatalReportText(ErrorNumber number, FaultSite site);

[[noreturn]] void endAfterFatal(const FatalCondition& condition);
[[noreturn]] void endAfterBreak(const BreakCondition& condition);
[[noreturn]] void endProgram();

}  // namespace pagebin
