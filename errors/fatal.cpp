#include "errors/fatal.h"

#include "errors/interrupt.h"

namespace pagebin {

namespace {

OutputFlush outputFlush = nullptr;

}  // namespace

void raiseFatal(ErrorNumber number, FaultSite site) { throw FatalCondition{number, site}; }

void userBreak() { throw BreakCondition{true}; }

void setOutputFlush(OutputFlush flush) { outputFlush = flush; }

bool endingSignalEndsWait() {
    const bool ending = (pendingInterrupt.fetch_and(static_cast<std::uint8_t>(~BreakRequested)) & EndingRequested) != 0;
    if (ending) endingSignalTaken = true;
    return ending;
}

void takePendingInterrupt() {
    const std::uint8_t requests = pendingInterrupt.exchange(0);
    // The ending writes the output itself, within its time; a flush now could block it.
    if (requests & EndingRequested) {
        endingSignalTaken = true;
        throw BreakCondition{false};
    }
    if (requests & BreakRequested) userBreak();
    if ((requests & OutputFlushDue) && outputFlush) outputFlush();
}

}  // namespace pagebin
