// Successes of any observation in constant time. Counted by its position in the cycle (state 0
// at position 0), the generator's states repeat every 2^24 draws, so one bit per position, "the
// state there is below the threshold", with a running count per 64-bit word gives the successes
// of any stretch of draws as a difference of two prefix counts plus whole cycles times the
// threshold. A table takes 3 MiB; there are two, one for each success probability of a study,
// in static storage, and each is built only when a study first asks for its threshold, both in
// one walk of the cycle when a study asks for two new ones, that walk cut into stretches filled
// on as many threads.
#pragma once

#include <cstdint>

#include "sim/generator_jump.h"

namespace pagebin {

inline constexpr std::uint32_t SuccessTableWords = RandomPeriod / 64;

struct SuccessTable {
    std::uint32_t threshold = 0;                   // 0: holds nothing yet
    std::uint64_t below[SuccessTableWords];        // bit q % 64 of word q / 64: stateAtPosition(q) < threshold
    std::uint32_t belowBefore[SuccessTableWords];  // the bits set in the words before this one
};

// Fills words beginWord .. endWord - 1 of `below` and `belowBefore` of `first` and, unless it is
// nullptr, of `second`, for the thresholds they hold (0 < threshold < 2^24), in one walk of that
// stretch of the cycle; there `belowBefore` counts the bits from word beginWord on.
using SuccessTableFiller = void (*)(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord,
                                    std::uint32_t endWord);
void fillSuccessTablesPortable(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord,
                               std::uint32_t endWord);
// Only where avx2Supported().
void fillSuccessTablesAvx2(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord, std::uint32_t endWord);

// Fills the whole tables: the cycle cut into `stretches` of whole words, filled on as many
// threads (on fewer when the system gives no more), then each stretch's counts moved on by the
// bits before it.
void fillSuccessTables(SuccessTable& first, SuccessTable* second, SuccessTableFiller filler, unsigned stretches);

// The stretches that provideSuccessTables fills at once: one for each processor, up to 8.
unsigned tableFillStretches();

// Tables for up to two thresholds (0 < threshold < 2^24, or 0 for none), keeping one already
// built for the same threshold. Returns the table of `first` and the table of `second`, nullptr
// for 0.
struct SuccessTablePair {
    const SuccessTable* first;
    const SuccessTable* second;
};
SuccessTablePair provideSuccessTables(std::uint32_t first, std::uint32_t second, SuccessTableFiller filler);

// The number of bits set, in a few instructions: the baseline processor has no instruction for
// it, and std::popcount would become a library call there.
inline constexpr std::uint32_t bitsSet(std::uint64_t word) {
    word = word - ((word >> 1) & 0x5555555555555555u);
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((word * 0x0101010101010101u) >> 56);
}

// How a count adds up the bits of a word: by bitsSet, or by the processor's POPCNT, which only
// code compiled for it may ask for (where it is not, the compiler makes it a library call).
enum class BitCounting { Baseline, Popcount };

template <BitCounting Counting>
inline std::uint32_t bitsSetBy(std::uint64_t word) {
    if constexpr (Counting == BitCounting::Popcount) {
        return static_cast<std::uint32_t>(__builtin_popcountll(word));
    } else {
        return bitsSet(word);
    }
}

// The successes at positions 0 .. end - 1 of the cycle repeated from position 0 on. Each cycle
// visits every state once, so it holds exactly `threshold` successes: moving `end` by whole
// cycles changes the count by `threshold` each.
template <BitCounting Counting = BitCounting::Baseline>
inline std::int64_t successesBelow(const SuccessTable& table, std::uint64_t end) {
    const auto inCycle = static_cast<std::uint32_t>(end & RandomModulusMask);
    const std::uint32_t word = inCycle / 64;
    const std::uint64_t earlierBits = (std::uint64_t{1} << (inCycle % 64)) - 1;
    return static_cast<std::int64_t>(end >> 24) * table.threshold + table.belowBefore[word] +
           bitsSetBy<Counting>(table.below[word] & earlierBits);
}

// The successes among the `draws` states that follow the state at `position`.
inline std::int64_t successesFromTable(const SuccessTable& table, std::uint32_t position, std::int64_t draws) {
    const std::uint64_t start = std::uint64_t{position} + 1;
    return successesBelow(table, start + static_cast<std::uint64_t>(draws)) - successesBelow(table, start);
}

// Asks the processor to fetch the parts of the table that a count ending at `end` reads, so that
// they arrive while earlier observations are still being summed.
inline void prefetchSuccessesBelow(const SuccessTable& table, std::uint64_t end) {
    const std::uint32_t word = static_cast<std::uint32_t>(end & RandomModulusMask) / 64;
    __builtin_prefetch(&table.below[word]);
    __builtin_prefetch(&table.belowBefore[word]);
}

}  // namespace pagebin
