#include "app/run_cycle.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "random/uniform.h"

namespace pagebin {

namespace {

constexpr std::size_t PositionWords = std::size_t{RandomPeriod} / 64;
// 2^19 positions or slots of 4 bytes take as much memory as the 2^24 bits.
constexpr std::size_t MostListedPositions = std::size_t{1} << 19;
constexpr std::size_t FirstSlots = 1024;

void setBit(std::vector<std::uint64_t>& bits, std::uint32_t position) {
    bits[position / 64] |= std::uint64_t{1} << (position % 64);
}

bool bitSet(const std::vector<std::uint64_t>& bits, std::uint32_t position) {
    return (bits[position / 64] >> (position % 64)) & 1;
}

// Fibonacci hashing: the product's upper half mixes every bit of the position.
std::size_t hashOf(std::uint32_t position) {
    return static_cast<std::size_t>((std::uint64_t{position} * 0x9E3779B97F4A7C15u) >> 32);
}

// The slot that holds `position`, or the free slot where it goes.
std::uint32_t& slotOf(EarlierPositions& earlier, std::uint32_t position) {
    const std::size_t mask = earlier.slots.size() - 1;
    for (std::size_t slot = hashOf(position) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t& held = earlier.slots[slot];
        if (held == 0 || held == position + 1) return held;
    }
}

bool holds(EarlierPositions& earlier, std::uint32_t position) {
    if (!earlier.bits.empty()) return bitSet(earlier.bits, position);
    return earlier.held > 0 && slotOf(earlier, position) != 0;
}

// Room for one more position: a table at most half full, or the bits once it would outgrow them.
void makeRoomForOneMore(EarlierPositions& earlier) {
    if (!earlier.bits.empty() || (earlier.held + 1) * 2 <= earlier.slots.size()) return;
    std::size_t slots = std::max(earlier.slots.size() * 2, FirstSlots);
    std::vector<std::uint32_t> held;
    held.swap(earlier.slots);
    if (slots <= MostListedPositions) {
        earlier.slots.assign(slots, 0);
        for (const std::uint32_t position : held) {
            if (position != 0) slotOf(earlier, position - 1) = position;
        }
        return;
    }
    earlier.bits.assign(PositionWords, 0);
    for (const std::uint32_t position : held) {
        if (position != 0) setBit(earlier.bits, position - 1);
    }
}

void add(EarlierPositions& earlier, std::uint32_t position) {
    makeRoomForOneMore(earlier);
    if (!earlier.bits.empty()) {
        setBit(earlier.bits, position);
        return;
    }
    slotOf(earlier, position) = position + 1;
    ++earlier.held;
}

// Whether a run of the newest lap started at `position`: its last run, as positions only grow
// within a lap.
bool newestLapHolds(const LapStarts& lap, std::uint32_t position) {
    if (lap.positionBits.empty()) return !lap.positions.empty() && lap.positions.back() == position;
    return bitSet(lap.positionBits, position);
}

// The run of the lap that started at `position`, 0 when none did.
std::int32_t runOfLapAt(const LapStarts& lap, std::uint32_t position) {
    if (lap.positionBits.empty()) {
        const auto found = std::lower_bound(lap.positions.begin(), lap.positions.end(), position);
        if (found == lap.positions.end() || *found != position) return 0;
        return lap.firstRun + static_cast<std::int32_t>(found - lap.positions.begin());
    }
    if (!bitSet(lap.positionBits, position)) return 0;
    std::int32_t runsBefore =
        std::popcount(lap.positionBits[position / 64] & ((std::uint64_t{1} << (position % 64)) - 1));
    for (std::size_t word = 0; word < position / 64; ++word) runsBefore += std::popcount(lap.positionBits[word]);
    return lap.firstRun + runsBefore;
}

// The run that started at `position` before, 0 when none did.
std::int32_t earlierRunAt(RunStartRecord& record, std::uint32_t position) {
    const LapStarts& newest = record.laps.back();
    if (newestLapHolds(newest, position)) return runOfLapAt(newest, position);
    if (!holds(record.earlier, position)) return 0;
    for (const LapStarts& lap : record.laps) {
        if (const std::int32_t run = runOfLapAt(lap, position)) return run;
    }
    return 0;
}

void addPosition(LapStarts& lap, std::uint32_t position) {
    ++lap.runs;
    if (!lap.positionBits.empty()) {
        setBit(lap.positionBits, position);
        return;
    }
    lap.positions.push_back(position);
    if (lap.positions.size() <= MostListedPositions) return;
    lap.positionBits.assign(PositionWords, 0);
    for (const std::uint32_t listed : lap.positions) setBit(lap.positionBits, listed);
    lap.positions = std::vector<std::uint32_t>();
}

void markAsEarlier(EarlierPositions& earlier, const LapStarts& lap) {
    if (lap.positionBits.empty()) {
        for (const std::uint32_t position : lap.positions) add(earlier, position);
        return;
    }
    for (std::size_t word = 0; word < PositionWords; ++word) {
        for (std::uint64_t bits = lap.positionBits[word]; bits != 0; bits &= bits - 1) {
            add(earlier, static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
        }
    }
}

}  // namespace

// Every case: a new lap, a repeated run, a lap's storage to grow or change.
void recordAnyRunStart(RunStartRecord& record, StreamPoint start) {
    const std::int32_t run = record.laps.empty() ? 1 : record.laps.back().firstRun + record.laps.back().runs;
    if (record.laps.empty() || start.lap != record.newestLap) {
        if (!record.laps.empty()) markAsEarlier(record.earlier, record.laps.back());
        record.laps.push_back(LapStarts{run, 0, {}, {}});
        record.newestLap = start.lap;
    }
    if (const std::int32_t earlierRun = earlierRunAt(record, start.position)) {
        record = RunStartRecord{{}, 0, {}, RunCycle{run, run - earlierRun}};
        return;
    }
    addPosition(record.laps.back(), start.position);
    using OnlyLap = RunStartRecord::OnlyLap;
    if (record.laps.size() != 1) {
        record.onlyLap = OnlyLap::No;
    } else {
        record.onlyLap = record.laps.front().positionBits.empty() ? OnlyLap::Listed : OnlyLap::InBits;
    }
}

}  // namespace pagebin
