// A keyboard host for driving the line editor: it hands out scripted bursts of key bytes and
// lets the caller look at the screen (terminal_double.h) each time the editor waits for keys.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "errors/interrupt.h"
#include "fake_host.h"
#include "terminal_double.h"

namespace pagebin::fuzz {

// What one wait for key bytes brings.
struct Burst {
    enum class Kind { Bytes, TimedOut, Interrupted };
    Kind kind = Kind::Bytes;
    std::string bytes;
};

// The host double whose waits for key bytes serve scripted bursts; an interrupted wait comes
// with the request to write out buffered output, which lets the wait go on. `onWait` is called
// at the start of every wait with its timeout. No burst left: the terminal is closed.
class KeyboardHost : public testing::FakeHost {
public:
    std::deque<Burst> bursts;
    std::function<void(int timeoutMilliseconds)> onWait;

    host::WaitResult waitForTerminalBytes(std::string& into, int timeoutMilliseconds) override {
        if (onWait) onWait(timeoutMilliseconds);
        if (bursts.empty()) return host::WaitResult::Closed;
        const Burst burst = std::move(bursts.front());
        bursts.pop_front();
        switch (burst.kind) {
            case Burst::Kind::TimedOut: return host::WaitResult::TimedOut;
            case Burst::Kind::Interrupted:
                pendingInterrupt.fetch_or(OutputFlushDue);
                return host::WaitResult::Interrupted;
            case Burst::Kind::Bytes: break;
        }
        into += burst.bytes;
        return host::WaitResult::Bytes;
    }
};

}  // namespace pagebin::fuzz
