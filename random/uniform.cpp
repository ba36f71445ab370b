#include "random/uniform.h"

#include <bit>
#include <cmath>

namespace pagebin {

void reseed(double value) {
    const auto pattern = std::bit_cast<std::uint64_t>(value);
    const auto w2 = static_cast<std::uint32_t>((pattern >> 32) & 0xFFFF);
    const auto w3 = static_cast<std::uint32_t>((pattern >> 48) & 0xFFFF);
    randomState = (randomState & 0x0000FF) | ((w2 ^ w3) << 8);
}

float secondsSinceMidnight(int hours, int minutes, int seconds, int hundredths) {
    const int hundredthsSinceMidnight = ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
    return static_cast<float>(static_cast<double>(hundredthsSinceMidnight) / 100.0);
}

void seedFromTimeOfDay(int hours, int minutes, int seconds, int hundredths) {
    reseed(static_cast<double>(secondsSinceMidnight(hours, minutes, seconds, hundredths)));
}

// k / 2^24 < theta holds for k below the smallest k with k >= theta * 2^24 (an exact scaling),
// that is for k < ceil(theta * 2^24), limited to 0 .. 2^24.
std::uint32_t successThreshold(double theta) {
    if (!(theta > 0.0)) return 0;
    if (theta >= 1.0) return RandomPeriod;
    return static_cast<std::uint32_t>(std::ceil(theta * 0x1p24));
}

}  // namespace pagebin
