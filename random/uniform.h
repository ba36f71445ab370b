// The program's only source of randomness: a 24-bit linear congruential generator with a fixed
// start state, seeded once from a time of day, and what a draw decides about a trial.
#pragma once

#include <cstdint>

namespace pagebin {

inline constexpr std::uint32_t RandomMultiplier = 0xFD43FD;
inline constexpr std::uint32_t RandomIncrement = 0xC39EC3;
inline constexpr std::uint32_t RandomModulusMask = 0xFFFFFF;
inline constexpr std::uint32_t RandomInitialState = 0x050000;
// The number of states, 2^24; the generator runs through all of them in one cycle.
inline constexpr std::uint32_t RandomPeriod = 1u << 24;

// The whole state of the generator, 0 .. 2^24 - 1.
inline std::uint32_t randomState = RandomInitialState;

// Advances the state once and returns state / 2^24, exact in single precision.
inline float drawUniform() {
    randomState = (randomState * RandomMultiplier + RandomIncrement) & RandomModulusMask;
    return static_cast<float>(randomState) * 0x1p-24f;
}

// Replaces bits 8..23 of the state with the XOR of the two upper 16-bit words of value's pattern.
void reseed(double value);

// Seconds since midnight of a local time of day (hours 0 .. 23, minutes and seconds 0 .. 59,
// whole hundredths of the current second 0 .. 99), rounded to the nearest single.
float secondsSinceMidnight(int hours, int minutes, int seconds, int hundredths);

// Reseeds from the seconds since midnight of a local time of day.
void seedFromTimeOfDay(int hours, int minutes, int seconds, int hundredths);

// The number of states k in 0 .. 2^24 - 1 whose draw k / 2^24 is below theta. A trial of
// probability theta succeeds exactly when the state its draw leaves is below this threshold,
// that is with probability threshold / 2^24, whatever double theta is.
std::uint32_t successThreshold(double theta);

}  // namespace pagebin
