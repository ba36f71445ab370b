// The record of the generator states at which the runs of a study started, and the cycle of runs
// it shows. A run is decided by the state it starts at, and so is the state the next run starts
// at: once a run starts where an earlier one did, every later run repeats an earlier one, and
// the study goes round the same cycle of runs to its end.
#pragma once

#include <cstdint>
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

// The start states in run order, 4 bytes a run, and a way to find a state among them: first an
// index of the runs by their start state, a hash table kept at most half full, and once the index
// would take more memory than one bit for each of the 2^24 states (2 MiB, at 2^18 runs), those
// bits instead. So a study touches memory in proportion to its runs, and never more than 2 MiB
// besides the start states. Once the cycle is known the record lets everything go and ignores
// the later runs.
struct RunStartRecord {
    std::vector<std::uint32_t> startStates;  // run r started at startStates[r - 1]
    std::vector<std::uint32_t> runsByState;  // the index: run numbers, 0 in a free slot
    std::vector<std::uint64_t> stateBits;    // the bits, in place of the index
    std::optional<RunCycle> cycle;
};

// Notes the generator state (0 .. 2^24 - 1) at which the next run starts, and finds the cycle
// when an earlier run started there. The runs are numbered from 1 in the order they are noted.
void recordRunStart(RunStartRecord& record, std::uint32_t state);

// A record of runs that started at these states, in this order, none where an earlier one had
// started; its index is built when the next run is recorded.
RunStartRecord recordOfDistinctStarts(std::vector<std::uint32_t> startStates);

}  // namespace pagebin
