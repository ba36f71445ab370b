#include "random/uniform.h"

#include <bit>

namespace pagebin {

void reseed(double value) {
    const auto pattern = std::bit_cast<std::uint64_t>(value);
    const auto w2 = static_cast<std::uint32_t>((pattern >> 32) & 0xFFFF);
    const auto w3 = static_cast<std::uint32_t>((pattern >> 48) & 0xFFFF);
    randomState = (randomState & 0x0000FF) | ((w2 ^ w3) << 8);
}

float secondsSinceMidnight(const host::TimeOfDay& time) {
    const int hundredthsSinceMidnight = ((time.hours * 60 + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
    return static_cast<float>(static_cast<double>(hundredthsSinceMidnight) / 100.0);
}

float clockSeconds() { return secondsSinceMidnight(host::current().localTimeOfDay()); }

void seedFromClock() { reseed(static_cast<double>(clockSeconds())); }

}  // namespace pagebin
