/*
 * Counts free bytes under a mutex; takers sleep on a condition variable until their clamped share
 * fits.
 */
#include "exact/memory_shares.h"

#include <algorithm>

namespace pagebin::exact {

MemoryShares::Hold MemoryShares::take(std::int64_t bytes) {
    const std::int64_t share = std::clamp<std::int64_t>(bytes, 0, whole);
    std::unique_lock<std::mutex> guard(lock);
    freed.wait(guard, [&] { return left >= share; });
    left -= share;
    return {*this, share};
}

void MemoryShares::giveBack(std::int64_t bytes) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        left += bytes;
    }
    // Wakes every waiter, since shares differ and a single one woken might still not fit.
    freed.notify_all();
}

}  // namespace pagebin::exact
