// What every exact computation over the pairs of sums (S+, S-) shares: one observation's update
// of a pair with the run's own arithmetic, the test for a side that cannot alarm within a number
// of observations, and an index of the pairs by the bit patterns of their two doubles. Used by
// the stepping of the stopping-time distribution (stopping_time.cpp) and by the run-length
// chains (pair_chain.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/cusum_step.h"
#include "sim/simulation_parameters.h"

namespace pagebin::exact {

// The sums after an observation of `successes` from (plus, minus), as simulateRun updates them: a
// side left out of the state (inert) stays at 0. False when the observation alarms; then `plus`
// and `minus` hold what was computed so far.
inline bool pairSuccessor(const SimulationParameters& parameters, bool upperInert, bool lowerInert, double successes,
                          double fromPlus, double fromMinus, double& plus, double& minus) {
    plus = 0.0;
    minus = 0.0;
    if (!upperInert) {
        plus = cusumStep(successes, parameters.kPlus, fromPlus, true);
        if (plus < 0.0) plus = 0.0;
        if (plus > parameters.hPlus) return false;
    }
    if (!lowerInert) {
        minus = cusumStep(successes, parameters.kMinus, fromMinus, false);
        if (minus > 0.0) minus = 0.0;
        if (minus < parameters.hMinus) return false;
    }
    return true;
}

// The two sums after an observation, clamped at 0 but not compared with their limits.
inline void pairSums(const SimulationParameters& parameters, bool upperInert, bool lowerInert, double successes,
                     double fromPlus, double fromMinus, double& plus, double& minus) {
    plus = upperInert ? 0.0 : std::max(0.0, cusumStep(successes, parameters.kPlus, fromPlus, true));
    minus = lowerInert ? 0.0 : std::min(0.0, cusumStep(successes, parameters.kMinus, fromMinus, false));
}

// Whether a side can never alarm within `observations` observations: its sum moves by at most
// `largestStep` per observation, times `slack` for the rounding of the steps, so it stays within
// `observations` times that of 0. A side whose sum cannot leave 0 has a reach of 0: it is inert
// exactly when its limit lets 0 pass.
inline bool upperSideInert(double kPlus, double hPlus, std::int32_t largestOutcome, double observations, double slack) {
    const double step = std::max(0.0, static_cast<double>(largestOutcome) - kPlus);
    const double reach = step * observations * slack;
    return std::isfinite(reach) && hPlus >= reach;
}

inline bool lowerSideInert(double kMinus, double hMinus, std::int32_t smallestOutcome, double observations,
                           double slack) {
    const double step = std::min(0.0, static_cast<double>(smallestOutcome) - kMinus);
    const double reach = step * observations * slack;
    return std::isfinite(reach) && hMinus <= reach;
}

// The hash of a pair's key, the bit patterns of its two doubles. Sums on a lattice, such as
// multiples of 1/2, differ only in their exponent and first few significand bits, the high bits
// of the pattern: each step of the mix folds high bits down before a multiplication carries low
// bits up, so that every bit of the key reaches the low bits a table is indexed by.
inline std::uint64_t pairKeyHash(std::uint64_t plus, std::uint64_t minus) {
    const auto mix = [](std::uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    return mix(plus ^ mix(minus));
}

// The slot of an open-addressing table of numbers of keys (its size a power of two, -1 in a free
// slot, some slot free) keyed by the bits of two doubles: the one of the key for which
// matches(number) holds, or the free slot where it goes.
template <typename Matches>
std::size_t keySlot(const std::vector<std::int32_t>& slots, std::uint64_t plus, std::uint64_t minus,
                    const Matches& matches) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(pairKeyHash(plus, minus)) & mask;; slot = (slot + 1) & mask) {
        const std::int32_t number = slots[slot];
        if (number < 0 || matches(static_cast<std::size_t>(number))) return slot;
    }
}

// The slot of a table of pair numbers that holds the pair with these bits, or the free slot where
// it goes; the pairs' values are those of the chain.
inline std::size_t pairSlot(const std::vector<std::int32_t>& slots, std::uint64_t plus, std::uint64_t minus,
                            const std::vector<double>& plusValues, const std::vector<double>& minusValues) {
    return keySlot(slots, plus, minus, [&](std::size_t p) {
        return std::bit_cast<std::uint64_t>(plusValues[p]) == plus &&
               std::bit_cast<std::uint64_t>(minusValues[p]) == minus;
    });
}

// An open-addressing index of the pairs by the bit patterns of their two doubles.
class PairIndex {
public:
    static constexpr std::int32_t None = -1;

    // The pair's number, or None.
    std::int32_t find(std::uint64_t plus, std::uint64_t minus, const std::vector<double>& plusValues,
                      const std::vector<double>& minusValues) const {
        if (slots.empty()) return None;
        return slots[pairSlot(slots, plus, minus, plusValues, minusValues)];
    }

    // Adds the last pair of the values, not yet present; the index holds the pairs before it.
    void add(const std::vector<double>& plusValues, const std::vector<double>& minusValues) {
        const auto pair = static_cast<std::int32_t>(count);
        if (2 * (count + 1) > slots.size()) {
            slots.assign(std::max<std::size_t>(1024, 2 * slots.size()), None);
            mask = slots.size() - 1;
            for (std::int32_t p = 0; p < pair; ++p) place(p, plusValues, minusValues);
        }
        place(pair, plusValues, minusValues);
        ++count;
    }

    // Makes room for pairs 0 .. total - 1, which addShared then adds, on any threads at once:
    // those not added yet, or all of them when this returns true, as the slots were emptied to
    // grow.
    bool reserve(std::size_t total) {
        count = total;
        if (2 * total <= slots.size()) return false;
        slots.assign(std::max<std::size_t>(1024, std::bit_ceil(2 * total)), None);
        mask = slots.size() - 1;
        return true;
    }

    // Adds a pair that reserve made room for, not yet present, while other threads may add others.
    void addShared(std::int32_t pair, std::uint64_t plus, std::uint64_t minus) {
        for (std::size_t slot = home(plus, minus);; slot = (slot + 1) & mask) {
            std::int32_t free = None;
            if (std::atomic_ref<std::int32_t>(slots[slot])
                    .compare_exchange_strong(free, pair, std::memory_order_relaxed))
                return;
        }
    }

    // Asks for the slot where addShared starts looking for the key to be fetched into the cache.
    void prefetchHome(std::uint64_t plus, std::uint64_t minus) const {
        __builtin_prefetch(slots.data() + home(plus, minus), 1);
    }

    std::size_t bytes() const { return slots.capacity() * sizeof(std::int32_t); }

private:
    std::size_t home(std::uint64_t plus, std::uint64_t minus) const {
        return static_cast<std::size_t>(pairKeyHash(plus, minus)) & mask;
    }

    void place(std::int32_t pair, const std::vector<double>& plusValues, const std::vector<double>& minusValues) {
        const auto p = static_cast<std::size_t>(pair);
        std::size_t slot =
            home(std::bit_cast<std::uint64_t>(plusValues[p]), std::bit_cast<std::uint64_t>(minusValues[p]));
        while (slots[slot] != None) slot = (slot + 1) & mask;
        slots[slot] = pair;
    }

    std::vector<std::int32_t> slots;
    std::size_t mask = 0;
    std::size_t count = 0;
};

}  // namespace pagebin::exact
