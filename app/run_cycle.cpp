#include "app/run_cycle.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace pagebin {

namespace {

constexpr std::size_t FirstIndexSlots = 1024;
// 2^19 slots of 4 bytes take as much memory as the 2^24 bits.
constexpr std::size_t MostIndexSlots = std::size_t{1} << 19;
constexpr std::size_t StateBitWords = (std::size_t{1} << 24) / 64;

// Fibonacci hashing: the product's upper half mixes every bit of the state.
std::size_t hashOf(std::uint32_t state) {
    return static_cast<std::size_t>((std::uint64_t{state} * 0x9E3779B97F4A7C15u) >> 32);
}

// The index slot that holds the run that started at `state`, or the free slot where it goes.
std::uint32_t& indexSlot(RunStartRecord& record, std::uint32_t state) {
    const std::size_t mask = record.runsByState.size() - 1;
    for (std::size_t slot = hashOf(state) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t& run = record.runsByState[slot];
        if (run == 0 || record.startStates[run - 1] == state) return run;
    }
}

void buildIndex(RunStartRecord& record, std::size_t slots) {
    record.runsByState.assign(slots, 0);
    for (std::size_t run = 1; run <= record.startStates.size(); ++run) {
        indexSlot(record, record.startStates[run - 1]) = static_cast<std::uint32_t>(run);
    }
}

void setStateBit(RunStartRecord& record, std::uint32_t state) {
    record.stateBits[state / 64] |= std::uint64_t{1} << (state % 64);
}

bool stateBitSet(const RunStartRecord& record, std::uint32_t state) {
    return (record.stateBits[state / 64] >> (state % 64)) & 1;
}

// Room for one more run: an index at most half full, or the bits once the index would outgrow
// them.
void makeRoomForARun(RunStartRecord& record) {
    const std::size_t runsAfter = record.startStates.size() + 1;
    if (runsAfter * 2 <= record.runsByState.size()) return;
    std::size_t slots = std::max(record.runsByState.size(), FirstIndexSlots);
    while (slots < runsAfter * 2) slots *= 2;
    if (slots <= MostIndexSlots) {
        buildIndex(record, slots);
        return;
    }
    record.runsByState = std::vector<std::uint32_t>();
    record.stateBits.assign(StateBitWords, 0);
    for (std::uint32_t state : record.startStates) setStateBit(record, state);
}

// The run that started at `state` before, 0 when none did; else notes the new run there.
std::uint32_t earlierRunOrNote(RunStartRecord& record, std::uint32_t state, std::uint32_t run) {
    if (record.stateBits.empty()) {
        std::uint32_t& slot = indexSlot(record, state);
        if (slot != 0) return slot;
        slot = run;
        return 0;
    }
    if (!stateBitSet(record, state)) {
        setStateBit(record, state);
        return 0;
    }
    const auto earlier = std::find(record.startStates.begin(), record.startStates.end(), state);
    return static_cast<std::uint32_t>(earlier - record.startStates.begin() + 1);
}

}  // namespace

void recordRunStart(RunStartRecord& record, std::uint32_t state) {
    if (record.cycle) return;
    if (record.stateBits.empty()) makeRoomForARun(record);
    const auto run = static_cast<std::uint32_t>(record.startStates.size() + 1);
    const std::uint32_t earlierRun = earlierRunOrNote(record, state, run);
    if (earlierRun == 0) {
        record.startStates.push_back(state);
        return;
    }
    record.cycle = RunCycle{static_cast<std::int32_t>(run), static_cast<std::int32_t>(run - earlierRun)};
    record = RunStartRecord{{}, {}, {}, record.cycle};
}

RunStartRecord recordOfDistinctStarts(std::vector<std::uint32_t> startStates) {
    return RunStartRecord{std::move(startStates), {}, {}, std::nullopt};
}

}  // namespace pagebin
