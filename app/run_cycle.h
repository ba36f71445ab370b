// The record of the generator states at which the runs of a study started, and the cycle of runs
// it shows. A run is decided by the state it starts at, and so is the state the next run starts
// at: once a run starts where an earlier one did, every later run repeats an earlier one, and
// the study goes round the same cycle of runs to its end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// One bit per generator state, 2 MiB in all, in blocks of 2^16 states (8 KiB) allocated when a
// start first falls in them; and the start states in run order, 4 bytes a run, kept until the
// first repetition names its earlier run. Once the cycle is known the record lets both go and
// ignores the later runs.
struct RunStartRecord {
    static constexpr int BlockBits = 16;
    static constexpr std::size_t BlockCount = std::size_t{1} << (24 - BlockBits);
    using Block = std::array<std::uint64_t, (std::size_t{1} << BlockBits) / 64>;

    std::array<std::unique_ptr<Block>, BlockCount> seen;
    std::vector<std::uint32_t> startStates;
    std::optional<RunCycle> cycle;
};

// Notes the generator state (0 .. 2^24 - 1) at which the next run starts; the runs are numbered
// from 1 in the order they are recorded.
void recordRunStart(RunStartRecord& record, std::uint32_t state);

}  // namespace pagebin
