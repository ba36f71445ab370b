#include "sim/success_count.h"

namespace pagebin {

// Plain loops over the 32 lanes; the compiler may vectorise them with the baseline instructions.
std::int32_t countSuccessesPortable(std::uint32_t state, std::int32_t draws, std::uint32_t threshold) {
    if (draws < LaneCount) return countSuccessesOfFewDraws(state, draws, threshold);
    const std::uint32_t first = state << 8;
    const std::uint32_t limit = threshold << 8;
    const std::uint32_t blockMultiplier = LaneBlockJump.multiplier;
    const std::uint32_t blockIncrement = LaneBlockJump.increment << 8;
    std::uint32_t lanes[LaneCount];
    std::uint32_t successes[LaneCount];
    for (int lane = 0; lane < LaneCount; ++lane) {
        lanes[lane] = LaneStartJumps.multiplier[lane] * first + LaneStartJumps.shiftedIncrement[lane];
        successes[lane] = 0;
    }
    for (std::int32_t block = draws / LaneCount; block > 0; --block) {
        for (int lane = 0; lane < LaneCount; ++lane) {
            successes[lane] += lanes[lane] < limit ? 1u : 0u;
            lanes[lane] = lanes[lane] * blockMultiplier + blockIncrement;
        }
    }
    const int rest = draws % LaneCount;
    for (int lane = 0; lane < rest; ++lane) successes[lane] += lanes[lane] < limit ? 1u : 0u;
    std::uint32_t total = 0;
    for (int lane = 0; lane < LaneCount; ++lane) total += successes[lane];
    return static_cast<std::int32_t>(total);
}

void countObservationsPortable(std::uint32_t state, GeneratorJump jump, std::int32_t draws, std::uint32_t threshold,
                               int observations, std::int32_t* counts) {
    for (int observation = 0; observation < observations; ++observation) {
        counts[observation] = countSuccessesOfFewDraws(state, draws, threshold);
        state = applyJump(jump, state);
    }
}

}  // namespace pagebin
