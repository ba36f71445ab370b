#include "app/run_cycle.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "random/uniform.h"

namespace pagebin {

namespace {

constexpr std::size_t PositionWords = std::size_t{RandomPeriod} / 64;
// 2^19 positions of 4 bytes take as much memory as the 2^24 bits.
constexpr std::size_t MostListedPositions = std::size_t{1} << 19;

void setBit(std::vector<std::uint64_t>& bits, std::uint32_t position) {
    bits[position / 64] |= std::uint64_t{1} << (position % 64);
}

bool bitSet(const std::vector<std::uint64_t>& bits, std::uint32_t position) {
    return (bits[position / 64] >> (position % 64)) & 1;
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
std::int32_t earlierRunAt(const RunStartRecord& record, std::uint32_t position) {
    const LapStarts& newest = record.laps.back();
    if (newestLapHolds(newest, position)) return runOfLapAt(newest, position);
    if (record.earlierLapBits.empty() || !bitSet(record.earlierLapBits, position)) return 0;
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

void markAsEarlier(RunStartRecord& record, const LapStarts& lap) {
    if (record.earlierLapBits.empty()) record.earlierLapBits.assign(PositionWords, 0);
    if (lap.positionBits.empty()) {
        for (const std::uint32_t position : lap.positions) setBit(record.earlierLapBits, position);
        return;
    }
    for (std::size_t word = 0; word < PositionWords; ++word) record.earlierLapBits[word] |= lap.positionBits[word];
}

}  // namespace

StreamPoint advancedBy(StreamPoint point, std::int64_t draws) {
    const std::int64_t drawsInLap = point.position + draws;
    return {point.lap + (drawsInLap >> 24), static_cast<std::uint32_t>(drawsInLap & RandomModulusMask)};
}

void recordRunStart(RunStartRecord& record, StreamPoint start) {
    if (record.cycle) return;
    const std::int32_t run = record.laps.empty() ? 1 : record.laps.back().firstRun + record.laps.back().runs;
    if (record.laps.empty() || start.lap != record.newestLap) {
        if (!record.laps.empty()) markAsEarlier(record, record.laps.back());
        record.laps.push_back(LapStarts{run, 0, {}, {}});
        record.newestLap = start.lap;
    }
    if (const std::int32_t earlierRun = earlierRunAt(record, start.position)) {
        record = RunStartRecord{{}, 0, {}, RunCycle{run, run - earlierRun}};
        return;
    }
    addPosition(record.laps.back(), start.position);
}

}  // namespace pagebin
