#include "sim/generator_jump.h"

#include <array>

namespace pagebin {

namespace {

constexpr int StateBits = 24;

constexpr std::array<GeneratorJump, StateBits> makePowerOfTwoJumps() {
    std::array<GeneratorJump, StateBits> jumps{};
    for (int bit = 0; bit < StateBits; ++bit) jumps[bit] = jumpOf(std::uint64_t{1} << bit);
    return jumps;
}

// PowerOfTwoJumps[i]: 2^i steps.
constexpr std::array<GeneratorJump, StateBits> PowerOfTwoJumps = makePowerOfTwoJumps();

}  // namespace

// The low i bits of the generator have period 2^i, so 2^i steps leave bits 0 .. i-1 of every
// state as they are and always flip bit i. Walking from state 0, the position is found bit by
// bit: take 2^i steps exactly when bit i still differs from the wanted state.
std::uint32_t cyclePosition(std::uint32_t state) {
    std::uint32_t position = 0;
    std::uint32_t reached = 0;
    for (int bit = 0; bit < StateBits; ++bit) {
        if (((reached ^ state) >> bit) & 1u) {
            reached = applyJump(PowerOfTwoJumps[bit], reached);
            position |= 1u << bit;
        }
    }
    return position;
}

}  // namespace pagebin
