// The process entry of pagebin and of its reference build: start-up, the study, and every
// ending (the normal end, a fatal report, the break).
#pragma once

#include "app/study.h"

namespace pagebin {

// Sets up the floating-point environment, the signals, the terminal and the console, runs the
// study on the given engine and ends the process; never returns.
[[noreturn]] void programEntry(RunEngine engine);

}  // namespace pagebin
