#include "sim/success_tables.h"

namespace pagebin {

namespace {

SuccessTable tables[2];

void buildTable(SuccessTable& table, std::uint32_t threshold, SuccessBitsFiller filler) {
    filler(threshold, table.below);
    std::uint32_t before = 0;
    for (std::uint32_t word = 0; word < SuccessTableWords; ++word) {
        table.belowBefore[word] = before;
        before += bitsSet(table.below[word]);
    }
    table.threshold = threshold;
}

SuccessTable* builtFor(std::uint32_t threshold) {
    for (SuccessTable& table : tables) {
        if (threshold != 0 && table.threshold == threshold) return &table;
    }
    return nullptr;
}

}  // namespace

void fillSuccessBitsPortable(std::uint32_t threshold, std::uint64_t* bits) {
    constexpr int WordLanes = 64;
    constexpr GeneratorJump WordJump = jumpOf(WordLanes);
    const std::uint32_t limit = threshold << 8;
    std::uint32_t lanes[WordLanes];
    for (int lane = 0; lane < WordLanes; ++lane) lanes[lane] = stateAtPosition(static_cast<std::uint32_t>(lane)) << 8;
    for (std::uint32_t word = 0; word < SuccessTableWords; ++word) {
        std::uint64_t below = 0;
        for (int lane = 0; lane < WordLanes; ++lane) {
            below |= std::uint64_t{lanes[lane] < limit} << lane;
            lanes[lane] = lanes[lane] * WordJump.multiplier + (WordJump.increment << 8);
        }
        bits[word] = below;
    }
}

SuccessTablePair provideSuccessTables(std::uint32_t first, std::uint32_t second, SuccessBitsFiller filler) {
    SuccessTable* firstTable = builtFor(first);
    SuccessTable* secondTable = builtFor(second);
    const auto build = [&](std::uint32_t threshold) {
        SuccessTable& free = &tables[0] == firstTable || &tables[0] == secondTable ? tables[1] : tables[0];
        buildTable(free, threshold, filler);
        return &free;
    };
    if (first != 0 && firstTable == nullptr) firstTable = build(first);
    if (second == first) secondTable = firstTable;
    if (second != 0 && secondTable == nullptr) secondTable = build(second);
    return {firstTable, secondTable};
}

}  // namespace pagebin
