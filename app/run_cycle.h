// The record of where in the generator's stream the runs of a study started, and the cycle of
// runs it shows. A run is decided by the generator state it starts at, and so is the state the
// next run starts at: once a run starts where an earlier one did, every later run repeats an
// earlier one, and the study goes round the same cycle of runs to its end. The generator visits
// every one of its 2^24 states once a period, so two runs start at the same state exactly when
// the draws before them differ by whole periods: the record keeps positions in the period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "random/uniform.h"

namespace pagebin {

// The first run that started where an earlier run had started, and the number of runs in the
// cycle that it begins to repeat: the cycle is runs firstRepeatedRun - length .. firstRepeatedRun
// - 1, and every run from firstRepeatedRun on repeats the run `length` runs before it.
struct RunCycle {
    std::int32_t firstRepeatedRun = 0;
    std::int32_t length = 0;
};

constexpr std::int32_t firstRunOfCycle(RunCycle cycle) { return cycle.firstRepeatedRun - cycle.length; }

// The runs that no earlier run repeats: the runs before the first repeated one.
constexpr std::int32_t distinctRuns(RunCycle cycle) { return cycle.firstRepeatedRun - 1; }

// Where a run starts: the whole periods of 2^24 draws since the seed (its lap), and the draws
// past them (its position in the period, 0 .. 2^24 - 1).
struct StreamPoint {
    std::int64_t lap = 0;
    std::uint32_t position = 0;
};

// The point `draws` draws after `point`; in line, as the study takes it after every run.
inline StreamPoint advancedBy(StreamPoint point, std::int64_t draws) {
    const std::int64_t drawsInLap = point.position + draws;
    return {point.lap + (drawsInLap >> 24), static_cast<std::uint32_t>(drawsInLap & RandomModulusMask)};
}

// The runs that started within one lap, in run order, which is the order of their positions:
// the positions themselves, 4 bytes a run, or, once that would take more memory than one bit for
// each position of the period (2 MiB, at 2^19 runs), those bits.
struct LapStarts {
    std::int32_t firstRun = 0;
    std::int32_t runs = 0;
    std::vector<std::uint32_t> positions;
    std::vector<std::uint64_t> positionBits;
};

// The positions at which the runs of earlier laps than the newest started: a hash table of them,
// kept at most half full, and once it would take more memory than one bit for each position of
// the period (at 2^18 positions), those bits.
struct EarlierPositions {
    std::vector<std::uint32_t> slots;  // position + 1, 0 in a free slot
    std::size_t held = 0;
    std::vector<std::uint64_t> bits;
};

// The laps that runs started in, and the positions of their runs but the newest lap's: a run
// can only repeat a run of an earlier lap, as the positions within one lap only grow (or stay,
// for runs that draw nothing). So a study keeps about 4 bytes a run and never more than 2 MiB a
// lap, and 2 MiB besides. Once the cycle is known the record lets everything go and ignores the
// later runs.
struct RunStartRecord {
    std::vector<LapStarts> laps;
    std::int64_t newestLap = 0;
    EarlierPositions earlier;
    std::optional<RunCycle> cycle;
    // One lap so far, whose positions are kept as a list or as bits; or more laps, or none.
    enum class OnlyLap : std::uint8_t { No, Listed, InBits } onlyLap = OnlyLap::No;
};

// recordRunStart but for its usual case (below).
void recordAnyRunStart(RunStartRecord& record, StreamPoint start);

// Notes the point at which the next run starts, and finds the cycle when an earlier run started
// there. The runs are numbered from 1 in the order they are noted, and their points never go
// back in the stream. In line, the usual run of a long first lap, so that it costs little beside
// a run of one observation: no run of an earlier lap to look for, and a position where no run
// of this lap started, to be marked in the lap's bits or added to its list where it has room.
inline void recordRunStart(RunStartRecord& record, StreamPoint start) {
    using OnlyLap = RunStartRecord::OnlyLap;
    if (record.onlyLap == OnlyLap::InBits && start.lap == record.newestLap) {
        LapStarts& lap = record.laps.front();
        std::uint64_t& word = lap.positionBits[start.position / 64];
        const std::uint64_t bit = std::uint64_t{1} << (start.position % 64);
        if ((word & bit) == 0) {
            ++lap.runs;
            word |= bit;
            return;
        }
    } else if (record.onlyLap == OnlyLap::Listed && start.lap == record.newestLap) {
        // The list is never empty here; a run of this lap started at its last position only.
        std::vector<std::uint32_t>& positions = record.laps.front().positions;
        if (positions.size() < positions.capacity() && positions.back() != start.position) {
            ++record.laps.front().runs;
            positions.push_back(start.position);
            return;
        }
    }
    if (record.cycle) return;
    recordAnyRunStart(record, start);
}

}  // namespace pagebin
