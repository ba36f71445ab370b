// The program's numbered errors and the break request. A fatal condition anywhere ends the
// program through raiseFatal, which unwinds to the ending of lifecycle/ending.h; the break key
// and the ending signals do the same through statementCheck. Nothing here returns to the
// place that failed.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/interrupt.h"
#include "lifecycle/fault_sites.h"

namespace pagebin {

enum class ErrorNumber : int {
    Overflow = 6,
    OutOfMemory = 7,
    DivisionByZero = 11,
    TypeMismatch = 13,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
    FileNotFound = 53,
    DeviceIoError = 57,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

// The message of an error, as the program prints it ("Overflow", "Path not found", ...).
std::string_view errorText(ErrorNumber number);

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
[[noreturn]] void raiseFatal(int hostErrorNumber, FaultSite site);
[[noreturn]] void userBreak();

// Takes a pending request; out of line so that statementCheck stays one load.
void takePendingInterrupt();

// Called before every step of the simulation and on every pass of a wait for a key.
inline void statementCheck() {
    if (host::pendingInterrupt.load(std::memory_order_relaxed) != 0) [[unlikely]]
        takePendingInterrupt();
}

}  // namespace pagebin
