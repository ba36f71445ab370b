// The fatal conditions and the break. A fatal condition anywhere ends the program through
// raiseFatal, which unwinds to the ending of app/ending.h; the break key and the ending signals
// do the same through statementCheck (errors/interrupt.h). Nothing here returns to the place
// that failed.
#pragma once

#include "errors/error_number.h"
#include "errors/fault_sites.h"

namespace pagebin {

// Thrown by raiseFatal; caught only by the ending.
struct FatalCondition {
    ErrorNumber number;
    FaultSite site;
};

// Thrown by userBreak and by an ending signal; caught only by the ending.
struct BreakCondition {
    bool pauseAllowed;  // false for SIGTERM, SIGHUP, SIGQUIT: nobody may be there to press a key
};

[[noreturn]] void raiseFatal(ErrorNumber number, FaultSite site);
[[noreturn]] void userBreak();

}  // namespace pagebin
