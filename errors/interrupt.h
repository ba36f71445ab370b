// The one asynchronous piece of state: requests set by signal handlers and taken by the program
// between two of its steps, in statementCheck. A lock-free byte, so that a handler may set it at
// any moment.
#pragma once

#include <atomic>
#include <cstdint>

namespace pagebin {

enum InterruptRequest : std::uint8_t {
    BreakRequested = 1,   // the break key (SIGINT)
    EndingRequested = 2,  // SIGTERM, SIGHUP, SIGQUIT: end as for the break, without the pause
    OutputFlushDue = 4,   // the output timer: buffered console bytes are due for writing
};

inline std::atomic<std::uint8_t> pendingInterrupt{0};
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

// Set once an ending signal has been taken: from then on the program is ending, and its writes
// keep to the ending's time.
inline std::atomic<bool> endingSignalTaken{false};

// What statementCheck does when OutputFlushDue is taken: the host names its flush when it
// starts the output timer. Nothing until then.
using OutputFlush = void (*)();
void setOutputFlush(OutputFlush flush);

// Takes a pending request; out of line so that statementCheck stays one load.
void takePendingInterrupt();

// For the waits of the ending, where the break key no longer acts: drops a pending break and
// tells whether an ending signal asks the wait to stop.
bool endingSignalEndsWait();

// Called before every step of the simulation and on every pass of a wait for a key.
inline void statementCheck() {
    if (pendingInterrupt.load(std::memory_order_relaxed) != 0) [[unlikely]]
        takePendingInterrupt();
}

}  // namespace pagebin
