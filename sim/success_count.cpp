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

// The draws of the batch in order, one generator step after the other.
BatchJumps batchJumpsOf(std::int32_t draws) {
    constexpr GeneratorJump OneStep = jumpOf(1);
    BatchJumps jumps;
    jumps.draws = draws;
    GeneratorJump steps;
    for (int j = 0; j < ObservationBatch; ++j) {
        jumps.observations[j] = steps;
        for (int lane = 0; lane < LaneCount; ++lane) {
            const bool drawn = lane < draws;
            if (drawn) steps = chainJumps(steps, OneStep);
            jumps.multiplier[j][lane] = drawn ? steps.multiplier : 0;
            jumps.increment[j][lane] = drawn ? steps.increment : 0;
            // A lane past the draws holds the largest state there is, below no threshold.
            jumps.laneIncrement[j][lane] = drawn ? (steps.increment << 8) ^ 0x80000000u : 0x7FFFFFFFu;
        }
    }
    jumps.observations[ObservationBatch] = steps;
    return jumps;
}

}  // namespace pagebin
