// The one asynchronous piece of state: requests set by signal handlers and taken by the program
// between two of its steps. A lock-free byte, so that a handler may set it at any moment.
#pragma once

#include <atomic>
#include <cstdint>

namespace pagebin::host {

enum InterruptRequest : std::uint8_t {
    BreakRequested = 1,   // the break key (SIGINT)
    EndingRequested = 2,  // SIGTERM, SIGHUP, SIGQUIT: end as for the break, without the pause
    OutputFlushDue = 4,   // the output timer: buffered console bytes are due for writing
};

inline std::atomic<std::uint8_t> pendingInterrupt{0};
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

}  // namespace pagebin::host
