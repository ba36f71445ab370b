// Start-up and every ending of the program: the normal end, a fatal report, the break.
#pragma once

namespace pagebin {

// Sets up the console and the signals, runs the study and ends the process; never returns.
[[noreturn]] void programEntry();

}  // namespace pagebin
