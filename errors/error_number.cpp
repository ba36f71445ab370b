/*
 * Turns an error number into its fixed message with a single switch, keeping no state and
 * allocating nothing, so the text for running out of memory needs no memory itself.
 */
#include "errors/error_number.h"

namespace pagebin {

// The view refers to a string literal, so it stays valid for the whole run and the caller frees
// nothing.
std::string_view errorText(ErrorNumber number) {
    // Without a default label, compilers can warn when a new enumerator has no case here.
    switch (number) {
        case ErrorNumber::Overflow: return "Overflow";
        case ErrorNumber::OutOfMemory: return "Out of memory";
        case ErrorNumber::DivisionByZero: return "Division by zero";
        case ErrorNumber::TypeMismatch: return "Type mismatch";
        case ErrorNumber::DeviceIoError: return "Device I/O error";
        case ErrorNumber::DiskFull: return "Disk full";
        case ErrorNumber::InputPastEndOfFile: return "Input past end of file";
        case ErrorNumber::TooManyFiles: return "Too many files";
        case ErrorNumber::DeviceUnavailable: return "Device unavailable";
        case ErrorNumber::PermissionDenied: return "Permission denied";
        case ErrorNumber::DiskNotReady: return "Disk not ready";
        case ErrorNumber::DiskMediaError: return "Disk-media error";
        case ErrorNumber::PathFileAccessError: return "Path/File access error";
        case ErrorNumber::PathNotFound: return "Path not found";
    }
    return "Device I/O error";  // no other value is ever made
}

}  // namespace pagebin
