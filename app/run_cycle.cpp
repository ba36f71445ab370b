#include "app/run_cycle.h"

#include <algorithm>

namespace pagebin {

void recordRunStart(RunStartRecord& record, std::uint32_t state) {
    if (record.cycle) return;
    std::unique_ptr<RunStartRecord::Block>& block = record.seen[state >> RunStartRecord::BlockBits];
    if (!block) block = std::make_unique<RunStartRecord::Block>();
    const std::uint32_t inBlock = state & ((1u << RunStartRecord::BlockBits) - 1);
    std::uint64_t& word = (*block)[inBlock / 64];
    const std::uint64_t bit = std::uint64_t{1} << (inBlock % 64);
    const auto run = static_cast<std::int32_t>(record.startStates.size() + 1);
    if ((word & bit) == 0) {
        word |= bit;
        record.startStates.push_back(state);
        return;
    }
    const auto earlierRun =
        static_cast<std::int32_t>(std::find(record.startStates.begin(), record.startStates.end(), state) -
                                  record.startStates.begin() + 1);
    record.cycle = RunCycle{run, run - earlierRun};
    record.seen = {};
    record.startStates = {};
}

}  // namespace pagebin
