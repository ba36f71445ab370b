// The program's numbered errors and their messages: the one list of every error the program can
// report, and the text it prints for each.
#pragma once

#include <string_view>

namespace pagebin {

enum class ErrorNumber : int {
    Overflow = 6,
    OutOfMemory = 7,
    DivisionByZero = 11,
    TypeMismatch = 13,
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

}  // namespace pagebin
