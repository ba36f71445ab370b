#include "host/file_errors.h"

#include <cerrno>

namespace pagebin::host {

namespace {

struct ErrnoRow {
    int errnoValue;
    int onOpen;
    int onWriteOrClose;
};

// 76 Path not found, 75 Path/File access error, 70 Permission denied (write-protected medium or
// a lock held by another program), 67 Too many files, 61 Disk full, 57 Device I/O error,
// 7 Out of memory.
constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT, 76, 75}, {ENOTDIR, 76, 75}, {ENAMETOOLONG, 76, 75}, {ELOOP, 76, 75},  {EACCES, 75, 75},
    {EPERM, 75, 75},  {EISDIR, 75, 75},  {ETXTBSY, 75, 75},      {EROFS, 70, 70},  {EWOULDBLOCK, 70, 70},
    {EMFILE, 67, 75}, {ENFILE, 67, 75},  {ENOSPC, 67, 61},       {EDQUOT, 67, 61}, {EFBIG, 75, 61},
    {EIO, 57, 57},    {ENXIO, 57, 57},   {ENOMEM, 7, 75},
};

}  // namespace

int fileErrorNumber(FileStep step, int errnoValue) {
    for (const ErrnoRow& row : ErrnoTable) {
        if (row.errnoValue == errnoValue) return step == FileStep::Open ? row.onOpen : row.onWriteOrClose;
    }
    return 75;
}

}  // namespace pagebin::host
