// Memory shared by tasks that run side by side, as the designs of a sweep do: each task takes
// the share it may need before it begins and gives it back as it ends, and waits while the
// others hold too much of it. A share larger than the whole takes the whole, so every task
// runs in the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pagebin::exact {

class MemoryShares {
public:
    explicit MemoryShares(std::int64_t bytes) : whole(bytes > 0 ? bytes : 0), left(whole) {}

    // The share of one task, held until it goes out of scope.
    class Hold {
    public:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { shares.giveBack(bytes); }

    private:
        friend class MemoryShares;
        Hold(MemoryShares& shares, std::int64_t bytes) : shares(shares), bytes(bytes) {}
        MemoryShares& shares;
        std::int64_t bytes;
    };

    // Waits until `bytes` (at most the whole) are free, and holds them.
    [[nodiscard]] Hold take(std::int64_t bytes);

private:
    void giveBack(std::int64_t bytes);

    const std::int64_t whole;
    std::int64_t left;
    std::mutex lock;
    std::condition_variable freed;
};

}  // namespace pagebin::exact
