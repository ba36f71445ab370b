/*
 * Replaces a file's content through system calls and returns any failure as strerror text.
 */
#include "host/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pagebin::host {

std::optional<std::string> writeTextFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may change errno; a zero-byte write sets no errno, so EIO
            // stands in.
            const int failure = n < 0 ? errno : EIO;
            ::close(fd);
            return std::string(std::strerror(failure));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some write errors surface only at close, so its result counts too.
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace pagebin::host
