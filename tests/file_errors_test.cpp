// The numbered error of every file failure the host can meet, at each step: what a user reads
// when opening, writing or closing the results file fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/file_errors.h"

namespace pagebin::host {
namespace {

using enum ErrorNumber;

struct FailureRow {
    int errnoValue;
    ErrorNumber onOpen;
    ErrorNumber onWrite;
};

// What each failure means to the user, row by row: a missing folder is "Path not found" when the
// file is opened; a full disk is "Too many files" then (no directory entry left) and "Disk full"
// when a block is written; a lock held elsewhere or a read-only medium is "Permission denied";
// a failed device is named as what failed.
const FailureRow Failures[] = {
    {ENOENT, PathNotFound, PathFileAccessError},
    {ENOTDIR, PathNotFound, PathFileAccessError},
    {ENAMETOOLONG, PathNotFound, PathFileAccessError},
    {ELOOP, PathNotFound, PathFileAccessError},
    {EACCES, PathFileAccessError, PathFileAccessError},
    {EPERM, PathFileAccessError, PathFileAccessError},
    {EISDIR, PathFileAccessError, PathFileAccessError},
    {ETXTBSY, PathFileAccessError, PathFileAccessError},
    {EROFS, PermissionDenied, PermissionDenied},
    {EWOULDBLOCK, PermissionDenied, PermissionDenied},
    {EMFILE, TooManyFiles, PathFileAccessError},
    {ENFILE, TooManyFiles, PathFileAccessError},
    {ENOSPC, TooManyFiles, DiskFull},
    {EDQUOT, TooManyFiles, DiskFull},
    {EFBIG, PathFileAccessError, DiskFull},
    {ENOMEM, OutOfMemory, PathFileAccessError},
    {ENODEV, DeviceUnavailable, DeviceUnavailable},
    {ENOMEDIUM, DiskNotReady, DiskNotReady},
    {EMEDIUMTYPE, DiskMediaError, DiskMediaError},
    {EIO, DeviceIoError, DeviceIoError},
    {ENXIO, DeviceIoError, DeviceIoError},
    // Anything else: the file cannot be used.
    {EINVAL, PathFileAccessError, PathFileAccessError},
    {EBADF, PathFileAccessError, PathFileAccessError},
};

TEST(FileErrors, EveryFailureHasItsNumberAtEveryStep) {
    for (const FailureRow& row : Failures) {
        const char* name = strerrorname_np(row.errnoValue);
        EXPECT_EQ(fileErrorNumber(FileStep::Open, row.errnoValue), row.onOpen) << name << " on open";
        EXPECT_EQ(fileErrorNumber(FileStep::Write, row.errnoValue), row.onWrite) << name << " on write";
        EXPECT_EQ(fileErrorNumber(FileStep::Close, row.errnoValue), row.onWrite) << name << " on close";
    }
}

TEST(ErrorMessages, EveryNumberHasItsText) {
    const std::pair<ErrorNumber, const char*> messages[] = {
        {Overflow, "Overflow"},
        {OutOfMemory, "Out of memory"},
        {DivisionByZero, "Division by zero"},
        {TypeMismatch, "Type mismatch"},
        {DeviceIoError, "Device I/O error"},
        {DiskFull, "Disk full"},
        {InputPastEndOfFile, "Input past end of file"},
        {TooManyFiles, "Too many files"},
        {DeviceUnavailable, "Device unavailable"},
        {PermissionDenied, "Permission denied"},
        {DiskNotReady, "Disk not ready"},
        {DiskMediaError, "Disk-media error"},
        {PathFileAccessError, "Path/File access error"},
        {PathNotFound, "Path not found"},
    };
    for (const auto& [number, text] : messages) {
        EXPECT_EQ(errorText(number), text) << static_cast<int>(number);
    }
}

}  // namespace
}  // namespace pagebin::host
