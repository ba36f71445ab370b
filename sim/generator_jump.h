// Skipping draws of the 24-bit generator. Any number of steps x -> a x + c (mod 2^24) is itself
// one affine map x -> A x + C, so a state many draws ahead costs one multiply-add; and since the
// generator runs through all 2^24 states in one cycle, every state has a fixed position in it.
#pragma once

#include <cstdint>

#include "random/uniform.h"

namespace pagebin {

// The map x -> multiplier * x + increment (mod 2^24): some number of generator steps.
struct GeneratorJump {
    std::uint32_t multiplier = 1;
    std::uint32_t increment = 0;
};

inline constexpr std::uint32_t applyJump(GeneratorJump jump, std::uint32_t state) {
    return (jump.multiplier * state + jump.increment) & RandomModulusMask;
}

// The steps of first followed by those of second.
inline constexpr GeneratorJump chainJumps(GeneratorJump first, GeneratorJump second) {
    return {(second.multiplier * first.multiplier) & RandomModulusMask,
            (second.multiplier * first.increment + second.increment) & RandomModulusMask};
}

// The map of `steps` generator steps, by repeated squaring of one step.
inline constexpr GeneratorJump jumpOf(std::uint64_t steps) {
    GeneratorJump result;
    GeneratorJump power{RandomMultiplier, RandomIncrement};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1) result = chainJumps(result, power);
        power = chainJumps(power, power);
    }
    return result;
}

// The state `position` steps after state 0.
inline constexpr std::uint32_t stateAtPosition(std::uint32_t position) { return jumpOf(position).increment; }

// The position of a state in the cycle: the p in 0 .. 2^24 - 1 with stateAtPosition(p) == state.
std::uint32_t cyclePosition(std::uint32_t state);

}  // namespace pagebin
