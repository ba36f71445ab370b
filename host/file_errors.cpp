#include "host/file_errors.h"

#include <cerrno>

namespace pagebin::host {

namespace {

struct ErrnoRow {
    int errnoValue;
    ErrorNumber onOpen;
    ErrorNumber onWriteOrClose;
};

using enum ErrorNumber;

// Permission denied stands for a write-protected medium or a lock held by another program; the
// device failures (no such unit, no medium in the drive, a medium of the wrong type, a failed
// transfer) are the same at every step.
constexpr ErrnoRow ErrnoTable[] = {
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
};

}  // namespace

ErrorNumber fileErrorNumber(FileStep step, int errnoValue) {
    for (const ErrnoRow& row : ErrnoTable) {
        if (row.errnoValue == errnoValue) return step == FileStep::Open ? row.onOpen : row.onWriteOrClose;
    }
    return PathFileAccessError;
}

}  // namespace pagebin::host
