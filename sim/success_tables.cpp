/*
 * Builds and keeps the two success tables in static storage. A request first looks for tables that
 * already hold its thresholds, gives the others a place and has them filled by the filler the
 * caller passes in. The fill is cut into stretches that run on separate threads, each counting
 * from zero at its own first word, so the counts become totals over the whole cycle only after the
 * threads have joined and a second pass has gone through the stretches in ascending order. A later
 * request for another threshold may refill a table that an earlier result still points to.
 */
#include "sim/success_tables.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pagebin {

namespace {

SuccessTable tables[2];

SuccessTable* builtFor(std::uint32_t threshold) {
    for (SuccessTable& table : tables) {
        // An unfilled table also has threshold 0, so 0 is excluded here: it asks for no table and
        // must get nullptr.
        if (threshold != 0 && table.threshold == threshold) return &table;
    }
    return nullptr;
}

constexpr unsigned MostFillStretches = 8;

// 64 lanes, one bit of the word each; lane j starts at position 64 beginWord + j and moves 64 on
// per word.
template <bool Two>
void fillPortable(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord, std::uint32_t endWord) {
    constexpr int WordLanes = 64;
    constexpr GeneratorJump WordJump = jumpOf(WordLanes);
    // States sit in the top 24 bits of a 32-bit lane, so the wrap of unsigned arithmetic reduces
    // them modulo 2^24 without a mask. Threshold and increment are shifted alike; the multiplier
    // is not, as it multiplies a state already shifted.
    const std::uint32_t firstLimit = first.threshold << 8;
    const std::uint32_t secondLimit = Two ? second->threshold << 8 : 0;
    std::uint32_t lanes[WordLanes];
    for (int lane = 0; lane < WordLanes; ++lane) {
        lanes[lane] = stateAtPosition(beginWord * WordLanes + static_cast<std::uint32_t>(lane)) << 8;
    }
    std::uint32_t firstBefore = 0;
    std::uint32_t secondBefore = 0;
    for (std::uint32_t word = beginWord; word < endWord; ++word) {
        std::uint64_t firstBelow = 0;
        std::uint64_t secondBelow = 0;
        for (int lane = 0; lane < WordLanes; ++lane) {
            firstBelow |= std::uint64_t{lanes[lane] < firstLimit} << lane;
            if constexpr (Two) secondBelow |= std::uint64_t{lanes[lane] < secondLimit} << lane;
            lanes[lane] = lanes[lane] * WordJump.multiplier + (WordJump.increment << 8);
        }
        first.below[word] = firstBelow;
        // Stored before this word's own bits are added, so it is 0 at beginWord.
        first.belowBefore[word] = firstBefore;
        firstBefore += bitsSet(firstBelow);
        if constexpr (Two) {
            second->below[word] = secondBelow;
            second->belowBefore[word] = secondBefore;
            secondBefore += bitsSet(secondBelow);
        }
    }
}

// The bits set in the words of `table` before `word`, once the words up to it are filled.
std::uint32_t bitsBefore(const SuccessTable& table, std::uint32_t word) {
    // Needs word >= 1, and the count of the previous word must already be a total from the start
    // of the cycle.
    return table.belowBefore[word - 1] + bitsSet(table.below[word - 1]);
}

void moveCountsOn(SuccessTable& table, std::uint32_t beginWord, std::uint32_t endWord, std::uint32_t bits) {
    for (std::uint32_t word = beginWord; word < endWord; ++word) table.belowBefore[word] += bits;
}

}  // namespace

void fillSuccessTablesPortable(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord,
                               std::uint32_t endWord) {
    if (second != nullptr) {
        fillPortable<true>(first, second, beginWord, endWord);
    } else {
        fillPortable<false>(first, nullptr, beginWord, endWord);
    }
}

void fillSuccessTables(SuccessTable& first, SuccessTable* second, SuccessTableFiller filler, unsigned stretches) {
    stretches = std::clamp(stretches, 1u, MostFillStretches);
    std::uint32_t bounds[MostFillStretches + 1];
    for (unsigned k = 0; k <= stretches; ++k) bounds[k] = static_cast<std::uint32_t>(SuccessTableWords / stretches * k);
    // The division drops a remainder: 262144 words in 3 stretches give 87381 each, so the last
    // bound would be 262143 and one word would stay unfilled.
    bounds[stretches] = SuccessTableWords;
    // Reserved first: a thread that is running when the vector fails to grow would end the
    // program. A stretch whose thread cannot be made, for want of threads or of memory, is
    // filled here.
    std::vector<std::thread> threads;
    threads.reserve(stretches - 1);
    for (unsigned k = 1; k < stretches; ++k) {
        try {
            threads.emplace_back(filler, std::ref(first), second, bounds[k], bounds[k + 1]);
        } catch (const std::system_error&) {
            filler(first, second, bounds[k], bounds[k + 1]);
        } catch (const std::bad_alloc&) {
            filler(first, second, bounds[k], bounds[k + 1]);
        }
    }
    filler(first, second, bounds[0], bounds[1]);
    for (std::thread& thread : threads) thread.join();
    // Ascending order matters, because each stretch takes its offset from the last word of the one
    // before, which must have been moved on already. With 10, 12 and 9 bits in three stretches,
    // the second moves by 10 and the third by 22.
    for (unsigned k = 1; k < stretches; ++k) {
        moveCountsOn(first, bounds[k], bounds[k + 1], bitsBefore(first, bounds[k]));
        if (second != nullptr) moveCountsOn(*second, bounds[k], bounds[k + 1], bitsBefore(*second, bounds[k]));
    }
}

// hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
// stretch, filled on the calling thread.
unsigned tableFillStretches() { return std::clamp(std::thread::hardware_concurrency(), 1u, MostFillStretches); }

SuccessTablePair provideSuccessTables(std::uint32_t first, std::uint32_t second, SuccessTableFiller filler) {
    SuccessTable* firstTable = builtFor(first);
    SuccessTable* secondTable = second == first ? firstTable : builtFor(second);
    // The tables to build take the places not held by a table that is kept.
    const auto freeTable = [&]() -> SuccessTable& {
        // Sees the current firstTable at each call: with two new thresholds the first takes
        // tables[0], and once firstTable points there the second gets tables[1].
        return &tables[0] == firstTable || &tables[0] == secondTable ? tables[1] : tables[0];
    };
    SuccessTable* newFirst = nullptr;
    if (first != 0 && firstTable == nullptr) {
        newFirst = &freeTable();
        // Set before the fill, since the filler reads the threshold from the table.
        newFirst->threshold = first;
        firstTable = newFirst;
        if (second == first) secondTable = firstTable;
    }
    SuccessTable* newSecond = nullptr;
    if (second != 0 && secondTable == nullptr) {
        newSecond = &freeTable();
        newSecond->threshold = second;
        secondTable = newSecond;
    }
    if (newFirst != nullptr) {
        fillSuccessTables(*newFirst, newSecond, filler, tableFillStretches());
    } else if (newSecond != nullptr) {
        // The new second table goes in as the filler's `first`, which is a reference and cannot be
        // left out.
        fillSuccessTables(*newSecond, nullptr, filler, tableFillStretches());
    }
    return {firstTable, secondTable};
}

}  // namespace pagebin
