/*
 * Turns error numbers into exceptions, and pending interrupt bits into a flush or a break. One
 * table serves both the message lookup and the test of which host numbers are known. The
 * exceptions unwind to programEntry, which passes them to the endings.
 */
#include "lifecycle/fatal.h"

#include "host/host.h"

namespace pagebin {

namespace {

struct ErrorRow {
    ErrorNumber number;
    std::string_view text;
};

constexpr ErrorRow ErrorTable[] = {
    {ErrorNumber::Overflow, "Overflow"},
    {ErrorNumber::OutOfMemory, "Out of memory"},
    {ErrorNumber::DivisionByZero, "Division by zero"},
    {ErrorNumber::TypeMismatch, "Type mismatch"},
    {ErrorNumber::DeviceTimeout, "Device timeout"},
    {ErrorNumber::DeviceFault, "Device fault"},
    {ErrorNumber::OutOfPaper, "Out of paper"},
    {ErrorNumber::FileNotFound, "File not found"},
    {ErrorNumber::DeviceIoError, "Device I/O error"},
    {ErrorNumber::DiskFull, "Disk full"},
    {ErrorNumber::InputPastEndOfFile, "Input past end of file"},
    {ErrorNumber::TooManyFiles, "Too many files"},
    {ErrorNumber::DeviceUnavailable, "Device unavailable"},
    {ErrorNumber::PermissionDenied, "Permission denied"},
    {ErrorNumber::DiskNotReady, "Disk not ready"},
    {ErrorNumber::DiskMediaError, "Disk-media error"},
    {ErrorNumber::PathFileAccessError, "Path/File access error"},
    {ErrorNumber::PathNotFound, "Path not found"},
};

}  // namespace

std::string_view errorText(ErrorNumber number) {
    for (const ErrorRow& row : ErrorTable) {
        if (row.number == number) return row.text;
    }
    return "Device I/O error";
}

void raiseFatal(ErrorNumber number, FaultSite site) { throw FatalCondition{number, site}; }

void raiseFatal(int hostErrorNumber, FaultSite site) {
    // A number missing from the table becomes DeviceIoError: 53 stays FileNotFound, while 5 is
    // reported as 57.
    for (const ErrorRow& row : ErrorTable) {
        if (static_cast<int>(row.number) == hostErrorNumber) raiseFatal(row.number, site);
    }
    raiseFatal(ErrorNumber::DeviceIoError, site);
}

void userBreak() { throw BreakCondition{true}; }

void takePendingInterrupt() {
    // Reading and clearing in one atomic step leaves a request that arrives afterwards for the
    // next check.
    const std::uint8_t requests = host::pendingInterrupt.exchange(0);
    // The flush comes first because either throw leaves the function; an ending request outranks a
    // break set with it, which is then dropped.
    if (requests & host::OutputFlushDue) host::current().flushOutput();
    if (requests & host::EndingRequested) throw BreakCondition{false};
    if (requests & host::BreakRequested) userBreak();
}

}  // namespace pagebin
