// The program's only source of randomness: a 24-bit linear congruential generator with a fixed
// start state, seeded once from the time of day.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace pagebin {

inline constexpr std::uint32_t RandomMultiplier = 0xFD43FD;
inline constexpr std::uint32_t RandomIncrement = 0xC39EC3;
inline constexpr std::uint32_t RandomModulusMask = 0xFFFFFF;
inline constexpr std::uint32_t RandomInitialState = 0x050000;

// The whole state of the generator, 0 .. 2^24 - 1.
inline std::uint32_t randomState = RandomInitialState;

// Advances the state once and returns state / 2^24, exact in single precision.
inline float drawUniform() {
    randomState = (randomState * RandomMultiplier + RandomIncrement) & RandomModulusMask;
    return static_cast<float>(randomState) * 0x1p-24f;
}

// Replaces bits 8..23 of the state with the XOR of the two upper 16-bit words of value's pattern.
void reseed(double value);

// Seconds since midnight of a time of day, rounded to the nearest single.
float secondsSinceMidnight(const host::TimeOfDay& time);

// The host's local time of day in seconds since midnight.
float clockSeconds();

void seedFromClock();

}  // namespace pagebin
