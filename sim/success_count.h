// Counting the successes of many draws at once. Lane j of 32 jumped generators holds the state
// of draw j + 1; each block step moves every lane 32 draws on, so the lanes together visit the
// draws in order, 32 at a time, and a success is a state below the threshold: no draw value and
// no floating point per trial. The AVX2 code is chosen at run time, only where the processor
// has it; the portable code counts the same draws on any x86-64 processor.
#pragma once

#include <cstdint>

#include "errors/interrupt.h"
#include "sim/generator_jump.h"

namespace pagebin {

inline constexpr int LaneCount = 32;

// Lane j starts at draw j + 1 of an observation.
struct LaneStarts {
    alignas(32) std::uint32_t multiplier[LaneCount];
    alignas(32) std::uint32_t increment[LaneCount];
    alignas(32) std::uint32_t shiftedIncrement[LaneCount];  // the increment times 2^8
};

inline constexpr LaneStarts makeLaneStarts() {
    LaneStarts starts{};
    for (int lane = 0; lane < LaneCount; ++lane) {
        const GeneratorJump jump = jumpOf(static_cast<std::uint64_t>(lane) + 1);
        starts.multiplier[lane] = jump.multiplier;
        starts.increment[lane] = jump.increment;
        starts.shiftedIncrement[lane] = jump.increment << 8;
    }
    return starts;
}

inline constexpr LaneStarts LaneStartJumps = makeLaneStarts();
inline constexpr GeneratorJump LaneBlockJump = jumpOf(LaneCount);

// The lanes keep a state s as the 32-bit word s * 2^8: a step is then one multiply-add modulo
// 2^32 with no mask, and "s < threshold" is "word < threshold * 2^8". The AVX2 code also flips
// the top bit, which turns the unsigned comparison into a signed one; an odd multiplier keeps
// that flipped bit through every step.

// The largest number of draws one call of a lane counter takes; longer observations are counted
// in pieces of this size, with a break check between two pieces.
inline constexpr std::int32_t LaneChunkDraws = 1 << 20;

// The successes among the `draws` states that follow `state` (0 <= draws <= LaneChunkDraws),
// a success being a state below threshold (0 < threshold < 2^24).
using LaneCounter = std::int32_t (*)(std::uint32_t state, std::int32_t draws, std::uint32_t threshold);

std::int32_t countSuccessesPortable(std::uint32_t state, std::int32_t draws, std::uint32_t threshold);

// Only where avx2Supported().
std::int32_t countSuccessesAvx2(std::uint32_t state, std::int32_t draws, std::uint32_t threshold);

// Whether the processor has AVX2 (and POPCNT, which the lane code of the same name brings).
bool avx2Supported();

// Up to LaneCount draws, each state straight from its own jump: for observations of a few
// trials, where setting up the lanes would cost more than the draws.
inline std::int32_t countSuccessesOfFewDraws(std::uint32_t state, std::int32_t draws, std::uint32_t threshold) {
    std::int32_t successes = 0;
    for (std::int32_t draw = 0; draw < draws; ++draw) {
        const GeneratorJump jump{LaneStartJumps.multiplier[draw], LaneStartJumps.increment[draw]};
        successes += applyJump(jump, state) < threshold ? 1 : 0;
    }
    return successes;
}

// Observations of up to LaneCount draws are counted a batch at a time, each draw straight from
// the batch's first state by a jump of its own, so that no observation waits for the state of
// the one before.
inline constexpr int ObservationBatch = 8;

// The jumps of a batch of observations of `draws` draws each: from the batch's first state to
// draw l + 1 of observation j, the lanes past the draws of an observation never below any
// threshold; and to the state after j observations, j = 0 .. ObservationBatch.
struct BatchJumps {
    alignas(32) std::uint32_t multiplier[ObservationBatch][LaneCount];
    alignas(32) std::uint32_t increment[ObservationBatch][LaneCount];
    // The increment times 2^8 with the top bit flipped, as the AVX2 lanes keep their states.
    alignas(32) std::uint32_t laneIncrement[ObservationBatch][LaneCount];
    GeneratorJump observations[ObservationBatch + 1];
    std::int32_t draws = 0;
};

BatchJumps batchJumpsOf(std::int32_t draws);

// The successes of each observation of a batch whose first state is `state`, on any processor:
// count(j) for observation j, any threshold of 0 .. 2^24. sim/batch_count_avx2.h has the same
// with AVX2.
struct PortableBatchCount {
    const BatchJumps& jumps;
    std::uint32_t state;
    std::uint32_t threshold;

    std::int32_t operator()(int j) const {
        std::int32_t successes = 0;
        for (std::int32_t draw = 0; draw < jumps.draws; ++draw) {
            const GeneratorJump jump{jumps.multiplier[j][draw], jumps.increment[j][draw]};
            successes += applyJump(jump, state) < threshold ? 1 : 0;
        }
        return successes;
    }
};

// Any number of draws, in pieces of LaneChunkDraws with statementCheck after each full piece.
inline std::int64_t countSuccessesByLanes(LaneCounter counter, std::uint32_t state, std::int64_t draws,
                                          std::uint32_t threshold) {
    constexpr GeneratorJump ChunkJump = jumpOf(LaneChunkDraws);
    std::int64_t successes = 0;
    while (draws > LaneChunkDraws) [[unlikely]] {
            successes += counter(state, LaneChunkDraws, threshold);
            state = applyJump(ChunkJump, state);
            draws -= LaneChunkDraws;
            statementCheck();
        }
    return successes + counter(state, static_cast<std::int32_t>(draws), threshold);
}

}  // namespace pagebin
