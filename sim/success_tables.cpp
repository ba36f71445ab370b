#include "sim/success_tables.h"

namespace pagebin {

namespace {

SuccessTable tables[2];

SuccessTable* builtFor(std::uint32_t threshold) {
    for (SuccessTable& table : tables) {
        if (threshold != 0 && table.threshold == threshold) return &table;
    }
    return nullptr;
}

// 64 lanes, one bit of the word each; lane j starts at position j and moves 64 on per word.
template <bool Two>
void fillPortable(SuccessTable& first, SuccessTable* second) {
    constexpr int WordLanes = 64;
    constexpr GeneratorJump WordJump = jumpOf(WordLanes);
    const std::uint32_t firstLimit = first.threshold << 8;
    const std::uint32_t secondLimit = Two ? second->threshold << 8 : 0;
    std::uint32_t lanes[WordLanes];
    for (int lane = 0; lane < WordLanes; ++lane) lanes[lane] = stateAtPosition(static_cast<std::uint32_t>(lane)) << 8;
    std::uint32_t firstBefore = 0;
    std::uint32_t secondBefore = 0;
    for (std::uint32_t word = 0; word < SuccessTableWords; ++word) {
        std::uint64_t firstBelow = 0;
        std::uint64_t secondBelow = 0;
        for (int lane = 0; lane < WordLanes; ++lane) {
            firstBelow |= std::uint64_t{lanes[lane] < firstLimit} << lane;
            if constexpr (Two) secondBelow |= std::uint64_t{lanes[lane] < secondLimit} << lane;
            lanes[lane] = lanes[lane] * WordJump.multiplier + (WordJump.increment << 8);
        }
        first.below[word] = firstBelow;
        first.belowBefore[word] = firstBefore;
        firstBefore += bitsSet(firstBelow);
        if constexpr (Two) {
            second->below[word] = secondBelow;
            second->belowBefore[word] = secondBefore;
            secondBefore += bitsSet(secondBelow);
        }
    }
}

}  // namespace

void fillSuccessTablesPortable(SuccessTable& first, SuccessTable* second) {
    if (second != nullptr) {
        fillPortable<true>(first, second);
    } else {
        fillPortable<false>(first, nullptr);
    }
}

SuccessTablePair provideSuccessTables(std::uint32_t first, std::uint32_t second, SuccessTableFiller filler) {
    SuccessTable* firstTable = builtFor(first);
    SuccessTable* secondTable = second == first ? firstTable : builtFor(second);
    // The tables to build take the places not held by a table that is kept.
    const auto freeTable = [&]() -> SuccessTable& {
        return &tables[0] == firstTable || &tables[0] == secondTable ? tables[1] : tables[0];
    };
    SuccessTable* newFirst = nullptr;
    if (first != 0 && firstTable == nullptr) {
        newFirst = &freeTable();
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
        filler(*newFirst, newSecond);
    } else if (newSecond != nullptr) {
        filler(*newSecond, nullptr);
    }
    return {firstTable, secondTable};
}

}  // namespace pagebin
